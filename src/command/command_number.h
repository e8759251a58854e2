// How the engine reads the command number that opens every call: as "%li"
// reads a long from the text's first 255 bytes (leading blanks, a sign,
// decimal digits, or hexadecimal after 0x; a leading 0 is not octal; a value
// out of range saturates), of which the low 16 bits select the command. It
// needs only the standard library, so a host that loads the library reads a
// command text exactly as the engine does.
#pragma once
#include <cstdint>
#include <cstring>

namespace qbx {

struct CommandNumber {
  bool found = false;     // any digits at all; without them the engine answers with its banner
  int16_t number = 0;     // the command selected
  bool trailing = false;  // characters after the number, blanks aside
};

inline CommandNumber readCommandNumber(const char* text) {
  CommandNumber r;
  if (!text) text = "";
  const char* p = text;
  const char* end = text + strnlen(text, 255);
  auto at = [&](const char* q) { return q < end ? *q : '\0'; };
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (blank(at(p))) ++p;
  bool negative = false;
  if (at(p) == '+' || at(p) == '-') negative = (*p++ == '-');
  int base = 10;
  if (at(p) == '0' && (at(p + 1) == 'x' || at(p + 1) == 'X') && digit(at(p + 2)) >= 0) {
    base = 16;
    p += 2;
  }
  int64_t value = 0;
  bool overflow = false;
  for (int d; (d = digit(at(p))) >= 0 && d < base; ++p) {
    r.found = true;
    if (!overflow) {
      value = value * base + d;
      if (value > int64_t(INT32_MAX) + 1) overflow = true;
    }
  }
  if (negative) value = -value;
  int32_t read;
  if (overflow || value > INT32_MAX) read = negative ? INT32_MIN : INT32_MAX;
  else if (value < INT32_MIN) read = INT32_MIN;
  else read = static_cast<int32_t>(value);
  r.number = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(read) & 0xFFFF));
  while (blank(at(p))) ++p;
  r.trailing = p < end;
  return r;
}

}  // namespace qbx
