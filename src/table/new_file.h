// A file written anew beside the one it replaces (same name, kNewFileSuffix
// after it) and renamed over it in one step once it is durable, so that a
// process that dies on the way leaves the old file or the new one, never a
// mix. Pack, removal and the replacing create go this way; opening a table
// removes what such a write left before its rename.
#pragma once
#include <cstdint>

#include "table/engine.h"

namespace qbx {

// The new file for `path` until it is put in place: closed and removed
// when it is dropped before that.
struct NewFile {
  char path[kNameBytes] = {};
  int16_t handle = -1;
  ~NewFile();
};

// Creates the new file for `target` (replacing a stale one): 0, or -1 with
// -100.
int16_t openNewFile(NewFile& file, const char* target);
// Makes the new file durable and renames it over `target`: 0, or -1 with
// -160 and `target` untouched. On success the file's handle is still open
// and now the caller's (file.handle is -1); the folder entry is not yet
// durable (fileSyncFolder).
int16_t putInPlace(NewFile& file, const char* target, int16_t* handle);
// Removes the new file of `target` left by a write that stopped before its
// rename.
void removeNewFile(const char* target);

}  // namespace qbx
