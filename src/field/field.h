// Field descriptors and the text forms of field values, with the number, date
// and integer conversions the rest of the engine shares.
//
// Stored text of each field type (exactly `length` characters in the record):
//   C  left-aligned, blank-padded
//   N  right-aligned decimal, optional '-' before the first digit; all '*' on overflow
//   D  YYYYMMDD digits; blank date is 8 spaces
//   L  one character; the engine writes T or F
//   M  first memo block number, right-aligned; blank or 0 means no text
#pragma once
#include <cstdint>

namespace qbx {

struct TableEntry;

// How the bytes of a field are read when its letter is not one dBASE III
// defines, settled at open by the letter (and, for a letter with two
// meanings, the table's version byte). Zero, the letter's own dBASE III
// reading, is what every table the engine writes holds.
enum FieldForm : uint8_t {
  kFormLetter = 0,   // C N D L M as dBASE III reads them
  kFormNumberText,   // F: a number as decimal text, as N
  kFormVarText,      // V: characters; the length bit says the last byte holds the length
  kFormInteger,      // I +: 32-bit signed, least significant byte first
  kFormDouble,       // B (Visual FoxPro) O: IEEE double, least significant byte first
  kFormCurrency,     // Y: 64-bit signed count of ten-thousandths, least significant byte first
  kFormDateTime,     // T @: Julian day, then milliseconds since midnight, 32 bits each
  kFormBinary,       // Q: bytes (with a length bit, as V)
  kFormMemoText,     // M of another dialect: a memo text, block number as digits or 4 bytes
  kFormMemoBinary,   // G P W, B (dBASE): memo bytes, block number as digits or 4 bytes
  kFormSystem,       // 0 (_NullFlags): the null and length bits of the record
  // dBASE 7 keeps its binary numbers in an order that sorts as bytes: most
  // significant byte first, the sign bit of an integer flipped, a positive
  // double's sign bit set and a negative double's bits all inverted.
  kFormInteger7,     // I + of dBASE 7
  kFormDouble7,      // O of dBASE 7
  kFormTimestamp7,   // @ of dBASE 7: a double of milliseconds, day 1 being 1 January of year 1
};

struct FieldDesc {
  char name[11];     // up to 10 characters, NUL-padded; byte 10 always NUL
  char type;         // C N D L M (other letters in tables of other dialects)
  int16_t length;    // characters in the record
  int16_t decimals;  // N only
  int16_t offset;    // first character in the record buffer (0 is the deletion flag)
  uint8_t form;      // FieldForm
  uint16_t nullBit;  // 1 + the bit of the null flags that marks the value null; 0 none
  uint16_t varBit;   // 1 + the bit that says the last byte holds the length; 0 none
};

// True for a field whose value lives in the memo file.
inline bool isMemoForm(const FieldDesc& f) {
  return f.form == kFormMemoText || f.form == kFormMemoBinary || (f.form == kFormLetter && f.type == 'M');
}
// True for a field whose value is a number in expressions and sums.
inline bool isNumberForm(const FieldDesc& f) {
  return (f.form == kFormLetter && f.type == 'N') || f.form == kFormNumberText || f.form == kFormInteger ||
         f.form == kFormDouble || f.form == kFormCurrency || f.form == kFormInteger7 || f.form == kFormDouble7;
}

constexpr double kBlankDateDay = 1.0e100;  // day number of the blank date
constexpr int kFieldTextMax = 256;         // most characters fieldText gives

// Field access on the selected table (index from 0; bad index: no table, or out of range).
int16_t currentFieldCount();                        // -1 with no table
int16_t fieldIndexByNumber(int16_t n);              // n - 1, or -1
int16_t fieldIndexByName(const char* name);         // -1 when none
int16_t fieldIndexIn(const TableEntry* t, const char* name);  // the same in table t (may be null)
FieldDesc* fieldDescriptor(int16_t i);              // nullptr for a bad index
char fieldType(int16_t i);                          // 0 for a bad index
int16_t fieldLength(int16_t i);                     // -1 for a bad index
int16_t fieldDecimals(int16_t i);                   // -1 for a bad index
uint8_t* fieldData(int16_t i);                      // record + offset; nullptr for a bad index
char* fieldText(int16_t i);                         // engine buffer (257 bytes); nullptr for a bad index
double fieldNumber(int16_t i);                      // -1.0 for a bad index
void trimFieldText(char* text, char type);          // C: trailing blanks off; N: leading blanks off
int16_t putFieldText(int16_t i, const char* text);  // 0, -2 bad date, -3 overflow mark, -4 no text, -5 not storable
void putFieldValue(int16_t i, char type, const char* text);

// Conversions.
double parseNumber(const char* text);
double numberFromText(const char* chars, int16_t count);  // at most 49 characters read
double numberFromField(const uint8_t* bytes, int32_t length);  // parseNumber of the bytes (at most 256) as a text
// numberFromField to the bit, quicker for a number laid out as the engine writes
// it: right-aligned, '.' and `decimals` digits at the end.
double numberFromAlignedField(const uint8_t* bytes, int32_t length, int32_t decimals);
// What "%.*f" with `decimals` places writes for parseNumber(text), worked out
// on the text's digits: its length, the text in `out` (at most 18 characters
// and a NUL), or -1 when the digits alone cannot tell (more than 15 of them
// with the places, or a dropped part of exactly one half, which the double
// rounds either way): then only the double can say.
int fixedFromDigits(const char* text, int decimals, char* out);
int16_t intFromText(const char* chars, int16_t count);    // at most 127 characters read
int32_t longFromText(const char* chars, int16_t count);
void formatInteger(int32_t value, char* dest, int16_t width);  // exactly |width| characters, no NUL
const char* formatNumber(double value, int16_t width, int16_t decimals);  // engine buffer (129 bytes)
int16_t dayOfYear(int32_t year, int32_t month, int32_t day);   // 1..366, -1 invalid
int32_t daysBeforeYear(int32_t year);
int16_t dateToDayNumber(const char* text, double* dayNumber);  // 0; -2 blank (1.0e100); -1 invalid
void dayNumberToDate(int32_t dayNumber, char* text);           // 8 digits YYYYMMDD, no NUL

}  // namespace qbx
