// Utility commands: scrambling (38, 39), line ends (41), the library folder
// (48), and Lingo globals by name (201, 202).
#pragma once
#include <cstdint>

namespace qbx {

enum ScrambleMode : int16_t { kScramble = 1, kUnscramble = 2 };
// In place; 0, -960 empty key, -961 empty text (text unchanged on error).
int16_t scrambleText(char* text, const char* key, int16_t mode);

void commandScramble();        // 38
void commandUnscramble();      // 39
void convertLineEnds();        // 41
void commandLibraryFolder();   // 48
void commandReadGlobal();      // 201
void commandWriteGlobal();     // 202

}  // namespace qbx
