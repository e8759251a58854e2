// Query commands: the sum of a numeric field, the filter and the memo search.
#pragma once

namespace qbx {

void sumField();           // 22
void commandSetFilter();   // 35
void commandSearchMemo();  // 40

}  // namespace qbx
