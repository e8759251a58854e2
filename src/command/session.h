// The engine session: the session block that carries the engine variables
// from one call to the next, its address text in gDBGlobalPtr1030, and
// commands 1, 2 and 36.
#pragma once
#include <cstdint>

namespace qbx {

// Creates a block, makes it current and publishes its address text.
bool newSession();
// Loads the block named by gDBGlobalPtr1030 into the engine variables. Only a
// live block this library created is accepted; false (nothing touched) otherwise.
bool loadSession();
void storeSession();
void freeSession();  // frees lists, work area and the block
// Address text of the current live session block, or nullptr (used by test
// hosts to end a session a test left behind).
const char* sessionAddressText();

void commandStartSession();  // 1
void commandEndSession();    // 2
void commandCurrentTable();  // 36

}  // namespace qbx
