// File names: the engine's identity of a file (upper-cased, with its default
// extension) and the path used for it on this platform's case-sensitive disk.
#include <cstring>

#include "table/ascii.h"
#include "table/engine.h"
#include "table/file_io.h"

namespace qbx {

namespace {

// The shared steps of both name forms. Upper-cases from `upperFrom` on (0 for
// the whole name). A name that cannot take its extension within 255
// characters gives an empty text, which no open or create accepts: cutting it
// instead could make two long names one file.
void buildName(char* dest, const char* name, const char* extension, bool leafOnly) {
  std::memset(dest, 0, size_t(kNameBytes));
  if (!name) return;
  std::strncpy(dest, name, size_t(kNameBytes) - 1);
  char* from = dest;
  if (leafOnly)
    if (char* slash = std::strrchr(dest, '/')) from = slash + 1;
  upperCase(from);

  char ext[16] = {0};
  std::strncpy(ext, extension ? extension : "", sizeof ext - 1);
  upperCase(ext);
  // The extension can only be present in the last component; looking there
  // gives the same answer for both forms.
  const char* dot = std::strrchr(dest, '.');
  if (dot && std::strcmp(dot, ext) == 0) return;
  size_t length = std::strlen(dest), extLength = std::strlen(ext);
  if (length + extLength > size_t(kNameBytes) - 1) {
    std::memset(dest, 0, size_t(kNameBytes));
    return;
  }
  std::memcpy(dest + length, ext, extLength + 1);
}

}  // namespace

void memoNameFor(char* dest, const char* tableName, bool diskForm, const char* extension) {
  // Only the last component's extension goes: a '.' in a folder name stays.
  char base[kNameBytes];
  size_t n = tableName ? strnlen(tableName, sizeof base - 1) : 0;
  if (n) std::memcpy(base, tableName, n);
  base[n] = '\0';
  size_t leaf = 0;
  for (size_t i = 0; i < n; ++i)
    if (base[i] == '/' || base[i] == '\\' || base[i] == ':') leaf = i + 1;
  if (char* dot = std::strrchr(base + leaf, '.')) *dot = '\0';
  buildName(dest, base, extension, diskForm);
}

void withDefaultExtension(char* dest, const char* name, const char* extension) {
  buildName(dest, name, extension, false);
}

void diskPathWithExtension(char* dest, const char* name, const char* extension) {
  buildName(dest, name, extension, true);
}

}  // namespace qbx
