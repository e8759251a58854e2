// Field access on the selected table: lookups by name and number, the field's
// characters in the current record buffer, and storing a text into a field.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "field/field.h"
#include "table/ascii.h"
#include "table/engine.h"

namespace qbx {

namespace {

constexpr int kNameCompare = 10;   // field names are compared on 10 characters

// fieldText's reply, valid until its next call: every caller copies or
// trims it before it reads another field, as it would the record buffer.
char gFieldText[kFieldTextMax + 1];

// The field descriptor of index i in the selected table, or nullptr.
FieldDesc* field(int16_t i) {
  TableEntry* t = selectedTable();
  if (!t || !t->fields || i < 0 || i >= t->fieldCount) return nullptr;
  return &t->fields[i];
}

// A number text wider than its field: its value written with the field's
// decimals, right-aligned, when that fits the width; else the field full of
// '*', the format's mark for a number too wide. Cutting the text instead
// would store another number (12345678901.5 as 1234567890).
void putWideNumber(uint8_t* data, size_t width, int16_t decimals, const char* text) {
  char formatted[512];
  // Most numbers are worked out on their digits; the double decides the rest.
  int n = fixedFromDigits(text, decimals, formatted);
  if (n < 0) {
    double value = parseNumber(text);
    if (std::isfinite(value) && decimals >= 0)
      n = std::snprintf(formatted, sizeof formatted, "%.*f", int(decimals), value);
  }
  if (n < 0 || size_t(n) > width) {
    std::memset(data, '*', width);
    return;
  }
  // A value that rounds to zero keeps no sign.
  const char* digits = formatted;
  if (*digits == '-' && std::strspn(digits + 1, "0.") == size_t(n - 1)) ++digits, --n;
  std::memset(data, ' ', width - size_t(n));
  std::memcpy(data + (width - size_t(n)), digits, size_t(n));
}

bool isTrueFlag(const char* text) {
  char c = text[0];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't';
}

}  // namespace

int16_t currentFieldCount() {
  TableEntry* t = selectedTable();
  return t ? t->fieldCount : int16_t(-1);
}

int16_t fieldIndexByNumber(int16_t n) {
  int16_t count = currentFieldCount();
  return (n >= 1 && n <= count) ? int16_t(n - 1) : int16_t(-1);
}

int16_t fieldIndexByName(const char* name) { return fieldIndexIn(selectedTable(), name); }

int16_t fieldIndexIn(const TableEntry* t, const char* name) {
  if (!name || !t || !t->fields) return -1;
  char wanted[kNameCompare + 1] = {0};
  for (int k = 0; k < kNameCompare && name[k] != '\0'; ++k)
    wanted[k] = asciiUpper(name[k]);
  int n = 0;
  while (n < kNameCompare && wanted[n] != '\0' && wanted[n] != ' ') ++n;
  if (n == 0) return -1;
  // Stored names are compared case-blind too: other programs (GDAL and the
  // shapefile writers) store them in lower case, and dBASE finds them so.
  for (int16_t i = 0; i < t->fieldCount; ++i) {
    const char* stored = t->fields[i].name;
    // The first letter turns most names away.
    if (asciiUpper(stored[0]) != wanted[0]) continue;
    int k = 1;
    while (k < n && asciiUpper(stored[k]) == wanted[k]) ++k;
    if (k < n) continue;
    if (n == kNameCompare || stored[n] == ' ' || stored[n] == '\0') return i;
  }
  return -1;
}

FieldDesc* fieldDescriptor(int16_t i) { return field(i); }

char fieldType(int16_t i) {
  FieldDesc* f = field(i);
  return f ? f->type : '\0';
}

int16_t fieldLength(int16_t i) {
  FieldDesc* f = field(i);
  return f ? f->length : int16_t(-1);
}

int16_t fieldDecimals(int16_t i) {
  FieldDesc* f = field(i);
  return f ? f->decimals : int16_t(-1);
}

uint8_t* fieldData(int16_t i) {
  FieldDesc* f = field(i);
  TableEntry* t = selectedTable();
  if (!f || !t->record) return nullptr;
  return t->record + f->offset;
}

char* fieldText(int16_t i) {
  uint8_t* data = fieldData(i);
  if (!data) return nullptr;
  int n = field(i)->length;
  if (n < 0) n = 0;
  if (n > kFieldTextMax) n = kFieldTextMax;
  std::memcpy(gFieldText, data, static_cast<size_t>(n));
  gFieldText[n] = '\0';
  return gFieldText;
}

double fieldNumber(int16_t i) {
  uint8_t* data = fieldData(i);
  return data ? numberFromText(reinterpret_cast<const char*>(data), field(i)->length) : -1.0;
}

void trimFieldText(char* text, char type) {
  if (!text) return;
  if (type == 'C') {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') --n;
    text[n] = '\0';
  } else if (type == 'N') {
    size_t lead = 0;
    while (text[lead] == ' ') ++lead;
    if (lead > 0) std::memmove(text, text + lead, std::strlen(text + lead) + 1);
  }
}

int16_t putFieldText(int16_t i, const char* text) {
  if (!text) return -4;
  uint8_t* data = fieldData(i);
  if (!data) return -4;
  const FieldDesc& f = *field(i);
  size_t length = f.length > 0 ? size_t(f.length) : 0;
  size_t n = strnlen(text, length);
  switch (f.type) {
    case 'C':
      std::memset(data, ' ', length);
      std::memcpy(data, text, n);
      return 0;
    case 'D': {
      std::memset(data, ' ', length);
      double day;
      if (strnlen(text, 9) != 8 || dateToDayNumber(text, &day) != 0) return -2;
      std::memcpy(data, text, length < 8 ? length : 8);
      return 0;
    }
    case 'L':
      if (length > 0) data[0] = isTrueFlag(text) ? 'T' : 'F';
      return 0;
    case 'N':
      if (text[n] != '\0') {
        putWideNumber(data, length, f.decimals, text);
        return length > 0 && data[0] == '*' ? -3 : 0;
      }
      // A text of the field's width is the script's own formatting; a
      // narrower one is right-aligned, as numbers are stored.
      std::memset(data, ' ', length - n);
      std::memcpy(data + (length - n), text, n);
      return (n > 0 && text[0] == '*') ? -3 : 0;
    default:
      return -5;
  }
}

void putFieldValue(int16_t i, char type, const char* text) {
  if (!text) return;
  switch (type) {
    case 'L':
      putFieldText(i, isTrueFlag(text) ? "T" : "F");
      break;
    case 'C':
    case 'D':
    case 'N':
      putFieldText(i, text);
      break;
    default:
      break;
  }
}

}  // namespace qbx
