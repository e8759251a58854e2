// Queries on the selected table: the filter (commands 35 and 14), the sum of a
// numeric field (22) and the memo search (40).
#pragma once
#include <cstdint>

namespace qbx {

bool recordPassesFilter();
// Moves n records counting only those that pass the filter; reports the status.
void filteredSkip(int32_t n);
int16_t containsText(const char* text, const char* piece);
// Frees the filter when it belongs to the table in `tableSlot` (called when a table closes).
void dropFilterOfTable(int16_t tableSlot);

void commandSkip();        // 14
void commandSetFilter();   // 35
void sumField();           // 22
void commandSearchMemo();  // 40

}  // namespace qbx
