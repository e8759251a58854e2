// Inside the index engine (and the table layer, which makes the lists): the
// descriptor of an open index, its header as it lies in block 0, and a
// cached node. Other modules use index/index.h.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

namespace qbx {

static_assert(std::endian::native == std::endian::little,
              "index and table integers are stored as they lie in memory on a little-endian machine");

constexpr int kBlockSize = 512;
constexpr int kIndexHeaderBytes = 280;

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
  uint8_t keyOrder;           // numeric and date keys in the file: ndx::kHighFirst or kLowFirst (key_order.h)
  IndexHeader header;
  uint8_t broken;             // a build failed part way: every use fails with -950 until rebuilt
  uint8_t trailing;           // normal and off: 1 the file is marked for rebuild and its writes
                              // trail the table's until the close cleans it; 2 block 0 is not
                              // known (a mark or a clean-up failed): the next change marks
                              // it again, a close writes the real header
};

// One cached node (a slot of nodeList).
struct NodeSlot {
  int16_t next, prev;   // path links; prev is the parent, -1 for the root
  int32_t block;
  int16_t position;     // current entry
  uint8_t image[kBlockSize];  // numeric keys in memory order
};

}  // namespace qbx
