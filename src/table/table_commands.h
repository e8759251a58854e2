// Table commands: tables as a whole, records and navigation, record marks
// and removal, memo texts.
#pragma once

namespace qbx {

void commandOpenTable();      // 3
void commandCloseTable();     // 4
void commandSelectTable();    // 5
void commandCloseAllTables(); // 6
void commandGotoRecord();     // 10
void commandGoTop();          // 11
void commandGoBottom();       // 12
void commandSkip();           // 14
void commandDeleteRecords();  // 15
void commandRecallRecords();  // 16
void commandRemoveRecords();  // 17
void commandPack();           // 18
void commandRecordCount();    // 19
void commandIsDeleted();      // 20
void commandCurrentRecord();  // 21
void commandReadMemo();       // 24
void commandWriteMemo();      // 25
void commandReadMemoPiece();  // 49
void commandCreateTable();    // 33
void commandCheckTable();     // 43
void commandStoredState();    // 50

}  // namespace qbx
