// Field and record data commands 26 to 30: field texts, the whole-record and
// structure texts, writing records from text and from globals, and scrambled
// fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string CR = "\r";

// Table P: NAME C 10, AMOUNT N 7 2, BORN D, PAID L, NOTES M (header 193,
// record 37 bytes), with record 1 Smith / 12.50 / 19960305 / T.
class Data : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    ASSERT_EQ(h.q({"33", dir.path("P"), "5", "NAME,C,10,AMOUNT,N,7,2,BORN,D,PAID,L,NOTES,M", "0"}).text, "1");
    ASSERT_EQ(h.q({"30", "C", "0", "NAME,Smith\rAMOUNT,  12.50\rBORN,19960305\rPAID,y"}),
              (qbt::Reply{"0", "0"}));
  }
  std::vector<uint8_t> dbf() { return qbt::readFile(dir.path("P.DBF")); }
  // Record r as stored: deletion flag and the five fields.
  std::string stored(int r) {
    auto f = dbf();
    size_t at = 193 + 37 * size_t(r - 1);
    if (f.size() < at + 37) return "<none>";
    return std::string(f.begin() + long(at), f.begin() + long(at) + 37);
  }
  std::string count() { return h.q({"19"}).text; }

  qbt::TempDir dir;
  qbt::Harness h;
};

// A stored record of P: flag, then each field padded as the engine stores it.
std::string rec(const std::string& name, const std::string& amount = "", const std::string& born = "",
                const std::string& paid = " ", const std::string& notes = "", char flag = ' ') {
  return flag + name + std::string(10 - name.size(), ' ') + std::string(7 - amount.size(), ' ') + amount + born +
         std::string(8 - born.size(), ' ') + paid + std::string(10 - notes.size(), ' ') + notes;
}
const std::string kSmith = rec("Smith", "12.50", "19960305", "T");

TEST_F(Data, ReadOneField) {
  ASSERT_EQ(stored(1), kSmith);
  struct Case {
    std::vector<std::string> args;
    qbt::Reply reply;
  } cases[] = {
      {{"26", "NAME"}, {"Smith", "0"}},
      {{"26", "amount"}, {"12.50", "0"}},
      {{"26", "BORN"}, {"19960305", "0"}},
      {{"26", "PAID"}, {"T", "0"}},
      {{"26", "NOTES"}, {std::string(10, ' '), "0"}},
      {{"26", "NAME", "d"}, {"Smith", "0"}},
      {{"26", "NAME", "X"}, {"-7", "-7"}},
      {{"26", "NOPE"}, {"-4", "-4"}},
      {{"26", "NOPE", "X"}, {"-4", "-4"}},
      {{"26"}, {"-7", "-7"}},
      {{"27", "1"}, {"Smith", "0"}},
      {{"27", "2"}, {"12.50", "0"}},
      {{"27", "0"}, {"-4", "-4"}},
      {{"27", "-1"}, {"-4", "-4"}},
      {{"27", "6"}, {"-4", "-4"}},
      {{"27", "1", "D"}, {"Smith", "0"}},
      {{"27"}, {"-7", "-7"}},
  };
  for (const Case& c : cases) EXPECT_EQ(h.q(c.args), c.reply) << c.args[0] << " " << c.args.back();
  ASSERT_EQ(h.q({"25", "NOTES", "text"}).text, "4");
  EXPECT_EQ(h.q({"26", "NOTES"}).text, "         1");
  ASSERT_EQ(h.q({"4", "1"}).text, "0");
  EXPECT_EQ(h.q({"26", "NAME"}), (qbt::Reply{"-4", "-4"}));
  EXPECT_EQ(h.q({"27", "1"}), (qbt::Reply{"-4", "-4"}));
}

// A zero byte another program left in a field ends its text, and the trim
// works on what is left: the blank before the zero goes from a character
// field, a number's leading blanks go too.
TEST_F(Data, FieldTextEndsAtAZeroByte) {
  ASSERT_EQ(h.q({"4", "1"}).text, "0");
  auto f = dbf();
  f[193 + 1 + 3] = 0;                      // NAME "Smi" NUL "h" and blanks
  f[193 + 1 + 2] = ' ';                    // a blank just before the zero
  f[193 + 11 + 4] = 0;                     // AMOUNT "  12" NUL "50"
  qbt::writeFile(dir.path("P.DBF"), f);
  ASSERT_EQ(h.q({"3", dir.path("P")}).text, "1");
  ASSERT_EQ(h.q({"10", "1"}).text, "0");
  EXPECT_EQ(h.q({"26", "NAME"}), (qbt::Reply{"Sm", "0"}));
  EXPECT_EQ(h.q({"26", "AMOUNT"}), (qbt::Reply{"12", "0"}));
  EXPECT_EQ(h.q({"27", "1"}), (qbt::Reply{"Sm", "0"}));
}

TEST_F(Data, RecordAsText) {
  const std::string smith =
      "1" + CR + "N" + CR + "NAME,C,Smith" + CR + "AMOUNT,N,12.50" + CR + "BORN,D,19960305" + CR +
      "PAID,L,T" + CR + "NOTES,M" + CR;
  for (const char* mode : {"C", "c", "B", "CD", "", "x"}) EXPECT_EQ(h.q({"28", mode}), (qbt::Reply{smith, "0"})) << mode;
  EXPECT_EQ(h.q({"28", "D"}), (qbt::Reply{"-963", "-963"}));
  EXPECT_EQ(h.q({"28", "d"}), (qbt::Reply{"-963", "-963"}));
  EXPECT_EQ(h.q({"28"}), (qbt::Reply{"-7", "-7"}));

  ASSERT_EQ(h.q({"30", "C", "0", "NAME,Jones"}).text, "0");
  ASSERT_EQ(h.q({"15", "2", "2"}).text, "0");
  EXPECT_EQ(h.q({"28", "C"}).text, "2" + CR + "Y" + CR + "NAME,C,Jones" + CR + "AMOUNT,N," + CR + "BORN,D,        " +
                                       CR + "PAID,L, " + CR + "NOTES,M" + CR);
}

TEST_F(Data, RecordNeedsACurrentRecord) {
  ASSERT_EQ(h.q({"14", "1"}).text, "3");  // past the end
  for (const char* mode : {"C", "G"}) EXPECT_EQ(h.q({"28", mode}), (qbt::Reply{"-5", "-5"})) << mode;
  ASSERT_EQ(h.q({"4", "1"}).text, "0");
  EXPECT_EQ(h.q({"28", "C"}), (qbt::Reply{"-5", "-5"}));
}

TEST_F(Data, RecordIntoGlobals) {
  ASSERT_EQ(h.q({"25", "NOTES", "a memo"}).text, "6");
  h.setInteger("NAME", 7);
  EXPECT_EQ(h.q({"28", "g"}), (qbt::Reply{"0", "0"}));
  EXPECT_TRUE(h.isString("NAME"));
  EXPECT_EQ(h.globalText("NAME"), "Smith");
  EXPECT_EQ(h.globalText("AMOUNT"), "12.50");
  EXPECT_EQ(h.globalText("BORN"), "19960305");
  EXPECT_EQ(h.globalText("PAID"), "T");
  EXPECT_EQ(h.globalText("NOTES"), "a memo");
}

TEST_F(Data, Structure) {
  EXPECT_EQ(h.q({"29"}), (qbt::Reply{"5" + CR + "NAME,C,10,0" + CR + "AMOUNT,N,7,2" + CR + "BORN,D,8,0" + CR +
                                         "PAID,L,1,0" + CR + "NOTES,M,10,0" + CR,
                                     "0"}));
  ASSERT_EQ(h.q({"33", dir.path("S"), "2", "NAME,C,20,AMOUNT,N,10,2", "0"}).text, "2");
  EXPECT_EQ(h.q({"29"}).text, "2" + CR + "NAME,C,20,0" + CR + "AMOUNT,N,10,2" + CR);
  ASSERT_EQ(h.q({"6"}).text, "0");
  EXPECT_EQ(h.q({"29"}), (qbt::Reply{"-240", "-240"}));
}

TEST_F(Data, WriteFromText) {
  struct Case {
    std::string record;  // argument 2
    std::string input;
    std::string stored;  // the record afterwards
  } cases[] = {
      // Appending: fields not named stay blank.
      {"0", "NAME,Jones", rec("Jones")},
      {"-3", "PAID,n", rec("", "", "", "F")},
      {"99", "", rec("")},
      // Rewriting: only the named fields change.
      {"1", "AMOUNT,   3.25", rec("Smith", "3.25", "19960305", "T")},
      {"1", "", kSmith},
      {"1", "name,low\nPAID,f", rec("low", "12.50", "19960305", "F")},
      {"1", "NAME,a,b\r", rec("a,b", "12.50", "19960305", "T")},
      {"1", "NAME,Zed\rno comma here", rec("Zed", "12.50", "19960305", "T")},
      {"1", "NAME,ABCDEFGHIJKLM", rec("ABCDEFGHIJ", "12.50", "19960305", "T")},
      {"1", "BORN,19960230", rec("Smith", "12.50", "", "T")},
      {"1", "NOTES,not a memo\rNAME,Kim", rec("Kim", "12.50", "19960305", "T")},
      {"1", "NAME      XYZ,Long", rec("Long", "12.50", "19960305", "T")},
      // AMOUNT is N(7,2): a wider text is stored as its value, or as '*'.
      {"1", "AMOUNT,12345678901.5", rec("Smith", "*******", "19960305", "T")},
      {"1", "AMOUNT,  1234.5678", rec("Smith", "1234.57", "19960305", "T")},
  };
  int appended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record + " " + c.input);
    ASSERT_EQ(h.q({"30", "C", "1", "NAME,Smith\rAMOUNT,  12.50\rBORN,19960305\rPAID,T"}).text, "0");
    EXPECT_EQ(h.q({"30", "C", c.record, c.input}), (qbt::Reply{"0", "0"}));
    bool append = c.record != "1";
    appended += append;
    std::string number = append ? std::to_string(1 + appended) : "1";
    EXPECT_EQ(count(), std::to_string(1 + appended));
    EXPECT_EQ(h.q({"21"}).text, number);  // left on the written record
    EXPECT_EQ(stored(std::stoi(number)), c.stored);
  }
}

TEST_F(Data, UnknownNameWritesNothing) {
  auto before = dbf();
  struct Case {
    std::string record, input;
  } cases[] = {
      {"1", "NAME,Jones\r\nAMOUNT,   1.00"},  // CR LF: the LF starts the second name
      {"0", "NAME,Jones\r\nAMOUNT,   1.00"},
      {"1", "NAME,Jones\rNOPE,1"},
      {"1", ",Jones"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(h.q({"30", "C", c.record, c.input}), (qbt::Reply{"-4", "-4"}));
    EXPECT_EQ(dbf(), before);
  }
  ASSERT_EQ(h.q({"10", "1"}).text, "0");
  EXPECT_EQ(h.q({"30", "C", "1", "NAME,Jones\r\nAMOUNT,   1.00"}).text, "-4");
  EXPECT_EQ(h.q({"26", "NAME"}).text, "Smith");  // nothing of the input kept in the buffer
}

TEST_F(Data, WriteArgumentChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string reply;
  } cases[] = {
      {{"30"}, "-7"},
      {{"30", "C"}, "-7"},
      {{"30", "C", "0"}, "-7"},
      {{"30", "E", "0", "NAME,x"}, "-963"},
      {{"30", "CE", "0", "NAME,x", "NAME", "k"}, "-963"},
      {{"30", "GE", "0"}, "-7"},
      {{"30", "GE", "0", "NAME"}, "-7"},
      {{"30", "GEE", "0", "NAME", "k"}, "-7"},
  };
  auto before = dbf();
  for (const Case& c : cases) EXPECT_EQ(h.q(c.args), (qbt::Reply{c.reply, c.reply})) << c.args.size() << c.args[1];
  EXPECT_EQ(dbf(), before);
}

TEST_F(Data, WriteFromGlobals) {
  h.setString("NAME", "Global");
  h.setInteger("AMOUNT", 42);
  h.setString("BORN", "20000229");
  h.setSymbol("PAID", "yes");  // not a string: an empty text, so false
  h.setString("NOTES", "memo from a global");
  EXPECT_EQ(h.q({"30", "G", "0"}), (qbt::Reply{"0", "0"}));
  EXPECT_EQ(count(), "2");
  EXPECT_EQ(stored(2), rec("Global", "42", "20000229", "F", "1"));
  EXPECT_EQ(h.q({"21"}).text, "2");
  EXPECT_EQ(h.q({"26", "NAME"}).text, "Global");  // the buffer holds the new record
  EXPECT_EQ(h.q({"24", "NOTES"}).text, "memo from a global");

  h.setFloat("AMOUNT", 2.5);
  h.setString("NOTES", "changed");
  EXPECT_EQ(h.q({"30", "g", "2"}), (qbt::Reply{"0", "0"}));
  EXPECT_EQ(stored(2), rec("Global", "2.5", "20000229", "F", "1"));
  EXPECT_EQ(h.q({"24", "NOTES"}).text, "changed");
  ASSERT_EQ(h.q({"10", "1"}).text, "0");
  EXPECT_EQ(stored(1), kSmith);
}

TEST_F(Data, ScrambledFields) {
  h.setString("NAME", "secret");
  h.setString("AMOUNT", "   1.00");
  h.setString("NOTES", "hidden memo");
  ASSERT_EQ(h.q({"30", "GE", "0", "NAME,,NOTES", "k"}), (qbt::Reply{"0", "0"}));
  std::string scrambled = "secret";
  for (char& c : scrambled) c = char(c + 'k');
  EXPECT_EQ(h.q({"26", "NAME"}).text, scrambled);
  EXPECT_EQ(h.q({"26", "AMOUNT"}).text, "1.00");
  EXPECT_EQ(h.q({"26", "NAME", "D", "k"}), (qbt::Reply{"secret", "0"}));
  EXPECT_EQ(h.q({"27", "1", "d", "k"}).text, "secret");
  EXPECT_EQ(h.q({"24", "NOTES", "D", "k"}).text, "hidden memo");

  h.setString("NAME", "");
  h.setString("NOTES", "");
  EXPECT_EQ(h.q({"28", "GD", "NOTES,NAME", "k"}), (qbt::Reply{"0", "0"}));
  EXPECT_EQ(h.globalText("NAME"), "secret");
  EXPECT_EQ(h.globalText("NOTES"), "hidden memo");
  EXPECT_EQ(h.globalText("AMOUNT"), "1.00");
  // Pieces match whole names only; the key and the list must be given.
  EXPECT_EQ(h.q({"28", "GD", "NAM", "k"}).text, "0");
  EXPECT_EQ(h.globalText("NAME"), scrambled);
  EXPECT_EQ(h.q({"28", "GD", "NAME"}), (qbt::Reply{"-7", "-7"}));
  EXPECT_EQ(h.q({"28", "GD"}), (qbt::Reply{"-7", "-7"}));
  EXPECT_EQ(h.q({"26", "NAME", "D", ""}), (qbt::Reply{"-960", "-960"}));
  ASSERT_EQ(h.q({"30", "C", "0", ""}).text, "0");
  EXPECT_EQ(h.q({"26", "AMOUNT", "D", "k"}), (qbt::Reply{"-961", "-961"}));  // a blank number trims to nothing
}

TEST_F(Data, FieldListsLongerThan255CharactersCountWhole) {
  std::string list;
  while (list.size() < 300) list += "OTHER,";
  list += "NAME";
  h.setString("NAME", "far");
  ASSERT_EQ(h.q({"30", "GE", "1", list, "k"}).text, "0");
  EXPECT_EQ(h.q({"26", "NAME", "D", "k"}).text, "far");
  EXPECT_NE(h.q({"26", "NAME"}).text, "far");
  EXPECT_EQ(h.q({"28", "GD", list, "k"}).text, "0");
  EXPECT_EQ(h.globalText("NAME"), "far");
}

TEST_F(Data, ScrambleFailureWritesNothing) {
  auto before = dbf();
  h.setString("NAME", "");  // an empty text cannot be scrambled
  EXPECT_EQ(h.q({"30", "GE", "1", "NAME", "k"}), (qbt::Reply{"-961", "-961"}));
  h.setString("NAME", "x");
  EXPECT_EQ(h.q({"30", "GE", "0", "NAME", ""}), (qbt::Reply{"-960", "-960"}));
  EXPECT_EQ(dbf(), before);
  EXPECT_EQ(count(), "1");
}

// A write that a unique index refuses keeps nothing of its input in the
// record buffer, in text and in global mode, for a rewrite and for an append:
// reads of the current record never show values that are not in the file.
TEST(RefusedWrites, RefusedWriteLeavesNoInputInTheBuffer) {
  qbt::TempDir dir;
  qbt::Harness h;
  h.start();
  ASSERT_EQ(h.q({"33", dir.path("T"), "2", "NAME,C,10,AGE,N,3,0", "0"}).text, "1");
  ASSERT_EQ(h.q({"31", dir.path("U"), "NAME", "1", "0"}).text, "1");
  ASSERT_EQ(h.q({"30", "C", "0", "NAME,Ann\rAGE,5"}).text, "0");
  ASSERT_EQ(h.q({"30", "C", "0", "NAME,Bob\rAGE,7"}).text, "0");
  h.setString("NAME", "Ann");
  h.setString("AGE", "9");
  struct Case { std::vector<std::string> write; const char* name; const char* age; };
  const Case cases[] = {
      {{"30", "C", "2", "NAME,Ann\rAGE,9"}, "Bob", "7"},  // rewrite: the stored record
      {{"30", "G", "2"}, "Bob", "7"},
      {{"30", "C", "0", "NAME,Ann\rAGE,9"}, "", ""},      // append: no record, blank
      {{"30", "G", "0"}, "", ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(h.q({"10", "2"}).text, "0");
    EXPECT_EQ(h.q(c.write), (qbt::Reply{"-340", "-340"})) << c.write[1] << c.write[2];
    EXPECT_EQ(h.q({"19"}).text, "2");
    EXPECT_EQ(h.q({"21"}).text, "2");
    EXPECT_EQ(h.q({"26", "NAME"}).text, c.name) << c.write[1] << c.write[2];
    EXPECT_EQ(h.q({"26", "AGE"}).text, c.age) << c.write[1] << c.write[2];
  }
}

}  // namespace
