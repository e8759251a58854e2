// The engine variables: lists of open tables, indexes and cached index nodes,
// the expression work area, the selected table, the error register and the
// filter. Their lasting copy is the session block (command/session.h), loaded
// into `engine` before every engine command and stored back after it.
#pragma once
#include <cstdint>
#include <cstring>

#include "table/byte_order.h"
#include "table/slot_list.h"

namespace qbx {

struct FieldDesc;   // field/field.h
struct IndexEntry;  // index/index.h
struct NodeSlot;    // index/index.h

constexpr int kWorkAreaSize = 3000;
constexpr int kNameBytes = 256;  // file names: at most 255 characters and a NUL

// Nominal slot sizes; they decide how far a list may grow (65,535-byte blocks).
constexpr int16_t kTableSlotSize = 304;
constexpr int16_t kIndexSlotSize = 554;
constexpr int16_t kNodeSlotSize = 522;

// Table header bytes 0-9 as kept in headerCopy.
constexpr int kHeaderCopySize = 10;

// One open table (a slot of tableList).
struct TableEntry {
  int16_t next, prev;           // chain of open tables
  char fileName[kNameBytes];    // identity: default extension applied, upper-cased
  char diskPath[kNameBytes];    // where the file lies: folder as given, file name as found on disk
  int16_t handle;               // table file
  int32_t lockedRecord;         // record held under a record lock; 0 none
  int16_t lockState;            // 0 none, 1 whole file, 2 header
  int16_t memoHandle;           // memo file; -1 until first used
  int32_t recordNumber;         // current record from 1; 0 no position; -1 past the end
  int16_t recordLength;         // 1 + sum of field lengths
  uint8_t* savedRecord;         // block of 2 x recordLength + 1 bytes
  uint8_t* record;              // savedRecord + recordLength; NUL after it
  int16_t fieldCount;
  FieldDesc* fields;            // fieldCount descriptors, owned
  int16_t firstIndex;           // newest open index of the table; -1 none
  int16_t orderIndex;           // index setting the navigation order; -1 physical
  uint8_t headerCopy[kHeaderCopySize];  // version, y, m, d, count (4), header length (2)
  // 0 while the table may be written; else the code every write of it
  // replies, with nothing changed: kErrReadOnly for a file open for reading
  // only (its mode, folder or mount, or a reading session).
  int16_t readOnly;
  int16_t nullFlags;       // the _NullFlags field (Visual FoxPro); -1 none
  int32_t memoBlockSize;   // of the memo file once open
};

// The engine variables, in the order the session block mirrors them.
struct EngineState {
  SlotList<TableEntry>* tableList;
  SlotList<IndexEntry>* indexList;
  SlotList<NodeSlot>* nodeList;
  uint8_t* workArea;     // kWorkAreaSize zero-filled bytes
  uint8_t* workAreaEnd;  // workArea + kWorkAreaSize
  int16_t openTables;    // newest open table; -1 none
  int16_t currentTable;  // selected table; -1 none
  uint16_t uniqueCheck;  // refuse duplicate keys in unique indexes
  uint16_t needsInit;    // initEngine runs only while set
  int16_t lastError;
  uint8_t* filterCode;   // compiled filter; null when none
  int16_t durability;    // the file layer's Durability, read at session start
  int16_t newKeyOrder;   // byte order of numeric keys in the indexes the session creates (index/key_order.h)
  int16_t reading;       // 1: a reading session (gDBAccess "read"), which writes nothing
};

// The engine variables of the session in progress. needsInit and uniqueCheck
// start set when the library is loaded.
extern EngineState engine;

// Allocates `size` zero-filled bytes with new[]; nullptr with -900 when memory
// is exhausted. Free with delete[].
uint8_t* allocZeroed(int32_t size);

// The largest block up to 32,767 bytes that memory allows (32,767, then
// shrinking by 1,024 from 2,048 up, else halving). nullptr when none; sets no
// error. Free with delete[].
uint8_t* largestBuffer(int32_t* size);

// Clears needsInit, creates the work area and the three lists, and empties
// the selection: 0. -1 when needsInit is clear (nothing changes).
int16_t initEngine();

// Frees the three lists and the work area (not their tables' files).
void freeEngineBlocks();

// Accessors by slot number. Callers check validity where a slot comes from
// outside (a script's number).
inline TableEntry& tableAt(int16_t slot) { return (*engine.tableList)[slot]; }
// The selected table, or nullptr when none is selected. Asked for several
// times in every command, so inline.
inline TableEntry* selectedTable() {
  if (!engine.tableList || !engine.tableList->valid(engine.currentTable)) return nullptr;
  return &tableAt(engine.currentTable);
}
// True when `slot` is on the chain of open tables.
bool isOpenTable(int16_t slot);

// Table geometry from headerCopy.
inline uint16_t headerLength(const TableEntry& t) {
  return get16(t.headerCopy + 8);
}
inline int32_t recordOffset(const TableEntry& t, int32_t n) {
  return int32_t(headerLength(t)) + (n - 1) * int32_t(t.recordLength);
}

}  // namespace qbx
