// A file written anew beside the one it replaces (same name, kNewFileSuffix
// after it) and renamed over it in one step once it is durable, so that a
// process that dies on the way leaves the old file or the new one, never a
// mix. Pack, removal and the replacing create go this way; opening a table
// removes what such a write left before its rename.
//
// The new file keeps what the old one is: it goes beside the file a symbolic
// link names (so the link names the new file afterwards) with the old file's
// permissions. A file with other hard links is refused (-190): a rename would
// leave the other names on the old file.
#pragma once
#include <cstdint>

#include "table/engine.h"

namespace qbx {

// The new file for `target` until it is put in place: closed and removed
// when it is dropped before that.
struct NewFile {
  char path[kNameBytes] = {};
  char target[kNameBytes] = {};  // the file it replaces, links resolved
  int16_t handle = -1;
  int16_t old = -1;  // the file it replaces, held open for writing meanwhile
  ~NewFile();
};

// Creates the new file for `target` (replacing a stale one): 0, or -1 with
// -100 (cannot be created), -125 (the target cannot be written), -130 (the
// target is written by another program) or -190 (other hard links).
int16_t openNewFile(NewFile& file, const char* target);
// Makes the new file durable and renames it over the target: 0, or -1 with
// -160 and the target untouched. On success the file's handle is still open
// and now the caller's (file.handle is -1); the folder entry is not yet
// durable (fileSyncFolder).
int16_t putInPlace(NewFile& file, int16_t* handle);
// Removes the new file of `target` left by a write that stopped before its
// rename.
void removeNewFile(const char* target);

}  // namespace qbx
