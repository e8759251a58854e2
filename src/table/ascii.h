// Upper-casing as the engine does it everywhere (names, options, keys): ASCII
// letters only, whatever the locale, so that a name means the same file and
// field on every machine.
#pragma once

namespace qbx {

inline char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// a-z to A-Z in place; nullptr is left alone.
inline void upperCase(char* text) {
  if (!text) return;
  for (; *text; ++text) *text = asciiUpper(*text);
}

}  // namespace qbx
