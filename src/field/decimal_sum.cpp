#include "field/decimal_sum.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qbx {

DecimalSum::DecimalSum(int32_t length, int32_t decimals) {
  // The window is read as one little-endian number.
  if (std::endian::native != std::endian::little) return;
  if (length < 1 || length > kWindowBytes || decimals < 0 || (decimals > 0 && decimals > length - 2)) return;
  usable_ = true;
  decimals_ = decimals;
  auto bytes = [](int32_t from, int32_t to) {  // window bytes from .. to - 1
    Bytes m = 0;
    for (int32_t i = from; i < to; ++i) m |= Bytes(0xFF) << (8 * i);
    return m;
  };
  const int32_t start = kWindowBytes - length, dot = decimals > 0 ? kWindowBytes - decimals - 1 : kWindowBytes;
  field_ = bytes(start, kWindowBytes);
  fraction_ = bytes(dot + 1, kWindowBytes);
  dotByte_ = decimals > 0 ? bytes(dot, dot + 1) : 0;
  dotValue_ = decimals > 0 ? Bytes('.' ^ '0') << (8 * dot) : 0;
  whole_ = bytes(start, dot);
  wholeEnd_ = decimals > 0 ? Bytes(1) << (8 * dot) : 0;  // past the window: the carry leaves it
}

void DecimalSum::flush() {
  for (int sign = 0; sign < 2; ++sign) {
    for (int b = 0; b < kWindowBytes; ++b) columns_[sign][b] += uint64_t(lanes_[sign] >> (8 * b)) & 0xFF;
    lanes_[sign] = 0;
  }
  pending_ = 0;
}

double DecimalSum::total() {
  flush();
  // In units of the last decimal place: at most 16 places of 10^15 times
  // 9 x 2^31 values, well inside 128 bits.
  __int128 sum = 0, place = 1;
  for (int32_t i = kWindowBytes - 1; i >= 0; --i) {
    if (decimals_ > 0 && i == kWindowBytes - decimals_ - 1) continue;  // the dot
    sum += place * (__int128(columns_[0][i]) - __int128(columns_[1][i]));
    place *= 10;
  }
  // Rounded once, by the C library's reading of the exact decimal.
  char digits[48];
  int n = 0;
  unsigned __int128 magnitude = sum < 0 ? -(unsigned __int128)(sum) : (unsigned __int128)(sum);
  do {
    digits[n++] = char('0' + int(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  char text[64];
  int t = 0;
  if (sum < 0) text[t++] = '-';
  while (n > 0) text[t++] = digits[--n];
  std::snprintf(text + t, sizeof text - size_t(t), "e-%d", int(decimals_));
  return std::strtod(text, nullptr);
}

}  // namespace qbx
