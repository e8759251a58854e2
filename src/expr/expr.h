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

struct TableEntry;

// What an expression is evaluated on: the fields of `table` as they lie in
// `record` (recordLength bytes, flag byte first), and RECNO() recordNumber.
// The bytes may be any buffer (the table's own, or records read in bulk).
// A null table reads no fields: a field, RECNO(), DELETED() then fail.
struct EvalRecord {
  const TableEntry* table;
  const uint8_t* record;
  int32_t recordNumber;
};

// A table's record buffer and current record number.
EvalRecord currentRecordOf(const TableEntry& t);

// Compiles `text` against table `tableSlot` (-1 none; fields are looked up
// there unless named with "table->"). Returns the block size and stores a new
// block (free with freeExpression) in *block; -1 with lastError.
int16_t compileExpression(const char* text, int16_t tableSlot, uint8_t** block);
// The same against the selected table.
int16_t compileExpression(const char* text, uint8_t** block);
void freeExpression(uint8_t* block);

// The table slot a block was compiled against (-1 none, -2 none that can be).
int16_t expressionTable(const uint8_t* block);

// Evaluates on the given record. Returns the work area start (the value, NUL
// after it when it fits) or nullptr on failure.
uint8_t* evaluateExpression(const uint8_t* block, const EvalRecord& on);
// Evaluates on the current record of the block's own table (-240 when that
// table is no longer open).
uint8_t* evaluateExpression(const uint8_t* block);
int16_t resultType();    // 'C', 'N', 'D', 'L', or -1 after a failure
int32_t resultLength();  // bytes of the last value

}  // namespace qbx
