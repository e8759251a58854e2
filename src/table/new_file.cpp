/*
 * Derives the sibling path from the target and gives the open handle one owner: openNewFile fills
 * a NewFile, whose destructor discards the file unless putInPlace has handed the handle on.
 */
#include "table/new_file.h"

#include <cstring>

#include "command/errors.h"
#include "table/file_io.h"

namespace qbx {

namespace {

constexpr const char kNewFileSuffix[] = ".NEW";

// False when the name with its suffix would not fit a file name.
bool newFilePath(const char* target, char* dest) {
  size_t n = strnlen(target, kNameBytes);
  // The suffix's size includes its end zero, 5 bytes in all: a 251-character name still fits 256.
  if (n == 0 || n + sizeof kNewFileSuffix > size_t(kNameBytes)) return false;
  std::memcpy(dest, target, n);
  std::memcpy(dest + n, kNewFileSuffix, sizeof kNewFileSuffix);
  return true;
}

}  // namespace

NewFile::~NewFile() {
  if (handle < 0) return;
  fileClose(handle);
  fileRemove(path);
}

int16_t openNewFile(NewFile& file, const char* target) {
  if (!newFilePath(target, file.path)) return setError(kErrCannotCreate), -1;
  file.handle = fileOpen(file.path, kReplace);
  return file.handle < 0 ? int16_t(-1) : int16_t(0);
}

int16_t putInPlace(NewFile& file, const char* target, int16_t* handle) {
  if (fileSync(file.handle) < 0) return -1;
  if (fileRename(file.path, target) < 0) return setError(kErrWriteFailed), -1;
  *handle = file.handle;
  // With -1 here the destructor does nothing; otherwise it would close the handle the caller now
  // holds.
  file.handle = -1;
  return 0;
}

void removeNewFile(const char* target) {
  char path[kNameBytes];
  if (newFilePath(target, path)) fileRemove(path);
}

}  // namespace qbx
