// Upper-casing as the engine does it everywhere (names, options, keys): ASCII
// letters only, whatever the locale, so that a name means the same file and
// field on every machine.
#pragma once

namespace qbx {

inline char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Equal texts, letters compared regardless of case.
inline bool sameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (asciiUpper(*a) != asciiUpper(*b)) return false;
  return *a == *b;
}

// a-z to A-Z in place; nullptr is left alone.
inline void upperCase(char* text) {
  if (!text) return;
  for (; *text; ++text) *text = asciiUpper(*text);
}

}  // namespace qbx
