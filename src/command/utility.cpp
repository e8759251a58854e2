// Utility commands that touch no table: keyed scrambling (38, 39), line-end
// conversion (41), the library folder (48) and Lingo globals by name (201, 202).
#include "command/utility.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "command/command.h"
#include "command/errors.h"
#include "command/host_services.h"
#include "table/ascii.h"
#include "table/engine.h"

namespace qbx {

namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;

// The library's own folder below the host's folder.
constexpr const char* kHostFile = "DIRECTOR.RSR";
constexpr int32_t kHostPathBytes = 256;

// An argument's text; a missing one reads as empty.
const char* arg(int i) {
  const char* text = argText(i);
  return text ? text : "";
}

void scrambleCommand(int16_t mode) {
  // The argument belongs to the caller; scramble a copy.
  std::string text = arg(1);
  int16_t status = scrambleText(text.data(), arg(2), mode);
  if (status != 0) {
    replyAndFlag(status);
    return;
  }
  setErrorFlag(0);
  // A scrambled zero byte ends the text, as it does for every later use.
  replyText(text.c_str());
}

}  // namespace

int16_t scrambleText(char* text, const char* key, int16_t mode) {
  size_t keyLength = key ? std::strlen(key) : 0;
  if (keyLength == 0) return kErrEmptyKey;
  size_t length = text ? std::strlen(text) : 0;
  if (length == 0) return kErrEmptyText;
  size_t k = 0;
  for (size_t i = 0; i < length; ++i) {
    // Both characters count as signed bytes; stored texts depend on the
    // exact arithmetic, including the 255 (not 256) wrap.
    int t = static_cast<int8_t>(text[i]);
    int c = static_cast<int8_t>(key[k]);
    int v;
    if (mode == kUnscramble) {
      v = t - c;
      if (v == 0) v = 255;
    } else {
      v = t + c;
      if (v < 0) v -= 255;
    }
    text[i] = static_cast<char>(static_cast<uint8_t>(v & 0xFF));
    if (++k == keyLength) k = 0;
  }
  return 0;
}

void commandScramble() { scrambleCommand(kScramble); }

void commandUnscramble() { scrambleCommand(kUnscramble); }

void convertLineEnds() {
  char mode = 'A';
  if (const char* option = argText(2)) mode = option[0];
  mode = asciiUpper(mode);
  const bool toCR = mode == 'M';

  int32_t size = 0;
  uint8_t* out = largestBuffer(&size);
  if (!out) {
    replyAndFlag(kErrFailure);
    return;
  }
  // Room for the text and its terminating zero in the block actually obtained.
  const int32_t limit = size - 1;
  int32_t n = 0;
  bool full = false;
  auto put = [&](char c) {
    if (n >= limit) {
      full = true;
      return;
    }
    out[n++] = static_cast<uint8_t>(c);
  };

  const char* text = arg(1);
  for (size_t i = 0; text[i] && !full; ++i) {
    char c = text[i];
    if (c != kCR && c != kLF) {
      put(c);
    } else if (toCR) {
      if (c == kLF) put(kCR);
    } else if (c == kCR && i >= 2) {
      // A CR at position 0 or 1 is dropped: scripts rely on it.
      put(kCR);
      put(kLF);
    }
  }
  if (full) {
    delete[] out;
    replyAndFlag(kErrOutputFull);
    return;
  }
  out[n] = 0;
  setErrorFlag(0);
  replyText(reinterpret_cast<const char*>(out));
  delete[] out;
}

void commandLibraryFolder() {
  char path[kHostPathBytes];
  hostFilePath(kHostFile, path, kHostPathBytes);
  // The host names folders with '\'; a host on this platform may use '/'.
  // The sub-folder is written with the separator the host path uses.
  const char* lastBack = std::strrchr(path, '\\');
  const char* lastSlash = std::strrchr(path, '/');
  const char* cut = lastBack > lastSlash ? lastBack : lastSlash;
  char separator = '/';
  size_t folderLength = 0;
  if (cut) {
    separator = *cut;
    folderLength = static_cast<size_t>(cut - path) + 1;
  }
  // The path is at most 255 characters, so this always fits.
  char folder[kHostPathBytes + 16];
  std::snprintf(folder, sizeof folder, "%.*sXTRAS%cQBXTRAS%c", static_cast<int>(folderLength), path, separator,
                separator);
  replyText(folder);
}

void commandReadGlobal() {
  TextHandle* value = readGlobalText(arg(1));
  if (!value) {
    replyAndFlag(kErrNoMemory);
    return;
  }
  replyOwned(value);
}

void commandWriteGlobal() {
  writeGlobalText(arg(1), arg(2));
  replyAndFlag(0);
}

}  // namespace qbx
