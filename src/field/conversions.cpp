// Conversions shared by the engine: the numeric text reader, the integer and
// number formatters, and dates to day numbers.
//
// Day number of a date = 1,721,425 + days of the whole years before it + its
// day of the year (1 January of year 1 is 1,721,426). The blank date (8
// spaces) has 1.0e100, above every real date.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "field/field.h"

namespace qbx {

namespace {

// Days before month m (1-12) of a common year; entry 13 closes December.
constexpr int16_t kDaysBeforeMonth[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

constexpr int32_t kDayNumberOfYearZero = 1721425;

// Exact powers of ten for the fraction divisor.
constexpr double kPowersOfTen[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                     1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// The mantissa keeps digits while it is below this; later integer digits only
// scale it, later fraction digits cannot change a double any more.
constexpr uint64_t kMantissaLimit = 100000000000000000ULL;  // 10^17
constexpr int kMaxFractionDigits = 18;

constexpr int kNumberTextMax = 49;
// Up to this many characters a field cannot hold more digits than the
// mantissa keeps; longer ones go through the text reader.
constexpr int kShortFieldChars = 17;
constexpr int kIntTextMax = 127;
constexpr int kFormatMax = 128;

// formatNumber's reply, valid until its next call: a command formats one
// number at a time and puts it in the record before it formats another.
char gNumberText[kFormatMax + 1];

bool isLeap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Optionally signed decimal integer after leading blanks and tabs, at most
// `count` characters; saturates at +-10^15, which no caller's type reaches.
int64_t readInteger(const char* chars, int16_t count) {
  if (!chars) return 0;
  int limit = count < 0 ? 0 : (count > kIntTextMax ? kIntTextMax : count);
  int k = 0;
  while (k < limit && (chars[k] == ' ' || chars[k] == '\t')) ++k;
  int64_t sign = 1;
  if (k < limit && (chars[k] == '+' || chars[k] == '-')) {
    if (chars[k] == '-') sign = -1;
    ++k;
  }
  int64_t value = 0;
  for (; k < limit && chars[k] >= '0' && chars[k] <= '9'; ++k)
    if (value < 1000000000000000LL) value = value * 10 + (chars[k] - '0');
  return sign * value;
}

template <class T>
T clampTo(int64_t v, T lo, T hi) {
  return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

}  // namespace

double parseNumber(const char* text) {
  if (!text) return 0.0;
  const char* p = text;
  while (*p == ' ' || *p == '\n' || *p == '\t') ++p;
  double sign = 1.0;
  if (*p == '+' || *p == '-') {
    if (*p == '-') sign = -1.0;
    ++p;
  }
  // Up to nine significant digits this is exactly mantissa / divisor; longer
  // runs keep their magnitude instead of overflowing a 32-bit mantissa.
  uint64_t mantissa = 0;
  int extraIntegerDigits = 0;
  int fractionDigits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (mantissa < kMantissaLimit)
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    else if (extraIntegerDigits < 400)
      ++extraIntegerDigits;
  }
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p) {
      if (extraIntegerDigits == 0 && mantissa < kMantissaLimit && fractionDigits < kMaxFractionDigits) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
        ++fractionDigits;
      }
    }
  }
  double value = static_cast<double>(mantissa);
  if (extraIntegerDigits > 0) value *= std::pow(10.0, extraIntegerDigits);
  value /= kPowersOfTen[fractionDigits];
  return value * sign;
}

double numberFromField(const uint8_t* bytes, int32_t length) {
  if (!bytes || length <= 0) return 0.0;
  if (length > kShortFieldChars) {
    char text[kFieldTextMax + 1];
    int32_t n = length > kFieldTextMax ? kFieldTextMax : length;
    std::memcpy(text, bytes, size_t(n));
    text[n] = '\0';
    return parseNumber(text);
  }
  // parseNumber's steps over the bytes in place. A field this short holds
  // fewer digits than the mantissa keeps, so no digit is dropped or only
  // scaled there either, and the divisions are the same.
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + length;
  while (p < end && (*p == ' ' || *p == '\n' || *p == '\t')) ++p;
  double sign = 1.0;
  if (p < end && (*p == '+' || *p == '-')) {
    if (*p == '-') sign = -1.0;
    ++p;
  }
  uint64_t mantissa = 0;
  int fractionDigits = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
      ++fractionDigits;
    }
  }
  double value = static_cast<double>(mantissa);
  value /= kPowersOfTen[fractionDigits];
  return value * sign;
}

double numberFromAlignedField(const uint8_t* bytes, int32_t length, int32_t decimals) {
  // Read back from the end, so the places are known: a blank or the sign
  // ends the digits, not a scan for where they start.
  static constexpr uint64_t kWholeTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                            1000000000, 10000000000, 100000000000, 1000000000000,
                                            10000000000000, 100000000000000, 1000000000000000};
  if (!bytes || length <= 0 || length > kShortFieldChars || decimals < 0 || (decimals > length - 2 && decimals != 0))
    return numberFromField(bytes, length);
  const int32_t dot = decimals > 0 ? length - decimals - 1 : length;
  if (decimals > 0 && bytes[dot] != '.') return numberFromField(bytes, length);
  uint64_t fraction = 0;
  for (int32_t i = dot + 1; i < length; ++i) {
    const uint32_t d = uint32_t(bytes[i]) - '0';
    if (d > 9) return numberFromField(bytes, length);
    fraction = fraction * 10 + d;
  }
  uint64_t whole = 0, scale = 1;
  int32_t i = dot - 1;
  for (; i >= 0; --i) {
    const uint32_t d = uint32_t(bytes[i]) - '0';
    if (d > 9) break;
    whole += d * scale;
    scale *= 10;
  }
  double sign = 1.0;
  if (i >= 0 && bytes[i] == '-') sign = -1.0, --i;
  for (; i >= 0; --i)
    if (bytes[i] != ' ') return numberFromField(bytes, length);
  // The same mantissa and the same division as the general reader.
  double value = static_cast<double>(whole * kWholeTens[decimals] + fraction);
  value /= kPowersOfTen[decimals];
  return value * sign;
}

int fixedFromDigits(const char* text, int decimals, char* out) {
  // Up to 15 digits a decimal and the double nearest to it round alike: the
  // double lies within |v| / 2^53 of v, closer than any tie of the places
  // kept (or of the digits given, when more are given than kept).
  constexpr int kExactDigits = 15;
  if (!text || decimals < 0 || decimals > kExactDigits) return -1;
  const char* p = text;
  while (*p == ' ' || *p == '\n' || *p == '\t') ++p;  // as parseNumber
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  while (*p == '0') ++p;
  const char* whole = p;
  while (*p >= '0' && *p <= '9') ++p;
  const int wholeDigits = int(p - whole);
  const char* fraction = p;
  int fractionDigits = 0;
  if (*p == '.') {
    fraction = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    fractionDigits = int(p - fraction);
  }
  if (wholeDigits + (fractionDigits > decimals ? fractionDigits : decimals) > kExactDigits) return -1;
  // The digits kept, one spare in front for a carry.
  char digits[kExactDigits + 2];
  int n = 0;
  digits[n++] = '0';
  for (int k = 0; k < wholeDigits; ++k) digits[n++] = whole[k];
  for (int k = 0; k < decimals; ++k) digits[n++] = k < fractionDigits ? fraction[k] : '0';
  if (fractionDigits > decimals) {
    const char first = fraction[decimals];
    bool restZero = true;
    for (int k = decimals + 1; k < fractionDigits && restZero; ++k) restZero = fraction[k] == '0';
    if (first == '5' && restZero) return -1;
    if (first >= '5') {
      int k = n - 1;
      while (digits[k] == '9') digits[k--] = '0';
      ++digits[k];
    }
  }
  // Leading zeros go, down to the one before the point.
  const int units = n - decimals;  // digits up to the point, the spare included
  int from = 0;
  while (from < units - 1 && digits[from] == '0') ++from;
  int length = 0;
  if (negative) out[length++] = '-';  // "%f" keeps the sign of a negative zero
  for (int k = from; k < units; ++k) out[length++] = digits[k];
  if (decimals > 0) {
    out[length++] = '.';
    for (int k = units; k < n; ++k) out[length++] = digits[k];
  }
  out[length] = '\0';
  return length;
}

double numberFromText(const char* chars, int16_t count) {
  if (!chars || count <= 0) return 0.0;
  char text[kNumberTextMax + 1];
  int n = 0;
  int limit = count > kNumberTextMax ? kNumberTextMax : count;
  while (n < limit && chars[n] != '\0') {
    text[n] = chars[n];
    ++n;
  }
  text[n] = '\0';
  return parseNumber(text);
}

int16_t intFromText(const char* chars, int16_t count) {
  return clampTo<int16_t>(readInteger(chars, count), INT16_MIN, INT16_MAX);
}

int32_t longFromText(const char* chars, int16_t count) {
  return clampTo<int32_t>(readInteger(chars, count), INT32_MIN, INT32_MAX);
}

void formatInteger(int32_t value, char* dest, int16_t width) {
  int32_t w = width < 0 ? -int32_t(width) : width;
  if (!dest || w == 0) return;
  int64_t magnitude = value < 0 ? -int64_t(value) : int64_t(value);
  for (int32_t k = w - 1; k >= 0; --k) {
    dest[k] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  if (magnitude != 0) {
    std::memset(dest, '*', static_cast<size_t>(w));
    return;
  }
  if (width > 0)
    for (int32_t k = 0; k < w - 1 && dest[k] == '0'; ++k) dest[k] = ' ';
  if (value < 0) {
    if (dest[0] != ' ') {
      std::memset(dest, '*', static_cast<size_t>(w));
      return;
    }
    int32_t k = 0;
    while (k + 1 < w && dest[k + 1] == ' ') ++k;
    dest[k] = '-';
  }
}

const char* formatNumber(double value, int16_t width, int16_t decimals) {
  int w = width < 0 ? -int(width) : width;
  if (w > kFormatMax) w = kFormatMax;
  int d = 0;
  if (decimals > 0) {
    d = decimals > 15 ? 15 : decimals;
    if (d > w) d = w - 2;
    if (d < 0) d = 0;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%G", value);
  // Cut the fraction to d digits (no rounding). In exponent form only the
  // digits of the mantissa are cut; the exponent stays. With no fraction
  // digits left the point goes too.
  if (char* point = std::strchr(text, '.')) {
    char* fractionEnd = point + 1;
    while (*fractionEnd >= '0' && *fractionEnd <= '9') ++fractionEnd;
    char* keepEnd = point + 1 + d;
    if (keepEnd < fractionEnd) {
      if (d == 0) keepEnd = point;
      std::memmove(keepEnd, fractionEnd, std::strlen(fractionEnd) + 1);
    }
  }
  int n = static_cast<int>(std::strlen(text));
  if (n > w) {
    std::memset(gNumberText, '*', static_cast<size_t>(w));
  } else {
    std::memset(gNumberText, ' ', static_cast<size_t>(w - n));
    std::memcpy(gNumberText + (w - n), text, static_cast<size_t>(n));
  }
  gNumberText[w] = '\0';
  return gNumberText;
}

int16_t dayOfYear(int32_t year, int32_t month, int32_t day) {
  bool leap = isLeap(year);
  if (year < 0 || month < 1 || month > 12 || day < 1) return -1;
  int32_t monthLength = kDaysBeforeMonth[month + 1] - kDaysBeforeMonth[month] + ((leap && month == 2) ? 1 : 0);
  if (day > monthLength) return -1;
  return static_cast<int16_t>(kDaysBeforeMonth[month] + day + ((leap && month > 2) ? 1 : 0));
}

int32_t daysBeforeYear(int32_t year) {
  int64_t y = int64_t(year) - 1;
  return static_cast<int32_t>(365 * y + y / 4 - y / 100 + y / 400);
}

int16_t dateToDayNumber(const char* text, double* dayNumber) {
  // Work on a copy of at most 8 characters, so a short text is never read past its end.
  char date[9] = {0};
  if (text)
    for (int k = 0; k < 8 && text[k] != '\0'; ++k) date[k] = text[k];
  double day = 0.0;
  int16_t result = 0;
  int16_t year = intFromText(date, 4);
  if (year == 0 && std::strcmp(date, "        ") == 0) {
    day = kBlankDateDay;
    result = -2;
  } else {
    int16_t d = dayOfYear(year, intFromText(date + 4, 2), intFromText(date + 6, 2));
    if (d < 1) return -1;
    day = double(daysBeforeYear(year)) + d + kDayNumberOfYearZero;
  }
  if (dayNumber) *dayNumber = day;
  return result;
}

void dayNumberToDate(int32_t dayNumber, char* text) {
  // Days from 1 March of year 0 in 400-year eras of 146,097 days, so that
  // the leap day falls at the end of each year counted.
  int64_t z = int64_t(dayNumber) - 1721426 + 306;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 0 || year > 9999) {
    std::memset(text, '*', 8);
    return;
  }
  formatInteger(int32_t(year), text, -4);
  formatInteger(int32_t(month), text + 4, -2);
  formatInteger(int32_t(day), text + 6, -2);
}

}  // namespace qbx
