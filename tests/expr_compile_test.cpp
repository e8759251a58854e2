// The expression compiler: exact code bytes, the block header, grouping by
// precedence, and the codes of refused texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "field/field.h"
#include "harness.h"
#include "table/engine.h"

using namespace qbx;

namespace {

// Builds the bytes of a number constant: the opcode, then the eight raw bytes of the double in the
// machine's own byte order. numberItem(2) is therefore 9 bytes long.
std::vector<uint8_t> numberItem(double v) {
  std::vector<uint8_t> b{opNumber};
  b.resize(9);
  std::memcpy(b.data() + 1, &v, 8);
  return b;
}
// A field operand is the opcode and a 4-byte index counted from 0, so AMOUNT, the second field of
// PEOPLE, is fieldItem(1).
std::vector<uint8_t> fieldItem(int32_t index) {
  std::vector<uint8_t> b{opField};
  b.resize(5);
  std::memcpy(b.data() + 1, &index, 4);
  return b;
}
// A bare braced part such as {opMultiply, opAdd} is a run of opcodes without operand bytes, so
// expected code reads in the order it is stored.
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Table PEOPLE: NAME (C 10), AMOUNT (N 8 2), ABCDEFGHIJ (C 3), NOTES (M).
class Compile : public ::testing::Test {
 protected:
  // The reply "1" is the table's number for scripts, counted from 1. The tests use the engine's
  // slot, counted from 0, and add 1 when they send a command.
  void SetUp() override {
    h.start();
    ASSERT_EQ(h.q({"33", dir.path("PEOPLE"), "4", "NAME,C,10,AMOUNT,N,8,2,ABCDEFGHIJ,C,3,NOTES,M", "0"}).text, "1");
    slot = engine.currentTable;
  }
  // Releases the blocks that compile() collected. A refused text adds none, so the marker pointer
  // used there does not reach freeExpression.
  void TearDown() override {
    for (uint8_t* b : blocks) freeExpression(b);
  }

  // Compiles and returns the block, or empty with the code in `code`.
  std::vector<uint8_t> compile(const std::string& text, int16_t* code = nullptr) {
    // An address no real block can have. If it is still there after a refusal, the compiler left
    // the caller's pointer alone.
    uint8_t* block = reinterpret_cast<uint8_t*>(1);
    // Cleared first, so a code read afterwards belongs to this text and not to an earlier one.
    engine.lastError = 0;
    int16_t size = compileExpression(text.c_str(), &block);
    if (code) *code = size < 0 ? engine.lastError : int16_t(0);
    if (size < 0) {
      EXPECT_EQ(block, reinterpret_cast<uint8_t*>(1)) << "block slot written on failure";
      return {};
    }
    // The block stays owned by the fixture until TearDown. Callers get a copy of its bytes and
    // need not free anything.
    blocks.push_back(block);
    return std::vector<uint8_t>(block, block + size);
  }
  // Cuts off the header: 11 fixed bytes plus the source text, whose length in b[10] includes the
  // closing NUL. For "DATE()" b[10] is 7, so the code starts at byte 18.
  std::vector<uint8_t> code(const std::string& text) {
    std::vector<uint8_t> b = compile(text);
    if (b.size() < 11) return {};
    return std::vector<uint8_t>(b.begin() + 11 + b[10], b.end());
  }
  // Gives 0 for a text that compiles, which lets accepted and refused texts share one case table.
  int16_t error(const std::string& text) {
    int16_t c = 0;
    compile(text, &c);
    return c;
  }

  // Reads the code back as fully parenthesised infix, to show the grouping.
  std::string render(const std::string& text) {
    std::vector<uint8_t> b = code(text);
    size_t pc = 0;
    return b.empty() ? "<error>" : renderNode(b, pc);
  }
  // Decodes one node and moves pc past it. An operator comes before its operands, and the right
  // operand before the left: "2 - 1" is stored as minus, 1, 2 and comes back as "(2-1)". Reading
  // with at() makes truncated code throw instead of running past the end.
  std::string renderNode(const std::vector<uint8_t>& b, size_t& pc) {
    // Indexed directly by opcode, so the order has to follow the opcode values. The empty strings
    // hold the places of opcodes that are not infix operators.
    static const char* ops[] = {"", "", "", "", "+", "-", "*", "/", "**", ".AND.", ".OR.", "",
                                ">=", "<=", ">", "<", "=", "#", "$"};
    // Indexed by the distance from fnDate, so a new function opcode needs its name at the matching
    // place here.
    static const char* fns[] = {"DATE", "DTOC", "CTOD", "RECNO", "RECCOUNT", "TIME", "STR",
                                "VAL", "SUBSTR", "IIF", "DELETED", "DEL", "UPPER", "DTOS"};
    uint8_t op = b.at(pc++);
    if (op == opTrue) return ".T.";
    if (op == opFalse) return ".F.";
    if (op == opString) {
      size_t n = b.at(pc++);
      std::string s(b.begin() + pc, b.begin() + pc + n);
      pc += n;
      return "'" + s + "'";
    }
    if (op == opNumber) {
      double v;
      std::memcpy(&v, &b.at(pc), 8);
      pc += 8;
      char t[32];
      std::snprintf(t, sizeof t, "%g", v);
      return t;
    }
    if (op == opField) {
      int32_t i;
      std::memcpy(&i, &b.at(pc), 4);
      pc += 4;
      // The index is looked up in the selected table, so this gives the right name only for fields
      // of that table.
      return fieldDescriptor(static_cast<int16_t>(i))->name;
    }
    // Written without parentheses of its own, so "(.NOT.NAME='A')" shows that .NOT. took NAME
    // alone and the comparison came after.
    if (op == opNot) return ".NOT." + renderNode(b, pc);
    if (op >= fnDate && op <= fnDtos) {
      int k = b.at(pc++);
      std::vector<std::string> args(static_cast<size_t>(k));
      // Arguments are stored last first, so the list is filled from its end. SUBSTR(NAME,1,3)
      // holds 3, then 1, then NAME.
      for (int j = k - 1; j >= 0; --j) args[static_cast<size_t>(j)] = renderNode(b, pc);
      std::string s = std::string(fns[op - fnDate]) + "(";
      for (int j = 0; j < k; ++j) s += (j ? "," : "") + args[static_cast<size_t>(j)];
      return s + ")";
    }
    // Both calls advance pc, so they must stay separate statements in this order. Inside one
    // expression the compiler could run them either way round and swap the operands.
    std::string right = renderNode(b, pc);
    std::string left = renderNode(b, pc);
    return "(" + left + ops[op] + right + ")";
  }

  qbt::TempDir dir;
  qbt::Harness h;
  int16_t slot = -1;
  std::vector<uint8_t*> blocks;
};

TEST_F(Compile, ExactCodeBytes) {
  // The addition binds last and so comes first: add, its right operand 1, then the multiplication
  // with 2 and AMOUNT.
  EXPECT_EQ(code("AMOUNT * 2 + 1"),
            join({{opAdd}, numberItem(1), {opMultiply}, numberItem(2), fieldItem(1)}));
  EXPECT_EQ(code("AMOUNT * (2 + 1)"),
            join({{opMultiply, opAdd}, numberItem(1), numberItem(2), fieldItem(1)}));
  EXPECT_EQ(code("DATE()"), (std::vector<uint8_t>{fnDate, 0}));
  // The length byte of a string constant counts 4 characters, with no NUL, unlike the length of
  // the source text in the header.
  EXPECT_EQ(code("\"it's\""), (std::vector<uint8_t>{opString, 4, 'i', 't', '\'', 's'}));
  EXPECT_EQ(code(".t. .AND. .False."), (std::vector<uint8_t>{opAnd, opFalse, opTrue}));
}

// The header is itself written as two items, a number holding the table's slot and a string
// holding the source text. The text here has 14 characters, so its length byte is 15 with the NUL.
TEST_F(Compile, BlockHeader) {
  const std::string text = "NAME = 'Smith'";
  std::vector<uint8_t> b = compile(text);
  ASSERT_GT(b.size(), 11u + text.size() + 1);
  EXPECT_EQ(b[0], opNumber);
  double recorded;
  std::memcpy(&recorded, &b[1], 8);
  EXPECT_EQ(recorded, double(slot));
  EXPECT_EQ(b[9], opString);
  EXPECT_EQ(b[10], text.size() + 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[11])), text);
  EXPECT_EQ(b[11 + text.size()], 0);

  engine.currentTable = -1;  // with no table selected the header records -1
  b = compile("1");
  std::memcpy(&recorded, &b[1], 8);
  EXPECT_EQ(recorded, -1.0);
}

// Operators of one level group from the left, even **, and comparisons share a level with $. In
// "2-1" without blanks the sign belongs to the numeric run, whose value ends before it, hence 2. A
// comma or an unmatched ) at the outer level ends the expression, and what follows is ignored.
TEST_F(Compile, Grouping) {
  struct Case { const char* text; const char* grouped; };
  const Case cases[] = {
      {"2 ** 3 ** 2", "((2**3)**2)"},
      {"2 ^ 3 * 4", "((2**3)*4)"},
      {"NAME - AMOUNT - NAME", "((NAME-AMOUNT)-NAME)"},
      {"1 + 2 * 3", "(1+(2*3))"},
      {"NAME = 'Smith' .AND. AMOUNT > 30", "((NAME='Smith').AND.(AMOUNT>30))"},
      {"1 = 1 .OR. 2 = 2 .AND. 3 = 3", "((1=1).OR.((2=2).AND.(3=3)))"},
      {".NOT. NAME = 'A'", "(.NOT.NAME='A')"},
      {".NOT. .NOT. (1 = 1)", ".NOT..NOT.(1=1)"},
      {"'A' $ NAME # 1 <= 2", "((('A'$NAME)#1)<=2)"},
      {"1 <> 2", "(1#2)"},
      {"2-1", "2"},
      {"2 - 1", "(2-1)"},
      {"-5+-2", "-5"},
      {"amount*2", "(AMOUNT*2)"},
      {"substr(NAME, 1, 3)", "SUBSTR(NAME,1,3)"},
      {"SUBSTR(NAME,1,)", "SUBSTR(NAME,1)"},
      {"IIF(1=1,'A','B')", "IIF((1=1),'A','B')"},
      {"AMOUNT = 1) NAME", "(AMOUNT=1)"},
      {"AMOUNT, 7", "AMOUNT"},
      {"abcdefghij", "ABCDEFGHIJ"},
      {"\t( ( 1 ) )\n", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.text), c.grouped) << c.text;
}

// Two neighbouring cases differ by a blank: DATE() compiles, while "DATE( )" is refused with -580
// because an argument is expected after the blank.
TEST_F(Compile, RefusedTexts) {
  struct Case { std::string text; int16_t code; };
  const Case cases[] = {
      {"SUBST(NAME,1,3)", -570},
      {"NAME(1)", -570},
      {"XYZ", -580},
      {"ABCDEFGHIJK", -580},  // names of 11 or more characters are never fields
      {"NOTES", 0},           // memo fields compile; their value is refused later
      {"'abc", -590},
      {"\"abc'", -590},
      {"(NAME + NAME", -560},
      {"(NAME, NAME)", -560},
      {"SUBSTR(", -560},
      {"SUBSTR(NAME,", -560},
      {"NAME +", -580},
      {"", -580},
      {"DATE( )", -580},
      {"NAME NAME", -575},
      {"-NAME", -575},
      {"1E5", -575},
      {"NAME !", -575},
      {"NAME .NOT. NAME", -575},  // .NOT. is only a prefix
      {"SUBSTR(NAME 1)", -575},
      {"SUBSTR(NAME,1", -520},  // an argument ends only at ',' or ')'
      {"NOSUCH->NAME", -500},
      {"'" + std::string(255, 'x') + "'", -540},
      {std::string(254, '1'), -540},  // a numeric run longer than 129 characters
      {std::string(129, '1'), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.text), c.code) << c.text;
  // Holds after the refused NOSUCH->NAME too: looking for another table must not change the
  // selection.
  EXPECT_EQ(engine.currentTable, slot);
}

TEST_F(Compile, WorkAreaLimits) {
  // The source text goes into the header: 254 characters fit its length byte, 255 do not.
  std::string text = "'" + std::string(252, 'x') + "'";
  // Two quotes and 252 characters make 254, and with the NUL 255, the largest value of a byte. The
  // blank added next makes it 256.
  EXPECT_EQ(error(text), 0);
  EXPECT_EQ(error(text + " "), -540);

  // Code beyond the 2936 bytes below the operator stack.
  std::string sum = "1";
  while (sum.size() < 800) sum += "+1";
  EXPECT_EQ(error(sum), -540);

  // Operator stack: 64 entries.
  EXPECT_EQ(error(std::string(63, '(') + "1" + std::string(63, ')')), 0);
  // Exactly 64 open parentheses fill the stack, and one more is refused. Both texts stay below 254
  // characters, so the text limit plays no part.
  EXPECT_EQ(error(std::string(64, '(') + "1" + std::string(64, ')')), 0);
  EXPECT_EQ(error(std::string(65, '(') + "1" + std::string(65, ')')), -540);
  std::string pending = "1";
  for (int k = 0; k < 70; ++k) pending = "1 + (" + pending + ")";
  EXPECT_EQ(error(pending), -540);

  // However long the text, nesting stops at a bound, well before the native stack.
  std::string nots;
  for (int k = 0; k < 100000; ++k) nots += ".NOT.";
  EXPECT_EQ(error(nots + "(1 = 1)"), -540);
  EXPECT_EQ(error(std::string(100000, '(')), -540);
  std::string calls;
  for (int k = 0; k < 20000; ++k) calls += "UPPER(";
  EXPECT_EQ(error(calls), -540);
}

TEST_F(Compile, TableQualifiedField) {
  // A table is named before -> as it was opened, so open one by a bare name.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.dir().c_str()), 0);
  qbt::Reply other = h.q({"33", "OTHER", "2", "CODE,C,4,NAME,C,6", "0"});
  int16_t otherSlot = engine.currentTable;
  ASSERT_EQ(h.q({"5", std::to_string(slot + 1)}).text, std::to_string(slot));
  engine.currentTable = slot;
  std::vector<uint8_t> b = compile("other->code");
  int16_t code = 0;
  // AMOUNT is a field of PEOPLE but not of OTHER. The -580 expected below shows that a qualified
  // name is not looked up in the selected table instead.
  compile("OTHER->AMOUNT", &code);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(other.text, std::to_string(otherSlot + 1));

  ASSERT_FALSE(b.empty());
  // The item holds the index in the named table; the header keeps the selected one.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 11 + b[10], b.end()), fieldItem(0));
  double recorded;
  std::memcpy(&recorded, &b[1], 8);
  EXPECT_EQ(recorded, double(slot));
  EXPECT_EQ(code, -580);
  EXPECT_EQ(engine.currentTable, slot);
}

}  // namespace
