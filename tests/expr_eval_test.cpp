// The expression evaluator: values, types and codes of a table of
// expressions, the work area limits, and which table an expression reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "expr/expr.h"
#include "harness.h"
#include "table/engine.h"

using namespace qbx;

namespace {

// The value of an expression as text: N with %.15g, L as T or F, C and D as
// their bytes; a failure as E and its code.
struct Result {
  // 'E' stands for a failure and is not a type of the evaluator; value then holds the error code
  // as text.
  char type;
  std::string value;
  bool operator==(const Result& o) const { return type == o.type && value == o.value; }
};
// Lets a failed comparison print both results, with quotes that make trailing blanks visible.
std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << r.type << " '" << r.value << "'";
}

// Runs one text through the compiler and the evaluator. A refusal by either comes back as 'E' with
// its code, so a case does not tell which of the two refused it.
Result evaluate(const std::string& text) {
  uint8_t* block = nullptr;
  engine.lastError = 0;
  if (compileExpression(text.c_str(), &block) < 0) return {'E', std::to_string(engine.lastError)};
  int16_t before = engine.currentTable;
  uint8_t* v = evaluateExpression(block);
  // The block can go before the value is read, because the value lies in the evaluator's work area
  // and not in the block.
  freeExpression(block);
  // Checked on success and failure alike, since evaluation may have to read a table other than the
  // selected one.
  EXPECT_EQ(engine.currentTable, before) << text;
  if (!v) {
    EXPECT_EQ(resultType(), -1);
    return {'E', std::to_string(engine.lastError)};
  }
  char type = static_cast<char>(resultType());
  int32_t n = resultLength();
  if (type == 'N') {
    double d;
    std::memcpy(&d, v, 8);
    char t[40];
    std::snprintf(t, sizeof t, "%.15g", d);
    return {type, t};
  }
  if (type == 'L') {
    // A logical value takes two bytes, so it is copied into an int16_t rather than read as one
    // character.
    int16_t b;
    std::memcpy(&b, v, 2);
    return {type, b ? "T" : "F"};
  }
  // A value that fills the whole work area leaves no byte for a NUL. Callers have to go by
  // resultLength() for such a value.
  if (n < kWorkAreaSize) {
    EXPECT_EQ(v[n], 0) << text;  // a NUL after the value
  }
  return {type, std::string(reinterpret_cast<char*>(v), static_cast<size_t>(n))};
}

// Table PEOPLE with one record:
//   NAME 'Smith     ' (C 10), AGE ' 42' (N 3), BORN 19960305 (D), MARRIED 'Y' (L),
//   NOTES (M), AMOUNT '   12.50' (N 8 2), FLAG 'x' (L)
class Eval : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    ASSERT_EQ(h.q({"33", dir.path("PEOPLE"), "7",
                   "NAME,C,10,AGE,N,3,0,BORN,D,MARRIED,L,NOTES,M,AMOUNT,N,8,2,FLAG,L", "0"}).text, "1");
    people = engine.currentTable;
    setRecord(std::string(" ") + "Smith     " + " 42" + "19960305" + "Y" + std::string(10, ' ') + "   12.50" + "x");
  }
  // Puts the bytes straight into the table's buffer, with no record added to the file. The
  // position stays at 0, which is why RECNO() gives 0 in the expression table.
  void setRecord(const std::string& bytes) {
    TableEntry* t = selectedTable();
    // The deletion flag and the seven fields make 1 + 10 + 3 + 8 + 1 + 10 + 8 + 1 = 42 bytes. A
    // literal of another length would shift the fields or overrun the buffer.
    ASSERT_EQ(static_cast<size_t>(t->recordLength), bytes.size());
    std::memcpy(t->record, bytes.data(), bytes.size());
  }

  qbt::TempDir dir;
  qbt::Harness h;
  int16_t people = -1;
};

// Some rules the cases pin: minus on texts moves the left one's trailing blanks to the end, so 'AB
// ' - 'CD' is 'ABCD  '. Division by zero gives 0. A comparison stops at the shorter text, so 'AB'
// = 'ABC' holds. A logical field holding Y reads as the text T, so MARRIED = 'Y' is false, while
// the x in FLAG comes through unchanged.
TEST_F(Eval, Expressions) {
  struct Case { const char* text; Result result; };
  // SUBSTR moves its start into the text: 0 becomes 1, and 9 in 'HELLO' becomes 5, giving "O".
  // Fractions are dropped, so 1.9 and 2.9 act as 1 and 2. STR limits the width to 128 and shows
  // stars when the number does not fit. CTOD cuts or pads its text to 8 bytes without checking
  // that it is a date.
  const Case cases[] = {
      // Arithmetic, precedence and left association.
      {"1 + 2 * 3", {'N', "7"}},
      {"(1 + 2) * 3", {'N', "9"}},
      {"7 - 2 - 1", {'N', "4"}},
      {"2 ** 3 ** 2", {'N', "64"}},
      {"2 ^ 10", {'N', "1024"}},
      {"10 / 4", {'N', "2.5"}},
      {"10 / 0", {'N', "0"}},
      {"2-1", {'N', "2"}},
      {"-5 + 2", {'N', "-3"}},
      {"AGE * 2 + AMOUNT", {'N', "96.5"}},
      {"BORN + BORN", {'E', "-550"}},
      {"'A' + 1", {'E', "-550"}},
      // Character values.
      {"'ABC' + 'DEF'", {'C', "ABCDEF"}},
      {"NAME + '|'", {'C', "Smith     |"}},
      {"'AB  ' - 'CD'", {'C', "ABCD  "}},
      {"NAME - '|' + '!'", {'C', "Smith|     !"}},
      {"'AB' * 'C'", {'E', "-550"}},
      {"'' + ''", {'C', ""}},
      // Comparisons over the shorter length, and $.
      {"'AB' = 'ABC'", {'L', "T"}},
      {"'ABC' = 'AB'", {'L', "T"}},
      {"'ABD' > 'ABC'", {'L', "T"}},
      {"'ABC' # 'ABD'", {'L', "T"}},
      {"'ABC' <> 'ABC'", {'L', "F"}},
      {"'a' > 'B'", {'L', "T"}},
      {"'\xE9' > 'z'", {'L', "T"}},  // bytes compare unsigned
      {"1 < 2", {'L', "T"}},
      {"2 <= 2", {'L', "T"}},
      {"3 >= 4", {'L', "F"}},
      {"'B' $ 'ABC'", {'L', "T"}},
      {"'C' $ 'ABC'", {'L', "T"}},
      {"'' $ 'ABC'", {'L', "T"}},
      {"'' $ ''", {'L', "T"}},
      {"'ABCD' $ 'ABC'", {'L', "F"}},
      {"'mit' $ NAME", {'L', "T"}},
      {"1 $ 'A'", {'E', "-550"}},
      {"1 = '1'", {'E', "-550"}},
      {"DATE() = '19960305'", {'E', "-550"}},
      {"(1 = 1) = (1 = 1)", {'E', "-550"}},
      {"BORN = CTOD('19960305')", {'L', "T"}},
      {"BORN < CTOD('2000')", {'L', "T"}},
      // Logical values; logical constants and fields are C.
      {".T.", {'C', "T"}},
      {".false.", {'C', "F"}},
      {"MARRIED", {'C', "T"}},
      {"FLAG", {'C', "x"}},
      {"MARRIED = .T.", {'L', "T"}},
      {"MARRIED = 'Y'", {'L', "F"}},
      {".T. .AND. .T.", {'E', "-550"}},
      {"MARRIED .AND. AGE > 30", {'E', "-550"}},
      {"AGE > 30 .AND. NAME = 'Smith'", {'L', "T"}},
      {"AGE < 30 .OR. NAME = 'Jones'", {'L', "F"}},
      {".NOT. (AGE > 30)", {'L', "F"}},
      {".NOT. AGE > 30", {'E', "-550"}},  // (.NOT. AGE) > 30
      {".NOT. 1 = 2 = (1 = 1)", {'E', "-550"}},
      {"DELETED()", {'L', "F"}},
      {"DELETED() .AND. AGE > 30", {'L', "F"}},
      {"DEL()", {'C', " "}},
      // Functions.
      {"STR(3.14159)", {'C', "      3.14"}},
      {"STR(42, 5)", {'C', "   42"}},
      {"STR(123456.7, 5)", {'C', "*****"}},
      {"STR(-2.5, -6, 1)", {'C', "  -2.5"}},
      {"STR(2.25, 6, 30)", {'C', "  2.25"}},
      {"STR(1.5, 5, -3)", {'C', "    1"}},
      {"STR(1, 0)", {'C', ""}},
      {"STR(1, 10000000000)", {'C', std::string(127, ' ') + "1"}},
      {"STR(1, -10000000000)", {'C', std::string(127, ' ') + "1"}},
      {"STR(1, 5, 100000000000)", {'C', "    1"}},
      {"STR('1')", {'E', "-550"}},
      {"STR(1, '5')", {'E', "-550"}},
      {"STR()", {'E', "-550"}},
      {"SUBSTR('HELLO', 2, 3)", {'C', "ELL"}},
      {"SUBSTR('HELLO', 0, 2)", {'C', "HE"}},
      {"SUBSTR('HELLO', 4, 10)", {'C', "LO"}},
      {"SUBSTR('HELLO', 9, 2)", {'C', "O"}},
      {"SUBSTR('HELLO', 1.9, 2.9)", {'C', "HE"}},
      {"SUBSTR('HELLO', 2, 2147483647)", {'C', "ELLO"}},
      {"SUBSTR('HELLO', -2147483648, 2)", {'C', "HE"}},
      {"SUBSTR('HELLO', 99999999999999999999, 2)", {'C', "O"}},
      {"SUBSTR('HELLO', 2, -1)", {'C', ""}},
      {"SUBSTR('', 1, 2)", {'C', ""}},
      {"SUBSTR('HELLO', 2, 3, 'extra')", {'C', "ELL"}},
      {"SUBSTR('HELLO', 2)", {'E', "-550"}},
      {"SUBSTR(1, 2, 3)", {'E', "-550"}},
      {"IIF(AGE > 30, 'OLD', 'YOUNG')", {'C', "OLD"}},
      {"IIF(AGE < 30, 'OLD', 'YOUNG')", {'C', "YOUNG"}},
      {"IIF(AGE < 30, 1, 2) + 1", {'N', "3"}},
      {"IIF(1 = 1, 'A', 'B', 'C', 'D')", {'C', "A"}},
      {"IIF(AGE > 30, 1, 'X')", {'E', "-550"}},
      {"IIF(AGE, 1, 2)", {'E', "-550"}},
      {"IIF(AGE > 30, 1)", {'E', "-550"}},
      {"VAL('12.5kg')", {'N', "12.5"}},
      {"VAL('  -3')", {'N', "-3"}},
      {"VAL(IIF(1 = 1, '12', '345'))", {'N', "12"}},  // the '5' left after the argument is not read
      {"VAL(NAME)", {'N', "0"}},
      {"VAL(1)", {'E', "-550"}},
      {"UPPER('abc1')", {'C', "ABC1"}},
      {"UPPER(NAME)", {'C', "SMITH     "}},
      {"DTOC(BORN)", {'C', "19960305"}},
      {"DTOS(BORN) + '!'", {'C', "19960305!"}},
      {"DTOC('19960305')", {'E', "-550"}},
      {"CTOD('19960305XYZ')", {'D', "19960305"}},
      {"CTOD('1996')", {'D', "1996    "}},
      {"CTOD('')", {'D', "        "}},
      {"CTOD(BORN)", {'E', "-550"}},
      {"RECNO()", {'N', "0"}},
      // Fields without an expression value.
      {"NOTES", {'E', "-580"}},
      {"NOTES = 'x'", {'E', "-580"}},
  };
  // Type and value are compared together, so a logical T and a character T count as different
  // results.
  for (const Case& c : cases) EXPECT_EQ(evaluate(c.text), c.result) << c.text;
}

// Appends two records and marks the first deleted, to give the record functions something other
// than their starting values.
TEST_F(Eval, RecordFunctions) {
  ASSERT_EQ(h.q({"30", "C", "0", "NAME,Ann"}).text, "0");
  ASSERT_EQ(h.q({"30", "C", "0", "NAME,Bob"}).text, "0");
  ASSERT_EQ(h.q({"10", "1"}).text, "0");
  ASSERT_EQ(h.q({"15", "1", "1"}).text, "0");  // delete record 1
  // Goes to record 1 again after the delete, so the expressions below see the record with its flag
  // set.
  ASSERT_EQ(h.q({"10", "1"}).text, "0");
  // RECNO() is 1 and RECCOUNT() is 2, so the value is 1 * 10 + 2 = 12. The factor keeps the two
  // numbers apart.
  EXPECT_EQ(evaluate("RECNO() * 10 + RECCOUNT()"), (Result{'N', "12"}));
  EXPECT_EQ(evaluate("DELETED() .AND. NAME = 'Ann'"), (Result{'L', "T"}));
  // DEL() gives the flag byte itself as text, '*' or a blank, where DELETED() gives a logical
  // value.
  EXPECT_EQ(evaluate("DEL() + NAME"), (Result{'C', "*Ann       "}));
  ASSERT_EQ(h.q({"10", "2"}).text, "0");
  EXPECT_EQ(evaluate("STR(RECNO(), 1) + DEL()"), (Result{'C', "2 "}));
}

// The values depend on the clock, so these checks look at type, length and shape rather than at a
// fixed date or time.
TEST_F(Eval, ClockFunctions) {
  Result date = evaluate("DTOC(DATE())");
  ASSERT_EQ(date.type, 'C');
  ASSERT_EQ(date.value.size(), 8u);
  EXPECT_EQ(date.value.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(evaluate("DTOS(DATE())").value, date.value);
  EXPECT_EQ(evaluate("DATE(1, 'x')").type, 'D');  // arguments are evaluated and ignored
  // Only the type is checked: both sides are dates and can be compared, whatever the answer.
  EXPECT_EQ(evaluate("DATE() = CTOD(DTOC(DATE()))").type, 'L');
  Result time = evaluate("TIME()");
  ASSERT_EQ(time.type, 'C');
  ASSERT_EQ(time.value.size(), 8u);
  EXPECT_EQ(time.value[2], ':');
  EXPECT_EQ(time.value[5], ':');
}

// Values that meet the end of the work area. Twelve fields fill 2999 bytes.
TEST_F(Eval, WorkAreaLimits) {
  std::string fields;
  // Eleven fields of 250 bytes and one of 249 make 2999, one short of the 3000-byte work area. The
  // field ONE supplies the last byte.
  for (int k = 1; k <= 12; ++k) fields += "B" + std::to_string(k) + ",C," + (k < 12 ? "250," : "249,");
  fields += "ONE,C,1";
  ASSERT_EQ(h.q({"33", dir.path("BIG"), "13", fields, "0"}).text, "2");
  const std::string all = "B1+B2+B3+B4+B5+B6+B7+B8+B9+B10+B11+B12";
  // 11 * 250 = 2750 bytes, which leaves 250 free for the cases that need an operand to fit.
  const std::string eleven = "B1+B2+B3+B4+B5+B6+B7+B8+B9+B10+B11";
  struct Case { std::string text; char type; int32_t length; int16_t code; };
  // The right operand is evaluated first, so in "DEL()+" + all the 2999 bytes are already in place
  // when DEL() asks for its 10. In "1 + ONE + " + all the area is full when the constant is
  // reached, so the code is -540 and the mismatch of types is not noticed. A 2-byte logical result
  // after 2999 bytes fails likewise; after 2750 it fits, and $ then refuses its type with -550.
  const Case cases[] = {
      {all, 'C', 2999, 0},
      {all + "+ONE", 'C', 3000, 0},                // fills the work area; no room for a NUL
      {all + "+ONE+''", 'C', 3000, 0},
      {all + "+ONE+'x'", 'E', 0, -540},
      {"'xx'+" + all, 'E', 0, -540},              // a string constant
      {"ONE+" + all, 'C', 3000, 0},
      {"ONE+ONE+" + all, 'E', 0, -540},           // a field
      {"DEL()+" + all, 'E', 0, -540},             // a function needs 10 bytes
      {"DEL()+" + eleven, 'C', 2751, 0},
      {"STR(1,128)+'" + std::string(122, 'x') + "'+" + eleven, 'C', 3000, 0},
      {"STR(1,128)+'" + std::string(123, 'x') + "'+" + eleven, 'E', 0, -540},  // STR needs its width
      {"1 + ONE + " + all, 'E', 0, -540},         // a number constant
      // The 2-byte result of a comparison or $ over operands of 0 or 1 byte.
      {"('' = '') $ " + all, 'E', 0, -540},
      {"('x' = '') $ " + all, 'E', 0, -540},
      {"('' $ '') $ " + all, 'E', 0, -540},
      {"('' = '') $ " + eleven, 'E', 0, -550},
  };
  for (const Case& c : cases) {
    uint8_t* block = nullptr;
    // Compilation has to succeed for each case, so that the codes below can come only from
    // evaluation.
    ASSERT_GT(compileExpression(c.text.c_str(), &block), 0) << c.text;
    engine.lastError = 0;
    uint8_t* v = evaluateExpression(block);
    freeExpression(block);
    if (c.code) {
      EXPECT_EQ(v, nullptr) << c.text;
      EXPECT_EQ(engine.lastError, c.code) << c.text;
    } else {
      ASSERT_NE(v, nullptr) << c.text << " " << engine.lastError;
      EXPECT_EQ(resultType(), c.type) << c.text;
      // Only the length is compared. At 3000 bytes the value has no NUL and must not be read as a
      // C string.
      EXPECT_EQ(resultLength(), c.length) << c.text;
    }
  }
}

// The block carries the slot of PEOPLE in its header, and evaluation goes by that slot whichever
// table is selected.
TEST_F(Eval, ReadsTheTableItWasCompiledFor) {
  uint8_t* block = nullptr;
  ASSERT_GT(compileExpression("NAME + STR(RECNO(), 2)", &block), 0);
  ASSERT_EQ(h.q({"33", dir.path("OTHER"), "1", "NAME,C,3", "0"}).text, "2");
  int16_t other = engine.currentTable;
  ASSERT_NE(other, people);
  // Gives OTHER a NAME of its own, so reading the selected table by mistake would show "Zed"
  // instead of "Smith".
  std::memcpy(selectedTable()->record, " Zed", 4);

  uint8_t* v = evaluateExpression(block);
  ASSERT_NE(v, nullptr);
  // NAME keeps its ten characters and STR(0, 2) adds a blank and a 0, which makes six blanks
  // before the digit.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v)), "Smith      0");
  EXPECT_EQ(engine.currentTable, other);

  // A failing evaluation restores the selection as well.
  uint8_t* memo = nullptr;
  // NOTES has to be compiled with PEOPLE selected, as OTHER has no such field. The selection then
  // goes back so that the failing evaluation has something to restore.
  engine.currentTable = people;
  ASSERT_GT(compileExpression("NOTES", &memo), 0);
  engine.currentTable = other;
  EXPECT_EQ(evaluateExpression(memo), nullptr);
  EXPECT_EQ(engine.lastError, -580);
  EXPECT_EQ(engine.currentTable, other);
  freeExpression(memo);

  // Once its table is closed the expression reads nothing.
  ASSERT_EQ(h.q({"4", std::to_string(people + 1)}).text, "0");
  engine.lastError = 0;
  EXPECT_EQ(evaluateExpression(block), nullptr);
  EXPECT_EQ(engine.lastError, -240);
  EXPECT_EQ(resultType(), -1);
  freeExpression(block);

  engine.lastError = 0;
  EXPECT_EQ(evaluateExpression(nullptr), nullptr);
  EXPECT_EQ(engine.lastError, -510);
}

// The record evaluated on is the one handed over: any bytes, any number, with
// the table's own buffer, position and the selection left alone.
TEST_F(Eval, ReadsTheRecordItIsHanded) {
  TableEntry& t = tableAt(people);
  // Differs from the table's own record in the flag and in the fields the expression reads, so a
  // value taken from the wrong buffer would show.
  std::string bulk = std::string("*") + "Jones     " + "  7" + "20010102" + "N" + std::string(10, ' ') +
                     "    1.25" + "T";
  ASSERT_EQ(bulk.size(), size_t(t.recordLength));
  // A copy taken beforehand, since a pointer to the buffer would show any change on both sides of
  // the later comparison.
  const std::string before(reinterpret_cast<char*>(t.record), bulk.size());
  const int32_t position = t.recordNumber;

  engine.currentTable = -1;  // compiled against PEOPLE without selecting it
  uint8_t* block = nullptr;
  ASSERT_GT(compileExpression("NAME + STR(RECNO(), 4) + STR(AGE + AMOUNT, 6, 2) + IIF(DELETED(), 'D', '-')",
                              people, &block),
            0);
  EXPECT_EQ(engine.currentTable, -1);
  // Table, bytes and record number come from the caller. The table still supplies the field
  // layout, and 4711 is what RECNO() returns though PEOPLE has no such record.
  const uint8_t* v = evaluateExpression(block, EvalRecord{&t, reinterpret_cast<const uint8_t*>(bulk.data()), 4711});
  ASSERT_NE(v, nullptr) << engine.lastError;
  // AGE 7 plus AMOUNT 1.25 is 8.25, shown in six characters as "  8.25". The closing D comes from
  // the '*' in the first byte handed over.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v), size_t(resultLength())), "Jones     4711  8.25D");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t.record), bulk.size()), before);
  EXPECT_EQ(t.recordNumber, position);
  EXPECT_EQ(engine.currentTable, -1);

  // No table handed over: the record functions have nothing to read.
  engine.lastError = 0;
  EXPECT_EQ(evaluateExpression(block, EvalRecord{nullptr, nullptr, 0}), nullptr);
  EXPECT_EQ(engine.lastError, -240);  // DELETED(), the rightmost operand, goes first
  freeExpression(block);
}

// Constants and functions of their arguments work without a table. RECNO() and DELETED() compile
// but fail with -240, while NAME is refused with -580 because there is no table to look it up in.
TEST_F(Eval, NoTableSelected) {
  engine.currentTable = -1;
  EXPECT_EQ(evaluate("UPPER('a') + STR(2, 1)"), (Result{'C', "A2"}));
  EXPECT_EQ(evaluate("RECNO()"), (Result{'E', "-240"}));
  EXPECT_EQ(evaluate("DELETED()"), (Result{'E', "-240"}));
  EXPECT_EQ(evaluate("NAME"), (Result{'E', "-580"}));
}

}  // namespace
