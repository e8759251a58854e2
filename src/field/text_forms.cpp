// Text forms of the values of other dialects' field types (see text_forms.h).
#include "field/text_forms.h"

#include <charconv>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "field/field.h"
#include "table/byte_order.h"
#include "table/engine.h"
#include "table/memo.h"

namespace qbx {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int32_t kMillisecondsPerDay = 86400000;

// Starts at the highest byte so that each shift leaves byte 0 lowest, giving the same result on a
// host of either byte order.
int64_t little64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return int64_t(v);
}

double littleDouble(const uint8_t* p) {
  uint64_t bits = uint64_t(little64(p));
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint64_t big64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// Flipping the top bit undoes the stored sort order: 80 00 00 05 gives 5 and 7F FF FF FF gives -1.
int32_t integer7(const uint8_t* p) {
  return int32_t(uint32_t(getBig32(p)) ^ 0x80000000u);
}

double double7(const uint8_t* p) {
  uint64_t bits = big64(p);
  // A set top bit marks a value stored as positive, so only that bit is cleared; otherwise every
  // bit was inverted. BFF0 followed by zeros gives 1.0, and 400F followed by FF bytes gives -1.0.
  bits = (bits >> 63) ? bits & ~(uint64_t(1) << 63) : ~bits;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The text of a date-time from its Julian day number and milliseconds.
void appendDateTime(std::string& out, int32_t day, int32_t ms) {
  // A time outside the day becomes midnight, so that hours, minutes and seconds each fit their two
  // characters.
  if (ms < 0 || ms >= kMillisecondsPerDay) ms = 0;
  char buffer[15];
  dayNumberToDate(day, buffer);
  int32_t seconds = ms / 1000;
  formatInteger(seconds / 3600, buffer + 8, -2);
  formatInteger(seconds / 60 % 60, buffer + 10, -2);
  formatInteger(seconds % 60, buffer + 12, -2);
  // The buffer has no NUL, so the length is given: 8 date digits and 6 of time, 45296000 ms ending
  // in 123456. Earlier contents of out are replaced.
  out.assign(buffer, 14);
}

// Bit numbers are stored plus one, so 9 means bit 0 of byte 1. A bit beyond the flags field reads
// as clear.
bool bitSet(const uint8_t* flags, int32_t flagsLength, uint16_t bitPlusOne) {
  if (bitPlusOne == 0) return false;
  int32_t bit = bitPlusOne - 1;
  return bit / 8 < flagsLength && (flags[bit / 8] >> (bit % 8) & 1);
}

// The bytes of a varying field that its length bit says are in use.
int32_t usedLength(const TableEntry& t, const uint8_t* record, const FieldDesc& f) {
  if (f.varBit == 0 || t.nullFlags < 0) return f.length;
  const FieldDesc& flags = t.fields[t.nullFlags];
  if (!bitSet(record + flags.offset, flags.length, f.varBit)) return f.length;
  // The count sits in the field's own last byte, so at most length - 1 bytes can be in use: in a
  // field of 10, a count of 3 gives 3 and 200 gives 9.
  int32_t n = record[f.offset + f.length - 1];
  return n < f.length ? n : f.length - 1;
}

void appendDouble(std::string& out, double value) {
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, value);
  out.append(text, r.ptr);
}

void appendBase64(std::string& out, const uint8_t* bytes, size_t count) {
  size_t at = out.size();
  // Four characters for each started group of three, plus the NUL that base64Encode writes; the
  // second resize drops it. Five bytes take 9, then 8.
  out.resize(at + (count + 2) / 3 * 4 + 1);
  size_t n = base64Encode(bytes, count, out.data() + at, out.size() - at);
  out.resize(at + n);
}

}  // namespace

size_t base64Encode(const uint8_t* bytes, size_t count, char* out, size_t outSize) {
  if (outSize == 0) return 0;
  size_t n = 0;
  // Goes on only while four characters and the NUL still fit, so a short buffer gets whole groups
  // only: an outSize of 8 holds one.
  for (size_t i = 0; i < count && n + 5 <= outSize; i += 3) {
    uint32_t group = uint32_t(bytes[i]) << 16;
    if (i + 1 < count) group |= uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < count) group |= bytes[i + 2];
    out[n++] = kBase64[group >> 18 & 63];
    out[n++] = kBase64[group >> 12 & 63];
    out[n++] = i + 1 < count ? kBase64[group >> 6 & 63] : '=';
    out[n++] = i + 2 < count ? kBase64[group & 63] : '=';
  }
  out[n] = '\0';
  return n;
}

bool isNullValue(const TableEntry& t, const uint8_t* record, const FieldDesc& f) {
  if (f.nullBit == 0 || t.nullFlags < 0) return false;
  const FieldDesc& flags = t.fields[t.nullFlags];
  return bitSet(record + flags.offset, flags.length, f.nullBit);
}

// False means null, with out empty. A blank date-time also leaves out empty but returns true, so
// callers must look at the result to tell them apart.
bool valueText(const TableEntry& t, const uint8_t* record, const FieldDesc& f, std::string& out) {
  out.clear();
  if (isNullValue(t, record, f)) return false;
  const uint8_t* data = record + f.offset;
  const char* text = reinterpret_cast<const char*>(data);
  size_t length = f.length > 0 ? size_t(f.length) : 0;
  switch (f.form) {
    case kFormMemoText:
    case kFormMemoBinary:
      // Gives the memo's block number, not its contents.
      out = std::to_string(memoBlockIn(f, data));
      return true;
    case kFormLetter:
    case kFormNumberText: {
      size_t n = strnlen(text, length);
      if (f.type == 'C' || f.type == 'V') {
        while (n > 0 && text[n - 1] == ' ') --n;
      } else if (f.type == 'N' || f.type == 'F') {
        for (; n > 0 && *text == ' '; --n) ++text;
      }
      out.assign(text, n);
      return true;
    }
    case kFormVarText: {
      // A value shorter than the field keeps its trailing blanks, since its stored length counts
      // them as data.
      size_t n = size_t(usedLength(t, record, f));
      // A full-length value is padded as a character field is.
      if (n == length)
        while (n > 0 && text[n - 1] == ' ') --n;
      out.assign(text, n);
      return true;
    }
    case kFormInteger:
      out = std::to_string(get32(data));
      return true;
    case kFormDouble:
      appendDouble(out, littleDouble(data));
      return true;
    case kFormCurrency: {
      int64_t v = little64(data);
      // Negating as unsigned also works for the lowest 64-bit value. The sign is written apart, so
      // -5000 gives "-0.5000" although its whole part is 0.
      uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%s%" PRIu64 ".%04" PRIu64, v < 0 ? "-" : "", magnitude / 10000,
                    magnitude % 10000);
      out = buffer;
      return true;
    }
    case kFormDateTime: {
      int32_t day = get32(data);
      int32_t ms = get32(data + 4);
      // A blank date-time holds day 0 (or blanks).
      if (day <= 0 || std::memcmp(data, "        ", 8) == 0) return true;
      appendDateTime(out, day, ms);
      return true;
    }
    case kFormInteger7:
      out = std::to_string(integer7(data));
      return true;
    case kFormDouble7:
      appendDouble(out, double7(data));
      return true;
    case kFormTimestamp7: {
      // A blank one holds zero bytes (or blanks).
      double ms = double7(data);
      // The negated comparison also turns away NaN, which is what eight zero bytes decode to. The
      // upper limit keeps the day count, about 1.16 billion at most, within int32_t.
      if (big64(data) == 0 || std::memcmp(data, "        ", 8) == 0 || !(ms >= kMillisecondsPerDay) ||
          ms > 1e17)
        return true;
      double days = std::floor(ms / kMillisecondsPerDay);
      // Day 1 becomes Julian day 1721426. For 129600000 ms, days is 1 and the 43200000 left over
      // is noon.
      appendDateTime(out, int32_t(days) + 1721425, int32_t(ms - days * kMillisecondsPerDay));
      return true;
    }
    case kFormBinary:
      appendBase64(out, data, size_t(usedLength(t, record, f)));
      return true;
    case kFormSystem:
      appendBase64(out, data, length);
      return true;
    default:
      return true;
  }
}

// A null gives 0.0, the same as a stored zero; isNullValue tells them apart.
double numberValue(const TableEntry& t, const uint8_t* record, const FieldDesc& f) {
  if (isNullValue(t, record, f)) return 0.0;
  const uint8_t* data = record + f.offset;
  switch (f.form) {
    case kFormInteger:
      return double(get32(data));
    case kFormDouble:
      return littleDouble(data);
    case kFormCurrency:
      // Counts beyond 2^53 may be rounded here, while valueText keeps every digit.
      return double(little64(data)) / 10000.0;
    case kFormInteger7:
      return double(integer7(data));
    case kFormDouble7:
      return double7(data);
    default:
      return numberFromField(data, f.length);
  }
}

}  // namespace qbx
