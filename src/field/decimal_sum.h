// An exact sum of a number field over many records, for a field whose
// values are laid out as the engine writes them: right-aligned, blanks
// before, an optional '-', the digits, and '.' with the field's decimals at
// its end. Each value is checked for that form and its digits are added
// place by place, sixteen bytes at a time; the total is exact and is rounded
// to a double once. A value in any other form is left to the caller.
#pragma once
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qbx {

class DecimalSum {
 public:
  // The bytes a window holds: a field of at most this many ends its window.
  static constexpr int32_t kWindowBytes = 16;
  DecimalSum(int32_t length, int32_t decimals);
  // False when a field of this length and decimals is never taken.
  bool usable() const { return usable_; }
  // Adds the value of a field whose last byte is window[kWindowBytes - 1]
  // (the bytes before the field in the window are not looked at). False,
  // with nothing added, when the value is not in the form above.
  bool add(const uint8_t* window) { return addRun(window, 0, 1) == 1; }
  // Adds the fields of `count` records, the first one's window at `window`
  // and each next one `stride` bytes on, up to the first not in the form:
  // how many were added.
  int32_t addRun(const uint8_t* window, size_t stride, int32_t count) {
#if defined(__SSE2__)
    // The same steps on the processor's 16-byte registers; the masks of
    // the window's bytes as 16 bits, bit k for byte k.
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    const __m128i field = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&field_));
    const uint32_t fieldBits = uint32_t(_mm_movemask_epi8(field));
    const uint32_t fractionBits = uint32_t(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&fraction_))));
    const uint32_t wholeBits = uint32_t(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&whole_))));
    const int32_t dot = kWindowBytes - decimals_ - 1;
    const uint32_t dotBit = decimals_ > 0 ? 1u << dot : 0;
    // Past the whole digits: the dot, or past the window.
    const uint32_t wholeEnd = decimals_ > 0 ? dotBit : 1u << kWindowBytes;
    const uint32_t needed = fractionBits | dotBit;
    // Blanks everywhere and the dot in its place: one comparison finds both.
    alignas(16) uint8_t expected[kWindowBytes];
    std::memset(expected, ' ', sizeof expected);
    if (decimals_ > 0) expected[dot] = '.';
    const __m128i pattern = _mm_load_si128(reinterpret_cast<const __m128i*>(expected));
    __m128i positive = _mm_setzero_si128(), negative = _mm_setzero_si128();
    int32_t pending = pending_;
    int32_t i = 0;
    for (; i < count; ++i, window += stride) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
      const __m128i d = _mm_sub_epi8(v, zero);
      const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
      const uint32_t digits = uint32_t(_mm_movemask_epi8(isDigit)) & fieldBits;
      const uint32_t matches = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern)));
      if (((digits & fractionBits) | (matches & dotBit)) != needed) break;
      // One run of whole digits up to the dot (none: lowest is 0, and the
      // sum falls short of wholeEnd).
      const uint32_t whole = digits & wholeBits, lowest = whole & (0u - whole);
      if (whole + lowest != wholeEnd) break;
      const uint32_t before = fieldBits & (lowest - 1);
      const uint32_t blanks = matches & before;
      const __m128i value = _mm_and_si128(_mm_and_si128(d, isDigit), field);
      if (blanks == before) {
        positive = _mm_add_epi8(positive, value);
      } else {
        if ((blanks | lowest >> 1) != before || window[__builtin_ctz(lowest) - 1] != '-') break;
        negative = _mm_add_epi8(negative, value);
      }
      if (++pending == kLaneValues) {
        addLanes(positive, negative);
        positive = negative = _mm_setzero_si128();
        pending_ = 0;
        flush();
        pending = 0;
      }
    }
    pending_ = pending;
    addLanes(positive, negative);
    return i;
#else
    Bytes positive = 0, negative = 0;  // a digit sum per byte
    int32_t i = 0;
    for (; i < count; ++i, window += stride) {
      // Bytes as 128 bits, window byte k at bits 8k; x = byte ^ '0', so a
      // digit is its value and a blank 0x10, '-' 0x1D, '.' 0x1E.
      uint64_t low, high;
      std::memcpy(&low, window, 8);
      std::memcpy(&high, window + 8, 8);
      const Bytes x = (Bytes(high) << 64 | low) ^ spread(0x30);
      // 0xFF in each digit byte: bit 7 of (x & 0x7F) + 0x76 is set from 10
      // up, with no carry out of a byte; bytes from 0x80 are no digit either.
      const Bytes above = (((x & spread(0x7F)) + spread(0x76)) | x) & spread(0x80);
      const Bytes digits = ((~above & spread(0x80)) >> 7) * 0xFF & field_;
      if ((digits & fraction_) != fraction_ || (x & dotByte_) != dotValue_) break;
      // The whole digits: one run that ends at the dot (or the field's end).
      const Bytes whole = digits & whole_;
      const Bytes lowest = whole & (Bytes(0) - whole);
      if (whole == 0 || whole + lowest != wholeEnd_) break;
      // Before them only blanks, or blanks and the '-' right before them.
      const Bytes other = (x ^ spread(0x10)) & (lowest - 1) & field_;
      const Bytes value = x & digits;
      if (other == 0) {
        positive += value;
      } else {
        if (other != (lowest >> 8) * 0x0D) break;
        negative += value;
      }
      if (++pending_ == kLaneValues) {
        lanes_[0] += positive;
        lanes_[1] += negative;
        positive = negative = 0;
        flush();
      }
    }
    lanes_[0] += positive;
    lanes_[1] += negative;
    return i;
#endif
  }
  // The total so far, rounded once to the nearest double.
  double total();

 private:
  using Bytes = unsigned __int128;
  static constexpr Bytes spread(uint8_t byte) {
    return (Bytes(0x0101010101010101ull) << 64 | 0x0101010101010101ull) * byte;
  }
  // Byte lanes hold digit sums up to 255: 28 values of at most 9.
  static constexpr int32_t kLaneValues = 28;
  void flush();
#if defined(__SSE2__)
  void addLanes(__m128i positive, __m128i negative) {
    Bytes p, n;
    std::memcpy(&p, &positive, sizeof p);
    std::memcpy(&n, &negative, sizeof n);
    lanes_[0] += p;  // no lane carries: each holds at most 28 x 9
    lanes_[1] += n;
  }
#endif
  bool usable_ = false;
  int32_t decimals_ = 0;
  // Masks of whole bytes of the window: the field, its fraction digits, the
  // dot (its byte and the value there) and its whole digits; and the bit
  // that a run of whole digits ending at the dot carries into.
  Bytes field_ = 0, fraction_ = 0, dotByte_ = 0, dotValue_ = 0, whole_ = 0, wholeEnd_ = 0;
  int32_t pending_ = 0;  // values added to the byte lanes since the last flush
  Bytes lanes_[2] = {};  // [positive, negative]: a digit sum per byte
  uint64_t columns_[2][kWindowBytes] = {};
};

}  // namespace qbx
