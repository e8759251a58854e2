/*
 * Sets up and tears down the shared `engine` state that the accessors in the header read.
 * initEngine builds the work area and the lists or leaves none of them, and freeEngineBlocks
 * undoes it.
 */
#include "table/engine.h"

#include <new>

#include "index/index_entry.h"

namespace qbx {

// Values are matched to EngineState's members by position, so a member added there needs its value
// at the same place here.
EngineState engine = {nullptr, nullptr, nullptr, nullptr, nullptr, -1, -1,
                      /*uniqueCheck*/ 1, /*needsInit*/ 1, 0, nullptr, /*durability*/ 0,
                      /*newKeyOrder*/ 0, /*reading*/ 0};

uint8_t* allocZeroed(int32_t size) {
  if (size < 0) {
    setError(kErrNoMemory);
    return nullptr;
  }
  // The extra zero byte keeps a NUL after a text that fills the block.
  auto* block = new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1]();
  if (!block) setError(kErrNoMemory);
  return block;
}

uint8_t* largestBuffer(int32_t* size) {
  int32_t want = 32767;
  while (want > 0) {
    if (auto* block = new (std::nothrow) uint8_t[static_cast<size_t>(want)]) {
      *size = want;
      return block;
    }
    // Goes 32767, 31743 and so on to 3071, 2047, then 1023, 511 down to 1; 1 / 2 = 0 ends the
    // loop.
    want = want >= 2048 ? want - 1024 : want / 2;
  }
  *size = 0;
  return nullptr;
}

int16_t initEngine() {
  if (!engine.needsInit) return -1;
  engine.needsInit = 0;
  engine.workArea = allocZeroed(kWorkAreaSize);
  engine.workAreaEnd = engine.workArea ? engine.workArea + kWorkAreaSize : nullptr;
  engine.tableList = createSlotList<TableEntry>(5, kTableSlotSize, 2);
  engine.indexList = createSlotList<IndexEntry>(10, kIndexSlotSize, 2);
  engine.nodeList = createSlotList<NodeSlot>(18, kNodeSlotSize, 5);
  engine.openTables = -1;
  engine.currentTable = -1;
  if (!engine.workArea || !engine.tableList || !engine.indexList || !engine.nodeList) {
    // Leave nothing half made: the session starts only with all its blocks.
    freeEngineBlocks();
    // Set again so that a later call can retry.
    engine.needsInit = 1;
    return setError(kErrNoMemory), -1;
  }
  engine.lastError = 0;
  return 0;
}

void freeEngineBlocks() {
  freeSlotList(engine.tableList);
  freeSlotList(engine.indexList);
  freeSlotList(engine.nodeList);
  delete[] engine.workArea;
  // isOpenTable and selectedTable test this pointer, so after the free they report no table
  // although openTables and currentTable keep their numbers.
  engine.tableList = nullptr;
  engine.indexList = nullptr;
  engine.nodeList = nullptr;
  engine.workArea = nullptr;
  engine.workAreaEnd = nullptr;
}

bool isOpenTable(int16_t slot) {
  if (!engine.tableList || slot < 0) return false;
  // valid(t) is tested before tableAt(t) reads the link, so a stale slot number ends the walk.
  for (int16_t t = engine.openTables; t >= 0 && engine.tableList->valid(t); t = tableAt(t).prev)
    if (t == slot) return true;
  return false;
}

}  // namespace qbx
