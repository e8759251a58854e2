// The expression evaluator: a recursive walk over the prefix code that builds
// every value in place in the work area.
//
// Values in the work area:
//   C  the characters, no terminator (0 or more)
//   N  8-byte double
//   D  8 characters YYYYMMDD
//   L  16-bit integer, 1 true, 0 false
// A node writes its value at its destination. A binary node puts its right
// operand there and its left operand directly after, then writes the result
// over the right operand's place. Function arguments follow each other from
// the destination, last argument first. Every write is checked against the
// room left up to the end of the work area.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "command/errors.h"
#include "expr/expr.h"
#include "field/field.h"
#include "field/text_forms.h"
#include "table/ascii.h"
#include "table/engine.h"
#include "table/records.h"

namespace qbx {

namespace {

// Covers the results of call() that have no room check of their own: numbers, dates and times take
// 8 bytes each. A longer result, as from STR, has to be checked separately.
constexpr int kFunctionRoom = 10;  // a function node's least room at its destination
constexpr int kMaxArguments = 3;   // arguments a function can use; later ones are overwritten
// Must not exceed the 128 characters formatNumber can fill, because the STR branch copies exactly
// this many bytes from the formatter's buffer.
constexpr int kStrWidthMax = 128;
constexpr int kStrDecimalsMax = 16;

// What the value in the work area is, as the last evaluation left it; it
// describes the engine's one work area, so there is one of it too.
int16_t gResultType = -1;
int32_t gResultLength = 0;

// Describes bytes that stay in the work area; it holds no copy. Once something is written over
// pos, the descriptor is stale, so operands are read before a result is stored.
struct Value {
  int pos = 0;       // offset in the work area
  int32_t len = 0;
  char type = 0;     // 0: absent argument
};

// Converts an already truncated count in double to [lo, hi]; NaN gives lo.
int clampCount(double v, int lo, int hi) {
  // The range tests come before the cast because converting a NaN or an out-of-range double to int
  // is undefined. With limits 1 and 5, 2.9 gives 2, 0.4 gives 1 and 80 gives 5.
  v = std::trunc(v);
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return static_cast<int>(v);
}

class Evaluator {
 public:
  Evaluator(const uint8_t* code, const EvalRecord& on) : pc_(code), wa_(engine.workArea), on_(on) {}
  bool node(int dest, Value* out);

 private:
  // Returns false so that a caller can set the error and leave in one statement.
  bool fail(int16_t code) {
    setError(code);
    return false;
  }
  int room(int pos) const { return kWorkAreaSize - pos; }
  bool fits(int pos, int32_t len) { return len <= room(pos) ? true : fail(kErrWorkAreaFull); }

  // Values follow strings of arbitrary length, so a double may start at an unaligned offset;
  // memcpy reads it where a pointer cast could not.
  double number(const Value& v) const {
    double d;
    std::memcpy(&d, wa_ + v.pos, 8);
    return d;
  }
  bool logical(const Value& v) const {
    int16_t b;
    std::memcpy(&b, wa_ + v.pos, 2);
    return b != 0;
  }
  // Makes no room check. The caller must already have secured 8 bytes, by fits(), by
  // kFunctionRoom, or because a numeric operand lies at dest.
  void putNumber(int dest, double d, Value* out) {
    std::memcpy(wa_ + dest, &d, 8);
    *out = {dest, 8, 'N'};
  }
  bool putLogical(int dest, bool b, Value* out) {
    // Operands may be shorter than the 2-byte result.
    if (!fits(dest, 2)) return false;
    int16_t v = b ? 1 : 0;
    std::memcpy(wa_ + dest, &v, 2);
    *out = {dest, 2, 'L'};
    return true;
  }
  // Source and destination may overlap, as when SUBSTR moves part of its text down to dest, hence
  // memmove. The room is the caller's concern.
  void putChars(int dest, const Value& from, int32_t offset, int32_t len, char type, Value* out) {
    std::memmove(wa_ + dest, wa_ + from.pos + offset, static_cast<size_t>(len));
    *out = {dest, len, type};
  }

  bool field(int dest, Value* out);
  bool foreignField(const TableEntry& t, const FieldDesc& f, int dest, Value* out);
  bool binary(uint8_t op, int dest, Value* out);
  bool arithmetic(uint8_t op, const Value& right, const Value& left, int dest, Value* out);
  bool compare(uint8_t op, const Value& right, const Value& left, int dest, Value* out);
  bool function(uint8_t code, int dest, Value* out);
  bool call(uint8_t code, const Value* args, int count, int dest, Value* out);

  const uint8_t* pc_;
  uint8_t* wa_;
  const EvalRecord& on_;
};

// On success pc_ stands just past the whole node and *out describes the value at dest. On failure
// pc_ is left inside the node, and the walk cannot be resumed.
bool Evaluator::node(int dest, Value* out) {
  uint8_t code = *pc_++;
  switch (code) {
    // A logical constant is the character T or F of type C, the same form field() gives a logical
    // field, so the two can be compared. AND, OR, NOT and IIF conditions need type L, which
    // comparisons produce.
    case opTrue:
    case opFalse:
      if (!fits(dest, 1)) return false;
      wa_[dest] = code == opTrue ? 'T' : 'F';
      *out = {dest, 1, 'C'};
      return true;
    // The length is one byte, so a string constant has at most 255 characters.
    case opString: {
      int n = *pc_++;
      if (!fits(dest, n)) return false;
      std::memcpy(wa_ + dest, pc_, static_cast<size_t>(n));
      pc_ += n;
      *out = {dest, n, 'C'};
      return true;
    }
    case opNumber: {
      if (!fits(dest, 8)) return false;
      std::memcpy(wa_ + dest, pc_, 8);
      pc_ += 8;
      *out = {dest, 8, 'N'};
      return true;
    }
    case opField:
      return field(dest, out);
    case opNot: {
      Value operand;
      if (!node(dest, &operand)) return false;
      if (operand.type != 'L') return fail(kErrTypeMismatch);
      return putLogical(dest, !logical(operand), out);
    }
    default:
      // Relies on the enum's numbering: the binary operators and the functions each form an
      // unbroken range. opNot lies inside the first range and must keep its own case above.
      if (code >= opAdd && code <= opContains) return binary(code, dest, out);
      if (code >= fnDate && code <= fnDtos) return function(code, dest, out);
      return false;  // not a node code: no error code of its own
  }
}

bool Evaluator::field(int dest, Value* out) {
  int32_t index;
  std::memcpy(&index, pc_, 4);
  pc_ += 4;
  const TableEntry* t = on_.table;
  if (!t || !t->fields || !on_.record || index < 0 || index >= t->fieldCount) return fail(kErrNoField);
  const FieldDesc& f = t->fields[index];
  const uint8_t* data = on_.record + f.offset;
  int32_t length = std::max<int32_t>(f.length, 0);
  if (f.form != kFormLetter) return foreignField(*t, f, dest, out);
  switch (f.type) {
    case 'N': {
      if (!fits(dest, 8)) return false;
      putNumber(dest, numberFromText(reinterpret_cast<const char*>(data), f.length), out);
      return true;
    }
    case 'D': {
      // A date value is always 8 characters, whatever the descriptor says.
      if (!fits(dest, 8)) return false;
      int32_t n = std::min<int32_t>(length, 8);
      std::memcpy(wa_ + dest, data, static_cast<size_t>(n));
      std::memset(wa_ + dest + n, ' ', static_cast<size_t>(8 - n));
      *out = {dest, 8, 'D'};
      return true;
    }
    case 'C':
      if (!fits(dest, length)) return false;
      std::memcpy(wa_ + dest, data, static_cast<size_t>(length));
      *out = {dest, length, 'C'};
      return true;
    case 'L': {
      if (!fits(dest, 1)) return false;
      char c = length > 0 ? static_cast<char>(data[0]) : ' ';
      if (c == 'y' || c == 'Y' || c == 't' || c == 'T') c = 'T';
      else if (c == 'n' || c == 'N' || c == 'f' || c == 'F') c = 'F';
      wa_[dest] = static_cast<uint8_t>(c);
      *out = {dest, 1, 'C'};
      return true;
    }
    default:
      return fail(kErrUnknownOperand);
  }
}

// A field of another dialect's type: numbers are numbers, characters and
// date-times are texts in their text form; bytes and memos are no operand.
bool Evaluator::foreignField(const TableEntry& t, const FieldDesc& f, int dest, Value* out) {
  if (isNumberForm(f)) {
    if (!fits(dest, 8)) return false;
    putNumber(dest, numberValue(t, on_.record, f), out);
    return true;
  }
  bool dateTime = f.form == kFormDateTime || f.form == kFormTimestamp7;
  if (f.form != kFormVarText && !dateTime) return fail(kErrUnknownOperand);
  std::string text;
  valueText(t, on_.record, f, text);
  // A varying field compares as its whole width, padded as a character field.
  int32_t length = dateTime ? 14 : std::max<int32_t>(f.length, 0);
  if (!fits(dest, length)) return false;
  size_t n = std::min<size_t>(text.size(), size_t(length));
  std::memcpy(wa_ + dest, text.data(), n);
  std::memset(wa_ + dest + n, ' ', size_t(length) - n);
  *out = {dest, length, 'C'};
  return true;
}

bool Evaluator::binary(uint8_t op, int dest, Value* out) {
  Value right, left;
  if (!node(dest, &right)) return false;
  // For 5 - 3 the 3 takes bytes 0 to 7 from dest and the 5 takes bytes 8 to 15. The left operand's
  // place depends on right.len, so the right one must be evaluated first.
  if (!node(dest + right.len, &left)) return false;
  switch (op) {
    case opAdd: case opSubtract: case opMultiply: case opDivide: case opPower:
      return arithmetic(op, right, left, dest, out);
    case opAnd:
    case opOr:
      if (left.type != 'L' || right.type != 'L') return fail(kErrTypeMismatch);
      // There is no short circuit across operands: both were evaluated above, and an error in
      // either has already failed the expression. The flags are read before putLogical overwrites
      // them.
      return putLogical(dest, op == opAnd ? (logical(left) && logical(right)) : (logical(left) || logical(right)),
                        out);
    case opContains: {
      if (left.type != 'C' || right.type != 'C') return fail(kErrTypeMismatch);
      bool found = false;
      // Looks for the left text inside the right one. An empty left text is found at once, even in
      // an empty right one; a left text longer than the right is never found.
      for (int32_t k = 0; !found && k + left.len <= right.len; ++k)
        found = std::memcmp(wa_ + right.pos + k, wa_ + left.pos, static_cast<size_t>(left.len)) == 0;
      return putLogical(dest, found, out);
    }
    default:
      return compare(op, right, left, dest, out);
  }
}

bool Evaluator::arithmetic(uint8_t op, const Value& right, const Value& left, int dest, Value* out) {
  if (left.type != right.type) return fail(kErrTypeMismatch);
  if (left.type == 'N') {
    double l = number(left), r = number(right), v = 0;
    switch (op) {
      case opAdd: v = l + r; break;
      case opSubtract: v = l - r; break;
      case opMultiply: v = l * r; break;
      // Division by zero yields 0 instead of an error or infinity.
      case opDivide: v = r == 0.0 ? 0.0 : l / r; break;
      default: v = std::pow(l, r); break;
    }
    putNumber(dest, v, out);
    return true;
  }
  if (left.type != 'C' || (op != opAdd && op != opSubtract)) return fail(kErrTypeMismatch);
  // Join in place: the right operand lies first, so rotate the left one in front.
  uint8_t* base = wa_ + dest;
  // With right "cd" and left "ab" the area holds "cdab" and becomes "abcd". No room check is
  // needed, since both operands already occupy these bytes.
  std::rotate(base, base + right.len, base + right.len + left.len);
  // Subtraction moves the left operand's trailing blanks to the end, keeping the total length: "ab
  // " - "cd" is first "ab  cd", then "abcd  ".
  if (op == opSubtract) {
    int32_t blanks = 0;
    while (blanks < left.len && base[left.len - 1 - blanks] == ' ') ++blanks;
    std::rotate(base + left.len - blanks, base + left.len, base + left.len + right.len);
  }
  *out = {dest, left.len + right.len, 'C'};
  return true;
}

bool Evaluator::compare(uint8_t op, const Value& right, const Value& left, int dest, Value* out) {
  if (left.type != right.type || left.type == 'L') return fail(kErrTypeMismatch);
  bool result;
  if (left.type == 'N') {
    double l = number(left), r = number(right);
    switch (op) {
      case opGreaterEqual: result = l >= r; break;
      case opLessEqual: result = l <= r; break;
      case opGreater: result = l > r; break;
      case opLess: result = l < r; break;
      case opEqual: result = l == r; break;
      default: result = l != r; break;
    }
  } else {
    // Comparison stops at the shorter text, so "SMITH" equals "SM", and an empty text equals every
    // text. Dates take this path too; as YYYYMMDD their byte order is their calendar order.
    size_t n = static_cast<size_t>(std::min(left.len, right.len));
    int r = std::memcmp(wa_ + left.pos, wa_ + right.pos, n);
    switch (op) {
      case opGreaterEqual: result = r >= 0; break;
      case opLessEqual: result = r <= 0; break;
      case opGreater: result = r > 0; break;
      case opLess: result = r < 0; break;
      case opEqual: result = r == 0; break;
      default: result = r != 0; break;
    }
  }
  return putLogical(dest, result, out);
}

bool Evaluator::function(uint8_t code, int dest, Value* out) {
  int count = *pc_++;
  // Checked before the arguments are evaluated, so near the end of the work area even a function
  // with a one-byte result fails.
  if (!fits(dest, kFunctionRoom)) return false;
  // The code holds the last argument first. Of k arguments, the first three
  // are laid out from the destination (argument min(k,3) first); later ones
  // are evaluated at the destination and overwritten.
  Value args[kMaxArguments];
  int used = std::min(count, kMaxArguments);
  int pos = dest;
  // For three arguments the third lies at dest, the second after it and the first last. With four,
  // the fourth is evaluated at dest just to move pc_ past it, and the third then replaces it; an
  // error in it still fails the call.
  for (int j = count; j >= 1; --j) {
    Value v;
    if (!node(j > used ? dest : pos, &v)) return false;
    if (j <= used) {
      args[j - 1] = v;
      pos += v.len;
    }
  }
  return call(code, args, count, dest, out);
}

// Branches must take what they need from a, b and c before writing at dest, where the last used
// argument lies. An argument that was not given has type 0, which lets a branch tell it from a
// wrong type.
bool Evaluator::call(uint8_t code, const Value* args, int count, int dest, Value* out) {
  const Value absent;
  const Value& a = count >= 1 ? args[0] : absent;
  const Value& b = count >= 2 ? args[1] : absent;
  const Value& c = count >= 3 ? args[2] : absent;
  const TableEntry* table = on_.table;
  switch (code) {
    case fnDate:
    case fnTime: {
      std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      char* d = reinterpret_cast<char*>(wa_ + dest);
      if (code == fnDate) {
        // A negative width makes formatInteger keep leading zeros, so March gives "03". It adds no
        // terminator, and the pieces join directly.
        formatInteger(local.tm_year + 1900, d, -4);
        formatInteger(local.tm_mon + 1, d + 4, -2);
        formatInteger(local.tm_mday, d + 6, -2);
        *out = {dest, 8, 'D'};
      } else {
        formatInteger(local.tm_hour, d, -2);
        d[2] = ':';
        formatInteger(local.tm_min, d + 3, -2);
        d[5] = ':';
        formatInteger(local.tm_sec, d + 6, -2);
        *out = {dest, 8, 'C'};
      }
      return true;
    }
    // Both functions give the characters YYYYMMDD unchanged; just the type turns from D to C.
    case fnDtoc:
    case fnDtos:
      if (a.type != 'D') return fail(kErrTypeMismatch);
      putChars(dest, a, 0, 8, 'C', out);
      return true;
    case fnCtod: {
      if (a.type != 'C') return fail(kErrTypeMismatch);
      // A text shorter than a date is blank-padded to 8 characters.
      int32_t n = std::min<int32_t>(a.len, 8);
      // The characters become the date as they stand, in the order YYYYMMDD, without a calendar
      // check.
      putChars(dest, a, 0, n, 'D', out);
      std::memset(wa_ + dest + n, ' ', static_cast<size_t>(8 - n));
      out->len = 8;
      return true;
    }
    case fnRecno:
      if (!table) return fail(kErrNoTable);
      // The number comes from the EvalRecord and not from the table, so a record read in bulk
      // reports its own number.
      putNumber(dest, double(on_.recordNumber), out);
      return true;
    case fnReccount: {
      if (!table) return fail(kErrNoTable);
      int32_t n = recordCountOf(*table);
      if (n < 0) return false;
      putNumber(dest, double(n), out);
      return true;
    }
    case fnDeleted:
    case fnDel: {
      if (!table || !on_.record) return fail(kErrNoTable);
      uint8_t flag = on_.record[0];
      if (code == fnDeleted) return putLogical(dest, flag == '*', out);
      wa_[dest] = flag;
      *out = {dest, 1, 'C'};
      return true;
    }
    case fnStr: {
      if (a.type != 'N' || (b.type && b.type != 'N') || (c.type && c.type != 'N')) return fail(kErrTypeMismatch);
      // Width and decimals are clamped as doubles to what the formatter can use.
      double w = b.type ? number(b) : 10.0;
      double d = c.type ? number(c) : 2.0;
      // The sign of the width is kept here, but the result has its absolute value as length. A NaN
      // width gives an empty text.
      int width = std::isnan(w) ? 0 : (w < 0 ? -clampCount(-w, 0, kStrWidthMax) : clampCount(w, 0, kStrWidthMax));
      int decimals = std::isnan(d) ? 0 : (d < 0 ? 0 : clampCount(d, 0, kStrDecimalsMax));
      int n = width < 0 ? -width : width;
      // A width of up to 128 goes beyond the room function() has checked.
      if (!fits(dest, n)) return false;
      // STR(3.14159) uses width 10 and 2 decimals: the digits are cut, not rounded, to "3.14" and
      // get six blanks in front. A number too wide comes back as asterisks, so n characters are
      // there in either case.
      const char* text = formatNumber(number(a), static_cast<int16_t>(width), static_cast<int16_t>(decimals));
      std::memcpy(wa_ + dest, text, static_cast<size_t>(n));
      *out = {dest, n, 'C'};
      return true;
    }
    case fnVal: {
      if (a.type != 'C') return fail(kErrTypeMismatch);
      // parseNumber needs a terminated text, and values in the work area have none. The buffer can
      // hold a value that fills the whole area.
      char text[kWorkAreaSize + 1];
      std::memcpy(text, wa_ + a.pos, static_cast<size_t>(a.len));
      text[a.len] = '\0';
      putNumber(dest, parseNumber(text), out);
      return true;
    }
    case fnSubstr: {
      if (a.type != 'C' || b.type != 'N' || c.type != 'N') return fail(kErrTypeMismatch);
      // Handled first because the clamp below would otherwise get the range 1 to 0.
      if (a.len == 0) {
        *out = {dest, 0, 'C'};
        return true;
      }
      // With "abcdef", start 3 and count 10 give "cdef". A start below 1 counts as 1, and one past
      // the end as the last character, so start 9 gives at most "f".
      int start = clampCount(number(b), 1, a.len);
      int n = clampCount(number(c), 0, a.len - start + 1);
      putChars(dest, a, start - 1, n, 'C', out);
      return true;
    }
    case fnIif: {
      if (a.type != 'L' || !b.type || !c.type || b.type != c.type) return fail(kErrTypeMismatch);
      // Both alternatives have been evaluated by now, so an error in the one not chosen has
      // already failed the call. The condition is read before the move, which may overwrite it.
      const Value& chosen = logical(a) ? b : c;
      putChars(dest, chosen, 0, chosen.len, b.type, out);
      return true;
    }
    case fnUpper: {
      if (a.type != 'C') return fail(kErrTypeMismatch);
      putChars(dest, a, 0, a.len, 'C', out);
      for (int32_t k = 0; k < a.len; ++k)
        wa_[dest + k] = static_cast<uint8_t>(asciiUpper(char(wa_[dest + k])));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// Borrows the table's buffer and takes the record number as it is now; after the table moves, a
// new EvalRecord is needed.
EvalRecord currentRecordOf(const TableEntry& t) { return EvalRecord{&t, t.record, t.recordNumber}; }

int16_t expressionTable(const uint8_t* block) {
  double recorded;
  std::memcpy(&recorded, block + 1, 8);
  // The range test precedes the cast, so a value outside int16_t, or a NaN, gives -2 instead of an
  // undefined conversion.
  if (recorded > -2.0 && recorded < 32768.0) return static_cast<int16_t>(recorded);
  return -2;
}

uint8_t* evaluateExpression(const uint8_t* block, const EvalRecord& on) {
  // Cleared first, so every failure below leaves type -1 and length 0.
  gResultType = -1;
  gResultLength = 0;
  if (!block) {
    setError(kErrNoExpression);
    return nullptr;
  }
  if (!engine.workArea) {
    setError(kErrInternal);
    return nullptr;
  }
  // Skips the 11 header bytes and the source text with its NUL: for the source "A=1", block[10] is
  // 4 and the code starts at offset 15.
  const uint8_t* code = block + 11 + block[10];
  Evaluator e(code, on);
  Value v;
  if (!e.node(0, &v)) return nullptr;
  gResultType = v.type;
  gResultLength = v.len;
  // A value that fills the work area exactly gets no NUL, so callers should go by resultLength().
  // The returned pointer is the shared work area, and the next evaluation overwrites it.
  if (v.len < kWorkAreaSize) engine.workArea[v.len] = 0;
  return engine.workArea;
}

uint8_t* evaluateExpression(const uint8_t* block) {
  // Passed on so that the other overload sets the error and clears the result; expressionTable
  // below must not see a null block.
  if (!block || !engine.workArea) return evaluateExpression(block, EvalRecord{});
  // Fields are read in the table the expression was compiled for; a slot that
  // holds no open table any more is not read.
  int16_t slot = expressionTable(block);
  // Tested before tableAt is used. Slot -1 is let through because an expression compiled without a
  // table can still be evaluated as long as it needs no record.
  if (slot != -1 && !isOpenTable(slot)) {
    gResultType = -1;
    gResultLength = 0;
    setError(kErrNoTable);
    return nullptr;
  }
  if (slot < 0) return evaluateExpression(block, EvalRecord{nullptr, nullptr, 0});
  return evaluateExpression(block, currentRecordOf(tableAt(slot)));
}

int16_t resultType() { return gResultType; }
int32_t resultLength() { return gResultLength; }

}  // namespace qbx
