// The index engine: single-key B-tree index files (.NDX), the cached node path
// of each open index, search and skip in key order, key insertion and
// deletion, and the build by external merge sort.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

namespace qbx {

static_assert(std::endian::native == std::endian::little,
              "index and table integers are stored as they lie in memory on a little-endian machine");

constexpr int kBlockSize = 512;
constexpr int kIndexHeaderBytes = 280;
// Room for any key (at most 100 bytes) and a NUL after it, aligned for a double.
constexpr int kKeyBufferBytes = 112;

// Block 0 as it lies in the file (read as its first 280 bytes, written as the
// whole block); the byte table opens index_file.cpp.
struct IndexHeader {
  int32_t rootBlock;
  int32_t nextBlock;
  uint8_t reserved1[4];
  int16_t keyLength;
  int16_t keysPerNode;
  int16_t numericKeys;
  int16_t entrySize;
  uint8_t reserved2[2];
  int16_t unique;
  char expression[256];
};
static_assert(sizeof(IndexHeader) == kIndexHeaderBytes);
static_assert(offsetof(IndexHeader, keyLength) == 12 && offsetof(IndexHeader, unique) == 22 &&
              offsetof(IndexHeader, expression) == 24);

// One open index (a slot of indexList).
struct IndexEntry {
  int16_t next, prev;         // chain of the owning table's indexes (newest first via prev)
  char fileName[256];         // identity: default extension applied, upper-cased
  char diskPath[256];         // where the file lies on disk
  int16_t handle;
  int16_t ownerTable;         // TableEntry slot
  uint8_t* keyCode;           // compiled key expression, owned
  int16_t pathTop;            // current (deepest) node of the path; -1 none
  char keyType;               // C, N or D
  IndexHeader header;
  uint8_t broken;             // a build failed part way: every use fails with -950 until rebuilt
};

// One cached node (a slot of nodeList).
struct NodeSlot {
  int16_t next, prev;   // path links; prev is the parent, -1 for the root
  int32_t block;
  int16_t position;     // current entry
  uint8_t image[kBlockSize];  // numeric keys in memory order
};

// Open, close, select (failures: -1 with lastError).
int16_t indexOpen(const char* fileName);
int16_t indexClose(int16_t index);
int16_t indexFindOpen(const char* fileName);
int16_t indexSelect(int16_t index);
int16_t indexInUse();
int16_t indexOfTable(int16_t index);

// Key of the owning table's current record buffer: keyLength characters
// (blank-padded) or a double in memory order. nullptr on failure.
uint8_t* indexEvalKey(int16_t index);

// Path primitives.
bool nodeIsLeaf(int16_t index);
uint8_t* nodeCurrentEntry(int16_t index);
int16_t nodeDescend(int16_t index, int16_t direction);
int16_t nodePop(int16_t index);
int16_t nodeWrite(int16_t index);
int16_t indexDropPath(int16_t index);  // negative: every index of the selected table
void nodeToFileOrder(uint8_t* image, int16_t index);
void nodeToMemoryOrder(uint8_t* image, int16_t index);

// Search and navigation.
int16_t indexCompareKeys(int16_t index, const uint8_t* a, const uint8_t* b);
int16_t nodeSearch(int16_t index, const uint8_t* searchKey);
int16_t indexSeek(int16_t index, const uint8_t* searchKey);  // text (NUL-terminated) or double
int32_t nodeMove(int16_t index, int32_t n);
int32_t indexSkip(int16_t index, int32_t n);
int16_t indexFirst(int16_t index);
int16_t indexLast(int16_t index);
int16_t indexFindEntry(int16_t index, const uint8_t* key, int32_t recordNumber);  // key as stored
// The unique check: 1 when an entry with exactly this stored key names a
// record other than recordNumber, 0 when none does, -1 on failure.
int16_t indexKeyHeldByOther(int16_t index, const uint8_t* key, int32_t recordNumber);

// Insertion and deletion.
int16_t indexAddKey(int16_t index, const uint8_t* key, int32_t recordNumber);
int16_t indexDeleteKey(int16_t index, const uint8_t* key, int32_t recordNumber);
int16_t nodeInsert(int16_t index, const uint8_t* entry);
int16_t nodeRemove(int16_t index);

// Build.
int16_t indexCreate(const char* fileName, const char* expression, int16_t unique, int16_t keep);
int16_t indexReindex(int16_t index);
int16_t indexBuild(int16_t index);
using ItemCompare = int (*)(const uint8_t* a, const uint8_t* b, int16_t itemSize);
void sortItems(uint8_t* items, int32_t count, int16_t itemSize, ItemCompare compare);
#ifdef QBX_FAULT_HOOKS
// Test-only: no sort buffer larger than `bytes` is granted (0: no limit), so
// a small table needs several runs.
void setSortBufferLimit(int32_t bytes);
#endif

// Navigation of the selected table in the key order of its order index
// (used by table/records.cpp when orderIndex >= 0).
// Top (bottom == false) or bottom: 0, 3 (empty index, record blanked,
// recordNumber -1), -1 (-335 when the entry names a record past the count).
int16_t indexOrderTop(bool bottom);
// Skip step 4: moves n entries and goes to the record. Sets *ended when the
// index ran out before n entries (the caller then finishes at its step 5).
int16_t indexOrderSkip(int32_t n, bool* ended);
// findKey: 0, 1, 2 positioned; 3 nothing found (blank, recordNumber 0); -1.
// `key` is a NUL-terminated text, or for a numeric index a double.
int16_t findKey(const uint8_t* key);

// Walks the index in key order against its table: 0 matches, 1 does not, -1 failure.
int16_t indexVerify(int16_t index);

}  // namespace qbx
