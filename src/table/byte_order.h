// Integers in table, memo and index files lie least significant byte first;
// these read and write them at any address. Also the marks the table and memo
// formats share, named once.
#pragma once
#include <cstdint>

namespace qbx {

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline int32_t get32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
// Most significant byte first, as FoxPro memo files and dBASE 7 numbers keep them.
inline int32_t getBig32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}

// After the last record of a table, and after every memo text.
constexpr uint8_t kEndMark = 0x1A;
// After the last field descriptor of a table header.
constexpr uint8_t kHeaderEnd = 0x0D;

}  // namespace qbx
