// The expression compiler: one pass that scans the text and, by operator
// precedence, emits prefix code into the work area.
//
// Work area during compilation:
//   0 .. 63      operator stack, one byte per entry, growing down from 64
//   64 .. 2999   code, written downward from the end; each item goes in front
//                of the one written before it
// Emitting operands and operators in postfix order (left operand first) while
// writing downward leaves prefix code with the right operand first.
//
// Items as they read forward:
//   0 / 1                      .T. / .F.
//   2, n, n characters         string constant
//   3, 8-byte double           number constant
//   4 .. 18                    operators (right operand, then left)
//   19 .. 32, k, k arguments   functions (last argument first)
//   81, 4-byte field index     field of the block's table
#include <cmath>
#include <cstring>

#include "command/errors.h"
#include "expr/expr.h"
#include "field/field.h"
#include "table/ascii.h"
#include "table/engine.h"
#include "table/table_file.h"

namespace qbx {

namespace {

constexpr int kStackTop = 64;        // first byte of the code region; stack grows down from here
constexpr uint8_t kMarkOpen = 253;   // '(' or an open argument list
constexpr uint8_t kMarkEnd = 254;    // what an empty stack reads as
constexpr int kMaxNesting = 128;     // parentheses, argument lists and .NOT. together
constexpr int kMaxNumberRun = 129;   // characters of one numeric constant
constexpr int kMaxLiteral = 255;     // characters of a string constant, and of the source text
constexpr int kFieldNameMax = 10;

struct FunctionName {
  const char* name;
  OpCode code;
};
constexpr FunctionName kFunctions[] = {
    {"DATE", fnDate},         {"DTOC", fnDtoc}, {"CTOD", fnCtod},       {"RECNO", fnRecno},
    {"RECCOUNT", fnReccount}, {"TIME", fnTime}, {"STR", fnStr},         {"VAL", fnVal},
    {"SUBSTR", fnSubstr},     {"IIF", fnIif},   {"DELETED", fnDeleted}, {"DEL", fnDel},
    {"UPPER", fnUpper},       {"DTOS", fnDtos},
};

// What the operator scanner met.
constexpr int kScanEnd = -2;  // end of text, ')' or ',' (not consumed)

bool isBlank(char c) { return c >= 1 && c <= 32; }
bool isIdentChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\\' ||
         c == '.' || c == '_';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int precedence(uint8_t op) {
  switch (op) {
    case opPower: return 9;
    case opMultiply: case opDivide: return 8;
    case opAdd: case opSubtract: return 7;
    case opGreaterEqual: case opLessEqual: case opGreater: case opLess:
    case opEqual: case opNotEqual: case opContains: return 6;
    case opNot: return 5;
    case opAnd: return 4;
    case opOr: return 3;
    case kMarkOpen: return 2;
    default: return 0;  // kMarkEnd
  }
}

// True when `p` starts with `word` ignoring case.
bool startsWithWord(const char* p, const char* word) {
  for (; *word; ++p, ++word)
    if (asciiUpper(*p) != *word) return false;
  return true;
}

const TableEntry* tableOfSlot(int16_t slot) {
  return engine.tableList && engine.tableList->valid(slot) ? &tableAt(slot) : nullptr;
}

class Compiler {
 public:
  Compiler(const char* text, int16_t tableSlot)
      : p_(text), wa_(engine.workArea), tableSlot_(tableSlot), table_(tableOfSlot(tableSlot)) {}

  bool parseExpression();
  bool stackEmpty() const { return sp_ == kStackTop; }
  bool emitHeader(const char* text);
  int codeStart() const { return wp_; }

 private:
  bool fail(int16_t code) {
    setError(code);
    return false;
  }
  void skipBlanks() {
    while (isBlank(*p_)) ++p_;
  }

  uint8_t top() const { return stackEmpty() ? kMarkEnd : wa_[sp_]; }
  bool push(uint8_t op) {
    if (sp_ == 0) return fail(kErrWorkAreaFull);
    wa_[--sp_] = op;
    return true;
  }
  void pop() {
    if (!stackEmpty()) ++sp_;
  }

  // Writes `count` bytes in front of the code written so far.
  bool emit(const void* bytes, int count) {
    if (wp_ - kStackTop < count) return fail(kErrWorkAreaFull);
    wp_ -= count;
    std::memcpy(wa_ + wp_, bytes, static_cast<size_t>(count));
    return true;
  }
  bool emitByte(uint8_t b) { return emit(&b, 1); }
  bool emitNumber(double value) { return emit(&value, 8) && emitByte(opNumber); }
  bool emitString(const char* chars, int count) {
    if (count >= 256) return fail(kErrWorkAreaFull);
    return emit(chars, count) && emitByte(static_cast<uint8_t>(count)) && emitByte(opString);
  }
  bool popAndEmit() {
    uint8_t op = top();
    pop();
    return emitByte(op);
  }

  int scanOperator();
  bool scanOperand();
  bool scanOperandRules();
  bool scanField(const char* nameStart, const char* nameEnd, bool* found);
  bool scanNumber();
  bool scanString();
  bool functionCall(const char* nameStart, const char* nameEnd);

  const char* p_;
  uint8_t* wa_;
  int16_t tableSlot_;        // recorded in the block
  const TableEntry* table_;  // where unqualified field names are looked up
  int sp_ = kStackTop;
  int wp_ = kWorkAreaSize;
  int depth_ = 0;
};

bool Compiler::parseExpression() {
  if (!scanOperand()) return false;
  for (;;) {
    int op = scanOperator();
    if (op < 0 && op != kScanEnd) return false;
    if (op == kScanEnd) {
      while (!stackEmpty() && top() != kMarkOpen)
        if (!popAndEmit()) return false;
      return true;
    }
    // .NOT. joins only the operand after it; between two operands it has no
    // code the evaluator could run, so it is no operator there.
    if (op == opNot) return fail(kErrUnknownOperator);
    while (precedence(top()) >= precedence(static_cast<uint8_t>(op)))
      if (!popAndEmit()) return false;
    if (!push(static_cast<uint8_t>(op))) return false;
    if (!scanOperand()) return false;
  }
}

int Compiler::scanOperator() {
  skipBlanks();
  char c = *p_;
  auto take = [&](int n, int op) {
    p_ += n;
    return op;
  };
  switch (c) {
    case '\0': case ')': case ',': return kScanEnd;
    case '+': return take(1, opAdd);
    case '-': return take(1, opSubtract);
    case '*': return p_[1] == '*' ? take(2, opPower) : take(1, opMultiply);
    case '/': return take(1, opDivide);
    case '^': return take(1, opPower);
    case '#': return take(1, opNotEqual);
    case '$': return take(1, opContains);
    case '=': return take(1, opEqual);
    case '<':
      if (p_[1] == '=') return take(2, opLessEqual);
      if (p_[1] == '>') return take(2, opNotEqual);
      return take(1, opLess);
    case '>': return p_[1] == '=' ? take(2, opGreaterEqual) : take(1, opGreater);
    case '.':
      if (startsWithWord(p_, ".AND.")) return take(5, opAnd);
      if (startsWithWord(p_, ".OR.")) return take(4, opOr);
      if (startsWithWord(p_, ".NOT.")) return take(5, opNot);
      break;
    default: break;
  }
  fail(kErrUnknownOperator);
  return -1;
}

bool Compiler::scanOperand() {
  // Every nesting passes through here; the bound keeps the native stack small
  // whatever the text.
  if (++depth_ > kMaxNesting) return fail(kErrWorkAreaFull);
  bool ok = scanOperandRules();
  --depth_;
  return ok;
}

bool Compiler::scanOperandRules() {
  skipBlanks();
  if (*p_ == '(') {
    ++p_;
    if (!push(kMarkOpen) || !parseExpression()) return false;
    skipBlanks();
    if (*p_ != ')') return fail(kErrMissingParen);
    ++p_;
    pop();
    return true;
  }
  if (*p_ == '.') {
    if (startsWithWord(p_, ".TRUE.")) return p_ += 6, emitByte(opTrue);
    if (startsWithWord(p_, ".FALSE.")) return p_ += 7, emitByte(opFalse);
    if (startsWithWord(p_, ".T.")) return p_ += 3, emitByte(opTrue);
    if (startsWithWord(p_, ".F.")) return p_ += 3, emitByte(opFalse);
    if (startsWithWord(p_, ".NOT.")) {
      p_ += 5;
      return scanOperand() && emitByte(opNot);
    }
  }
  if (isIdentChar(*p_)) {
    const char* start = p_;
    const char* end = p_;
    while (isIdentChar(*end)) ++end;
    const char* after = end;
    while (isBlank(*after)) ++after;
    if (*after == '(') {
      p_ = after;
      return functionCall(start, end);
    }
    bool found = false;
    if (!scanField(start, end, &found)) return false;
    if (found) return true;
    p_ = start;  // not a field: try the remaining rules from the name's start
  }
  if (isDigit(*p_) || *p_ == '-' || *p_ == '+') return scanNumber();
  if (*p_ == '\'' || *p_ == '"') return scanString();
  return fail(kErrUnknownOperand);
}

// A field name, optionally qualified by a table name and "->". On a match the
// item is emitted and the name consumed.
bool Compiler::scanField(const char* nameStart, const char* nameEnd, bool* found) {
  const TableEntry* lookIn = table_;
  if (nameEnd[0] == '-' && nameEnd[1] == '>') {
    // A name no open table can carry is no open table.
    char table[kNameBytes];
    size_t n = static_cast<size_t>(nameEnd - nameStart);
    int16_t slot = -1;
    if (n < sizeof table) {
      std::memcpy(table, nameStart, n);
      table[n] = '\0';
      slot = findOpenTable(table);
    }
    if (slot < 0) return fail(kErrUnknownTable);
    lookIn = &tableAt(slot);
    nameStart = nameEnd + 2;
    nameEnd = nameStart;
    while (isIdentChar(*nameEnd)) ++nameEnd;
  }
  int16_t index = -1;
  size_t n = static_cast<size_t>(nameEnd - nameStart);
  if (n >= 1 && n <= size_t(kFieldNameMax)) {
    char name[kFieldNameMax + 1] = {0};
    std::memcpy(name, nameStart, n);
    index = fieldIndexIn(lookIn, name);
  }
  if (index < 0) return true;
  int32_t item = index;
  if (!emit(&item, 4) || !emitByte(opField)) return false;
  p_ = nameEnd;
  *found = true;
  return true;
}

bool Compiler::scanNumber() {
  const char* end = p_;
  while (isDigit(*end) || *end == '+' || *end == '-' || *end == '.') ++end;
  size_t n = static_cast<size_t>(end - p_);
  if (n > size_t(kMaxNumberRun)) return fail(kErrWorkAreaFull);
  char run[kMaxNumberRun + 1];
  std::memcpy(run, p_, n);
  run[n] = '\0';
  p_ = end;
  return emitNumber(parseNumber(run));
}

bool Compiler::scanString() {
  char quote = *p_;
  const char* close = std::strchr(p_ + 1, quote);
  if (!close) return fail(kErrUnterminatedString);
  int n = static_cast<int>(close - (p_ + 1));
  if (n >= kMaxLiteral + 1) return fail(kErrWorkAreaFull);
  if (!emitString(p_ + 1, n)) return false;
  p_ = close + 1;
  return true;
}

bool Compiler::functionCall(const char* nameStart, const char* nameEnd) {
  size_t length = static_cast<size_t>(nameEnd - nameStart);
  const FunctionName* fn = nullptr;
  for (const FunctionName& f : kFunctions) {
    if (std::strlen(f.name) != length) continue;
    size_t k = 0;
    while (k < length && asciiUpper(nameStart[k]) == f.name[k]) ++k;
    if (k == length) {
      fn = &f;
      break;
    }
  }
  if (!fn) return fail(kErrUnknownFunction);
  ++p_;  // the '('
  if (!push(kMarkOpen)) return false;
  int count = 0;
  for (;;) {
    if (*p_ == '\0') return fail(kErrMissingParen);
    if (*p_ == ')') break;
    if (!parseExpression()) return false;
    if (++count > 255) return fail(kErrWorkAreaFull);
    skipBlanks();
    if (*p_ == ')') break;
    if (*p_ != ',') return fail(kErrBadSeparator);
    ++p_;
  }
  ++p_;  // the ')'
  pop();
  return emitByte(static_cast<uint8_t>(count)) && emitByte(fn->code);
}

bool Compiler::emitHeader(const char* text) {
  size_t n = std::strlen(text);
  if (n >= size_t(kMaxLiteral)) return fail(kErrWorkAreaFull);
  return emitString(text, static_cast<int>(n) + 1) && emitNumber(double(tableSlot_));
}

}  // namespace

int16_t compileExpression(const char* text, uint8_t** block) {
  return compileExpression(text, engine.currentTable, block);
}

int16_t compileExpression(const char* text, int16_t tableSlot, uint8_t** block) {
  if (!engine.workArea) {
    setError(kErrInternal);
    return -1;
  }
  if (!text) text = "";
  Compiler c(text, tableSlot);
  if (!c.parseExpression()) return -1;
  if (!c.stackEmpty()) {
    setError(kErrNotClosed);
    return -1;
  }
  if (!c.emitHeader(text)) return -1;
  int size = kWorkAreaSize - c.codeStart();
  uint8_t* copy = allocZeroed(size);
  if (!copy) {
    setError(kErrNoMemory);
    return -1;
  }
  std::memcpy(copy, engine.workArea + c.codeStart(), static_cast<size_t>(size));
  if (block) *block = copy;
  else delete[] copy;
  return static_cast<int16_t>(size);
}

void freeExpression(uint8_t* block) { delete[] block; }

}  // namespace qbx
