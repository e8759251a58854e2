// Field and record data commands 26 to 30, and the run of appends (51).
#pragma once

namespace qbx {

void commandReadFieldByName();    // 26
void commandReadFieldByNumber();  // 27
void commandReadRecord();         // 28
void commandTableStructure();     // 29
void commandWriteRecord();        // 30
void commandAppendRecords();      // 51

}  // namespace qbx
