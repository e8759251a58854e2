// dBASE expressions: a single-pass compiler into a self-contained code block,
// and an evaluator that builds every value in place in the work area.
//
// Block layout:
//   0      3 (number constant)
//   1      table slot selected at compile time, as a double (-1 none)
//   9      2 (string constant)
//   10     L = source length + 1
//   11     source text with its NUL
//   11+L   expression code, prefix order, right operand first
#pragma once
#include <cstdint>

namespace qbx {

enum OpCode : uint8_t {
  opTrue = 0, opFalse = 1, opString = 2, opNumber = 3,
  opAdd = 4, opSubtract = 5, opMultiply = 6, opDivide = 7, opPower = 8,
  opAnd = 9, opOr = 10, opNot = 11,
  opGreaterEqual = 12, opLessEqual = 13, opGreater = 14, opLess = 15,
  opEqual = 16, opNotEqual = 17, opContains = 18,
  fnDate = 19, fnDtoc = 20, fnCtod = 21, fnRecno = 22, fnReccount = 23, fnTime = 24,
  fnStr = 25, fnVal = 26, fnSubstr = 27, fnIif = 28, fnDeleted = 29, fnDel = 30,
  fnUpper = 31, fnDtos = 32,
  opField = 81,
};

// Compiles `text` against the selected table. Returns the block size and
// stores a new block (free with freeExpression) in *block; -1 with lastError.
int16_t compileExpression(const char* text, uint8_t** block);
void freeExpression(uint8_t* block);

// Evaluates for the current record of the block's table. Returns the work
// area start (the value, NUL after it when it fits) or nullptr on failure.
uint8_t* evaluateExpression(const uint8_t* block);
int16_t resultType();    // 'C', 'N', 'D', 'L', or -1 after a failure
int32_t resultLength();  // bytes of the last value

}  // namespace qbx
