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
  if (old >= 0) fileClose(old);
  if (handle < 0) return;
  fileClose(handle);
  fileRemove(path);
}

int16_t openNewFile(NewFile& file, const char* target) {
  fileResolve(target, file.target);
  if (!newFilePath(file.target, file.path)) return setError(kErrCannotCreate), -1;
  FileFacts facts;
  int16_t exists = filePathFacts(file.target, &facts);
  if (exists == 0) {
    if (facts.links > 1) return setError(kErrHardLinks), -1;
    // Held for writing until it is replaced: no other program writes it
    // meanwhile, and one that writes it now refuses the replacement.
    file.old = fileOpen(file.target, kOpenExisting);
    if (file.old < 0) return -1;
    if (int16_t refusal = fileWriteRefusal(file.old)) return setError(refusal), -1;
  }
  file.handle = fileOpen(file.path, kReplace);
  if (file.handle < 0) return -1;
  if (exists == 0) fileSetMode(file.handle, facts.mode);
  return 0;
}

int16_t putInPlace(NewFile& file, int16_t* handle) {
  if (fileSync(file.handle) < 0) return -1;
  if (fileRename(file.path, file.target) < 0) return setError(kErrWriteFailed), -1;
  *handle = file.handle;
  file.handle = -1;
  return 0;
}

void removeNewFile(const char* target) {
  char real[kNameBytes], path[kNameBytes];
  fileResolve(target, real);
  if (newFilePath(real, path)) fileRemove(path);
}

}  // namespace qbx
