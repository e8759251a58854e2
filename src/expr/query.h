// Queries on the selected table: the session's filter and the skip that honours it.
#pragma once
#include <cstdint>

namespace qbx {

void freeFilter();  // no filter from now on
bool recordPassesFilter();
// Moves n records counting only those that pass the filter: the status of skipRecords.
int16_t filteredSkip(int32_t n);
int16_t containsText(const char* text, const char* piece);
// Frees the filter when it belongs to the table in `tableSlot` (called when a table closes).
void dropFilterOfTable(int16_t tableSlot);
}  // namespace qbx
