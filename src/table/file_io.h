// The file access layer: every byte the engine moves to or from a table, memo,
// index or sort file goes through here. Handles are the engine's own 16-bit
// numbers (-1 is no file). Every write reaches the disk before fileWrite
// returns; there is no engine write buffer.
//
// File names: the script's name is the identity (upper-cased by
// withDefaultExtension). On disk the folder part is used as given; a created
// file's last component is the upper-cased name; an opened file is looked up
// upper-cased first, then by a case-blind match in its folder.
#pragma once
#include <cstdint>

namespace qbx {


// Identity name in a 256-byte destination: at most 255 characters, upper-cased,
// with `extension` (".DBF", ".DBT", ".NDX") appended unless the part from the
// last '.' already equals it.
void withDefaultExtension(char* dest, const char* name, const char* extension);
// The path to use on disk for the same name: folder part as given, last
// component upper-cased, extension rule as above. 256-byte destination.
void diskPathWithExtension(char* dest, const char* name, const char* extension);

// The memo file of a table: the table's name with its extension replaced by
// ".DBT", as an identity (diskForm false) or a disk path (true).
void memoNameFor(char* dest, const char* tableName, bool diskForm);

enum OpenMode : int16_t { kOpenExisting = 0, kCreateNew = 1, kReplace = 2 };

// Opens `path` (a disk path). Mode 0: existing file (-120); 1: create, failing
// when it exists (-100); 2: replace (-100). Returns the handle or -1.
// Mode 0 falls back to a case-blind match of the last component, and mode 1
// also fails when such a match exists; mode 2 removes only the exact name.
// `found`, when given (256 bytes), receives the path actually opened.
int16_t fileOpen(const char* path, int16_t mode, char* found = nullptr);
int16_t fileClose(int16_t handle);                                 // flushes first; 1 or -1
int16_t fileRead(int16_t handle, void* buffer, int16_t count);     // bytes read, or -1
int16_t fileWrite(int16_t handle, const void* buffer, int16_t count);  // count, or -1; flushed
void fileSeek(int16_t handle, int32_t offset, int16_t origin);     // 0 start, 1 current, 2 end
int16_t fileSetPos(int16_t handle, int16_t mode, int32_t offset);  // 0, -39, -36, -40, -errno
int16_t fileSetSize(int16_t handle, int32_t length);               // 0, -61, -45, -34, -errno
int32_t fileSize(int16_t handle);                                  // -1 on failure
int16_t fileLock(int16_t handle, int32_t offset, int32_t length, int16_t wait);  // always 0
int16_t fileUnlock(int16_t handle, int32_t offset, int32_t length);              // always 0
int16_t fileRemove(const char* path);  // 0, or -1

// Creates a new, uniquely named file in the folder of `nearPath`, exclusively
// (never an existing name). `pathOut` (256 bytes) receives its path. Handle or -1.
int16_t fileCreateTemp(const char* nearPath, char* pathOut);

#ifdef QBX_FAULT_HOOKS
// Test-only: called before every fileWrite with a running count from 1; when
// it returns false the write fails (-1) without touching the file.
using WriteHook = bool (*)(int64_t writeNumber, int16_t handle, int16_t count);
void setWriteHook(WriteHook hook);
#endif

}  // namespace qbx
