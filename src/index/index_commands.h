// Index commands 7, 8, 9, 13, 31, 32, 34, 44, 45, 46, 47.
#pragma once

namespace qbx {

void commandOpenIndex();       // 7
void commandCloseIndex();      // 8
void commandSelectIndex();     // 9
void commandFindKey();         // 13
void commandCreateIndex();     // 31
// A negative number rebuilds every index of the selected table; 0 is refused.
void commandRebuildIndex();    // 32
void commandCheckIndex();      // 34
// Also makes the index the selected one, as 45 and 46 do; 47 does not.
void commandKeyExpression();   // 44
void commandMakeKeyText();     // 45
void commandKeyFieldNames();   // 46
void commandKeyOrder();        // 47

}  // namespace qbx
