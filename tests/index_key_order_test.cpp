// Numeric and date indexes in either byte order of their keys: files as
// dBASE writes them (the double as a little-endian machine holds it) and as
// the engine writes them (the bytes reversed). An opened file is read and
// written in its own order; a new one takes the order the session asked for
// in gDBKeyOrder; a rebuild keeps the file's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbf_fixture.h"
#include "field/field.h"
#include "harness.h"
#include "ndx_fixture.h"

using qbt::both;
using qbt::Reply;

namespace {

double dayOf(const std::string& date) {
  double d = qbx::kBlankDateDay;
  qbx::dateToDayNumber(date.c_str(), &d);
  return d;
}

// NAME C 10, AMOUNT N 8 2, BORN D 8.
struct Row {
  std::string name;
  double amount;
  std::string born;  // 8 blanks for a blank date
};

std::string amountText(double a) {
  char b[16];
  std::snprintf(b, sizeof b, "%8.2f", a);
  return b;
}

// 90 records: amounts with repeats and negatives, dates over 1990-1998
// (none in February 1996), two blank dates.
std::vector<Row> rows() {
  std::vector<Row> r;
  for (int i = 1; i <= 90; ++i) {
    char name[12], born[12];
    std::snprintf(name, sizeof name, "N%03d", i);
    int year = 1990 + i * 7 % 9, month = 1 + i * 5 % 12, day = 1 + i * 3 % 28;
    if (year == 1996 && month == 2) month = 3;
    std::snprintf(born, sizeof born, "%04d%02d%02d", year, month, day);
    r.push_back({name, (i * 37 % 101) - 50 + (i % 4) * 0.25, i % 45 == 0 ? "        " : born});
  }
  return r;
}

class IndexKeyOrder : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fixture::Table t;
    t.fields = {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8}};
    std::vector<double> amounts, days;
    for (const Row& r : rows()) {
      t.records.push_back(" " + ndxfix::textKey(r.name, 10) + amountText(r.amount) + r.born);
      amounts.push_back(r.amount);
      days.push_back(dayOf(r.born));
    }
    qbt::writeFile(dir.path("T.DBF"), t.bytes());
    qbt::writeFile(dir.path("AMOUNTS.NDX"), ndxfix::numericIndex("AMOUNT", amounts, lowFirst()));
    qbt::writeFile(dir.path("BORNS.NDX"), ndxfix::numericIndex("BORN", days, lowFirst()));
  }
  bool lowFirst() const { return GetParam(); }
  std::string orderName() const { return lowFirst() ? "dBASE" : "Quillbox"; }
  // Starts a session asking for `order` in new indexes ("" asks for none)
  // and opens the table with both indexes: AMOUNTS is 1, BORNS 2.
  void openAll(const std::string& order = "") {
    if (order.empty())
      h.setVoid("gDBKeyOrder");
    else
      h.setString("gDBKeyOrder", order);
    h.start();
    ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
    ASSERT_EQ(h.q({"7", dir.path("AMOUNTS")}), both(1));
    ASSERT_EQ(h.q({"7", dir.path("BORNS")}), both(2));
  }
  std::string at() { return h.q({"21"}).text; }
  // The file's tree read in its order: sound, and one entry per record.
  void expectSoundFile(const std::string& name, size_t records) {
    SCOPED_TRACE(name);
    ndxfix::Tree t = ndxfix::readTree(qbt::readFile(dir.path(name)), lowFirst());
    EXPECT_TRUE(t.ok && t.ordered && t.branchKeysHold) << t.problem;
    EXPECT_EQ(t.entries.size(), records);
  }

  qbt::Harness h;
  qbt::TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(BothOrders, IndexKeyOrder, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "DbaseOrder" : "EngineOrder"; });

TEST_P(IndexKeyOrder, OpenedFilesTellTheirOrderCheckAndSeek) {
  // The session's own preference does not change what a file holds.
  openAll(lowFirst() ? "" : "dBASE");
  for (const char* index : {"1", "2"}) {
    EXPECT_EQ(h.q({"47", index}), (Reply{orderName(), "0"}));
    EXPECT_EQ(h.q({"34", index}), both(0)) << index;
  }
  std::vector<Row> all = rows();
  struct Case {
    const char* index;
    std::string text;
    int reply;
  } cases[] = {
      {"1", amountText(all[9].amount), 0},  // exact
      {"1", "-12.10", 4},                   // missing, between keys
      {"1", "1000", 3},                     // missing, above every key
      {"2", all[9].born, 0},
      {"2", "1996", 2},                     // a year: its first day on
      {"2", all[9].born.substr(0, 6), 2},   // a month
      {"2", "199602", 4},                   // a month without records: the next date
      {"2", "2040", 4},                     // after every date: the blank dates
      {"2", "19961340", -515},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " \"" + c.text + "\"");
    ASSERT_EQ(h.q({"9", c.index}).text, std::to_string(std::stoi(c.index) - 1));
    EXPECT_EQ(h.q({"13", c.text}), both(c.reply));
    if (c.reply < 0 || c.reply == 3) continue;
    int r = std::stoi(at());
    ASSERT_GT(r, 0);
    const Row& found = all[size_t(r - 1)];
    if (c.index == std::string("1")) {
      if (c.reply == 0) { EXPECT_EQ(amountText(found.amount), c.text); }
      // The smallest amount not below the text's.
      double want = std::stod(c.text);
      for (const Row& other : all)
        if (other.amount >= want) { EXPECT_LE(found.amount, other.amount); }
    } else {
      if (c.reply == 0) { EXPECT_EQ(found.born, c.text); }
      if (c.reply == 2) { EXPECT_EQ(found.born.substr(0, c.text.size()), c.text); }
      if (c.reply == 4) { EXPECT_GT(dayOf(found.born), dayOf((c.text + "0101").substr(0, 8))); }
      // No date of the index lies between the text's first day and the one found.
      double from = dayOf((c.text + "0101").substr(0, 8));
      for (const Row& other : all)
        if (dayOf(other.born) >= from) { EXPECT_LE(dayOf(found.born), dayOf(other.born)); }
    }
  }
  // Key order walks ascending amounts.
  ASSERT_EQ(h.q({"9", "1"}).text, "0");
  std::vector<double> walked;
  for (std::string s = h.q({"11"}).text; s == "0"; s = h.q({"14", "1"}).text)
    walked.push_back(std::stod(h.q({"26", "AMOUNT"}).text));
  EXPECT_EQ(walked.size(), all.size());
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
  // Reading changes no index.
  h.q({"2"});
  EXPECT_EQ(qbt::readFile(dir.path("AMOUNTS.NDX")), ndxfix::numericIndex("AMOUNT", [&] {
              std::vector<double> a;
              for (const Row& r : all) a.push_back(r.amount);
              return a;
            }(), lowFirst()));
}

TEST_P(IndexKeyOrder, FilesStayCurrentInTheirOrderThroughAppendsRewritesAndDeletes) {
  openAll(lowFirst() ? "" : "dBASE");
  size_t records = rows().size();
  // Appends that split leaves and the root.
  for (int i = 0; i < 80; ++i, ++records) {
    char born[12];
    std::snprintf(born, sizeof born, "%04d%02d%02d", 1980 + i % 30, 1 + i % 12, 1 + i % 28);
    ASSERT_EQ(h.q({"30", "C", "0", "NAME,A" + std::to_string(i) + "\rAMOUNT," + amountText(i * 13 % 70 - 30.5) +
                                           "\rBORN," + born}),
              both(0));
  }
  // Rewrites that move keys (each a deletion and an insertion), one to a blank date.
  for (int r = 1; r <= 60; r += 3)
    ASSERT_EQ(h.q({"30", "C", std::to_string(r), "AMOUNT," + amountText(r * 1.5) + "\rBORN,2001" + std::string(r % 2 ? "0101" : "1231")}),
              both(0));
  ASSERT_EQ(h.q({"30", "C", "7", "BORN,        "}), both(0));
  ASSERT_EQ(h.q({"15", "10", "14"}), both(0));
  for (const char* index : {"1", "2"}) {
    EXPECT_EQ(h.q({"34", index}), both(0)) << index;
    EXPECT_EQ(h.q({"47", index}).text, orderName());
  }
  EXPECT_EQ(h.q({"9", "2"}).text, "1");
  EXPECT_EQ(h.q({"13", "2001"}), both(2));
  EXPECT_EQ(h.q({"26", "BORN"}).text, "20010101");
  ASSERT_EQ(h.q({"2"}), both(0));
  expectSoundFile("AMOUNTS.NDX", records);
  expectSoundFile("BORNS.NDX", records);

  // Removing records rebuilds both indexes, each in its own order.
  openAll(lowFirst() ? "" : "dBASE");
  ASSERT_EQ(h.q({"17", "3", "5"}), both(0));
  records -= 3;
  for (const char* index : {"1", "2"}) {
    EXPECT_EQ(h.q({"34", index}), both(0)) << index;
    EXPECT_EQ(h.q({"47", index}).text, orderName());
  }
  // So does command 32, in a session that asks for the other order.
  ASSERT_EQ(h.q({"2"}), both(0));
  openAll(lowFirst() ? "Quillbox" : "DBASE");
  ASSERT_EQ(h.q({"32", "-1"}), both(0));
  EXPECT_EQ(h.q({"34", "1"}), both(0));
  EXPECT_EQ(h.q({"47", "2"}).text, orderName());
  ASSERT_EQ(h.q({"2"}), both(0));
  expectSoundFile("AMOUNTS.NDX", records);
  expectSoundFile("BORNS.NDX", records);
}

// The first key of a new numeric index holding 1.0, and its header's mark.
struct NewFile {
  std::string key;
  bool marked;
};
NewFile firstKeyOf(const std::vector<uint8_t>& f) {
  return {std::string(f.begin() + 512 + 12, f.begin() + 512 + 20),
          std::memcmp(f.data() + 280, "KEYS LE", 8) == 0};
}

class NewIndexOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::Table t;
    t.fields = {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8}};
    t.records = {" ONE          1.00        "};
    qbt::writeFile(dir.path("T.DBF"), t.bytes());
    qbt::writeFile(dir.path("E.DBF"), fixture::Table{t.fields, {}}.bytes());
  }
  qbt::Harness h;
  qbt::TempDir dir;
};

TEST_F(NewIndexOrder, NewIndexesTakeTheSessionsOrder) {
  struct Case {
    const char* global;  // nullptr: not set
    bool lowFirst;
  } cases[] = {{nullptr, false}, {"Quillbox", false}, {"other", false}, {"dBASE", true}, {"dbase", true}, {"DBASE ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.global ? c.global : "(none)");
    if (c.global) h.setString("gDBKeyOrder", c.global); else h.setVoid("gDBKeyOrder");
    h.start();
    ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
    ASSERT_EQ(h.q({"31", dir.path("A"), "AMOUNT", "0", "0"}), both(1));
    ASSERT_EQ(h.q({"31", dir.path("N"), "NAME", "0", "0"}), both(2));
    EXPECT_EQ(h.q({"47", "1"}), (Reply{c.lowFirst ? "dBASE" : "Quillbox", "0"}));
    EXPECT_EQ(h.q({"47", "2"}), (Reply{"", "0"}));  // character keys have no byte order
    EXPECT_EQ(h.q({"47", "3"}), both(-320));
    ASSERT_EQ(h.q({"2"}), both(0));
    NewFile f = firstKeyOf(qbt::readFile(dir.path("A.NDX")));
    EXPECT_EQ(f.key, c.lowFirst ? ndxfix::lowFirstKey(1.0) : ndxfix::numberKey(1.0));
    EXPECT_EQ(f.marked, c.lowFirst);
    EXPECT_FALSE(firstKeyOf(qbt::readFile(dir.path("N.NDX"))).marked);
  }
}

// An index whose keys cannot tell its order keeps it by the header's mark;
// a file without the mark takes the session's order.
TEST_F(NewIndexOrder, KeysThatCannotTellLeaveItToTheMarkThenTheSession) {
  h.setString("gDBKeyOrder", "dBASE");
  h.start();
  ASSERT_EQ(h.q({"3", dir.path("E")}), both(1));
  ASSERT_EQ(h.q({"31", dir.path("EMPTY"), "AMOUNT", "0", "0"}), both(1));
  ASSERT_EQ(h.q({"2"}), both(0));
  std::vector<uint8_t> marked = qbt::readFile(dir.path("EMPTY.NDX"));
  std::vector<uint8_t> unmarked = marked;
  std::memset(unmarked.data() + 280, 0, 8);
  qbt::writeFile(dir.path("BARE.NDX"), unmarked);

  h.setVoid("gDBKeyOrder");
  h.start();
  ASSERT_EQ(h.q({"3", dir.path("E")}), both(1));
  ASSERT_EQ(h.q({"7", dir.path("EMPTY")}), both(1));
  ASSERT_EQ(h.q({"7", dir.path("BARE")}), both(2));
  EXPECT_EQ(h.q({"47", "1"}).text, "dBASE");
  EXPECT_EQ(h.q({"47", "2"}).text, "Quillbox");
  // The first key goes in in the file's order.
  ASSERT_EQ(h.q({"30", "C", "0", "NAME,X\rAMOUNT,    2.00"}), both(0));
  ASSERT_EQ(h.q({"2"}), both(0));
  EXPECT_EQ(firstKeyOf(qbt::readFile(dir.path("EMPTY.NDX"))).key, ndxfix::lowFirstKey(2.0));
  EXPECT_EQ(firstKeyOf(qbt::readFile(dir.path("BARE.NDX"))).key, ndxfix::numberKey(2.0));
  // One key is enough to tell, whatever the session asks for.
  h.setString("gDBKeyOrder", "dBASE");
  h.start();
  ASSERT_EQ(h.q({"3", dir.path("E")}), both(1));
  ASSERT_EQ(h.q({"7", dir.path("BARE")}), both(1));
  EXPECT_EQ(h.q({"47", "1"}).text, "Quillbox");
  EXPECT_EQ(h.q({"34", "1"}), both(0));
}

// At normal an index is marked for rebuild before its first change; a file
// cut off there opens only to be rebuilt, and the rebuild keeps its order.
TEST_F(NewIndexOrder, AnInterruptedFileIsRebuiltInItsOrder) {
  h.setString("gDBDurability", "normal");
  h.setString("gDBKeyOrder", "dBASE");
  h.start();
  ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
  ASSERT_EQ(h.q({"31", dir.path("A"), "AMOUNT", "0", "0"}), both(1));
  ASSERT_EQ(h.q({"30", "C", "0", "NAME,TWO\rAMOUNT,    2.00"}), both(0));
  std::vector<uint8_t> cutOff = qbt::readFile(dir.path("A.NDX"));
  ASSERT_EQ(h.q({"2"}), both(0));
  qbt::writeFile(dir.path("A.NDX"), cutOff);

  h.setVoid("gDBDurability");
  h.setVoid("gDBKeyOrder");
  h.start();
  ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
  ASSERT_EQ(h.q({"7", dir.path("A")}), both(1));
  EXPECT_EQ(h.q({"34", "1"}), both(-8));
  EXPECT_EQ(h.q({"47", "1"}).text, "dBASE");
  ASSERT_EQ(h.q({"32", "1"}), both(0));
  EXPECT_EQ(h.q({"34", "1"}), both(0));
  ASSERT_EQ(h.q({"2"}), both(0));
  std::vector<uint8_t> f = qbt::readFile(dir.path("A.NDX"));
  EXPECT_EQ(firstKeyOf(f).key, ndxfix::lowFirstKey(1.0));
  ndxfix::Tree t = ndxfix::readTree(f, true);
  EXPECT_TRUE(t.ok && t.ordered);
  EXPECT_EQ(t.entries.size(), 2u);
}

}  // namespace
