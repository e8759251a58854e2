// Inside the index engine only (white-box tests too): open and select, the
// node path, search and moves in key order, node insertion and removal, the
// build, the key search of command 13 and the index check.
#pragma once
#include <cstdint>

#include "index/index.h"
#include "index/index_entry.h"

namespace qbx {

// Open, select (failures: -1 with lastError).
int16_t indexOpen(const char* fileName);
int16_t indexFindOpen(const char* fileName);
int16_t indexSelect(int16_t index);
int16_t indexInUse();
int16_t indexOfTable(int16_t index);

// Path primitives.
bool nodeIsLeaf(int16_t index);
uint8_t* nodeCurrentEntry(int16_t index);
int16_t nodeDescend(int16_t index, int16_t direction);
int16_t nodePop(int16_t index);
int16_t nodeWrite(int16_t index);
void nodeToFileOrder(uint8_t* image, int16_t index);
void nodeToMemoryOrder(uint8_t* image, int16_t index);

// Search and navigation.
int16_t indexCompareKeys(int16_t index, const uint8_t* a, const uint8_t* b);
int16_t indexSeek(int16_t index, const uint8_t* searchKey);  // text (NUL-terminated) or double
int32_t nodeMove(int16_t index, int32_t n);
int32_t indexSkip(int16_t index, int32_t n);
int16_t indexFirst(int16_t index);
int16_t indexLast(int16_t index);

// Node insertion and removal.
int16_t nodeInsert(int16_t index, const uint8_t* entry);
int16_t nodeRemove(int16_t index);

// Build.
int16_t indexCreate(const char* fileName, const char* expression, int16_t unique, int16_t keep);
int16_t indexBuild(int16_t index);

// findKey: 0, 1, 2 positioned; 3 nothing found (blank, recordNumber 0); -1.
// `key` is a NUL-terminated text, or for a numeric index a double.
int16_t findKey(const uint8_t* key);

// Walks the index in key order against its table: 0 matches, 1 does not, -1 failure.
int16_t indexVerify(int16_t index);

}  // namespace qbx
