// The text forms of the values of fields whose letters dBASE III does not
// define (tables of other dialects), shared by the data commands and the
// expression evaluator:
//   integers (I +)            decimal
//   doubles (B O)             the shortest text that reads back to the same double
//   currency (Y)              decimal with 4 decimals
//   date-times (T @)          YYYYMMDDhhmmss; empty when the day is 0
//   varying characters (V)    the characters the length bit gives
//   bytes (Q, _NullFlags)     base64
//   a null value (Visual FoxPro's null flags)  empty
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qbx {

struct FieldDesc;
struct TableEntry;

// Base64 of `count` bytes into out (NUL-terminated, cut to outSize - 1
// characters at a whole group); the characters written.
size_t base64Encode(const uint8_t* bytes, size_t count, char* out, size_t outSize);

// True when the null flags of `record` mark field f's value null.
bool isNullValue(const TableEntry& t, const uint8_t* record, const FieldDesc& f);

// The value of field f in `record` in its text form (above); false when it
// is null (out is then empty). For letters dBASE III defines, the trimmed
// text commands 26 and 28 give.
bool valueText(const TableEntry& t, const uint8_t* record, const FieldDesc& f, std::string& out);

// The value of a field of a number form (isNumberForm); 0 when null.
double numberValue(const TableEntry& t, const uint8_t* record, const FieldDesc& f);

}  // namespace qbx
