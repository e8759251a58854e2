// Queries: the filter (35) and the skip that honours it (14), the sum of a
// numeric field (22), and the memo search (40).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/query.h"
#include "harness.h"

namespace {

// Table Q: NAME C 10, AGE N 3, AMOUNT N 6 2, NOTES M. Ages 25, 40, 35, 20, 50;
// amounts 1.5, 2.25 and three blanks; memos on records 1 and 3. On record 1.
class Query : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    ASSERT_EQ(h.q({"33", dir.path("Q"), "4", "NAME,C,10,AGE,N,3,0,AMOUNT,N,6,2,NOTES,M", "0"}).text, "1");
    const char* rows[] = {"NAME,Ann\rAGE, 25\rAMOUNT,  1.50", "NAME,Bob\rAGE, 40\rAMOUNT,  2.25", "NAME,Cy\rAGE, 35",
                          "NAME,Di\rAGE, 20", "NAME,Ed\rAGE, 50"};
    for (const char* row : rows) ASSERT_EQ(h.q({"30", "C", "0", row}).text, "0");
    ASSERT_EQ(h.q({"10", "1"}).text, "0");
    ASSERT_EQ(h.q({"25", "NOTES", "Hello World"}).text, "11");
    ASSERT_EQ(h.q({"10", "3"}).text, "0");
    ASSERT_EQ(h.q({"25", "NOTES", "another memo"}).text, "12");
    ASSERT_EQ(h.q({"10", "1"}).text, "0");
  }
  std::string at() { return h.q({"21"}).text; }

  qbt::TempDir dir;
  qbt::Harness h;
};

TEST_F(Query, FilterLandsOnTheFirstPassingRecord) {
  struct Case {
    std::string filter;
    qbt::Reply reply;
    std::string record;
  } cases[] = {
      {"AGE > 30", {"0", "0"}, "2"},
      {"AGE < 30 .AND. NAME = 'Di'", {"0", "0"}, "4"},
      {"AGE = 25", {"0", "0"}, "1"},
      {"AGE > 100", {"3", "3"}, "-1"},
      {"NAME", {"3", "3"}, "-1"},      // a character value lets no record pass
      {"AGE + 1", {"3", "3"}, "-1"},   // nor does a number
      {"AGE > 'X'", {"3", "3"}, "-1"}, // nor an evaluation that fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    ASSERT_EQ(h.q({"10", "3"}).text, "0");
    EXPECT_EQ(h.q({"35", c.filter}), c.reply);
    EXPECT_EQ(at(), c.record);
  }
}

TEST_F(Query, SkipsCountOnlyPassingRecords) {
  ASSERT_EQ(h.q({"35", "AGE > 30"}).text, "0");  // passing: 2, 3, 5
  struct Case {
    std::string from, n;
    std::string reply, record;
  } cases[] = {
      {"2", "2", "0", "5"},  {"1", "1", "0", "2"}, {"2", "1", "0", "3"}, {"3", "1", "0", "5"},
      {"5", "1", "3", "-1"}, {"5", "-1", "0", "3"}, {"5", "-2", "0", "2"}, {"2", "-1", "1", "1"},
      {"3", "-5", "1", "1"}, {"1", "3", "0", "5"}, {"1", "4", "3", "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " " + c.n);
    ASSERT_EQ(h.q({"10", c.from}).text, "0");
    EXPECT_EQ(h.q({"14", c.n}), (qbt::Reply{c.reply, c.reply}));
    EXPECT_EQ(at(), c.record);
  }
  // Back from past the end: the last passing record.
  ASSERT_EQ(h.q({"14", "1"}).text, "3");
  EXPECT_EQ(h.q({"14", "-1"}).text, "0");
  EXPECT_EQ(at(), "5");
}

TEST_F(Query, FilterIsReplacedAndRemoved) {
  struct Case {
    std::string filter;
    qbt::Reply reply;
  } cases[] = {
      {"   ", {"0", "0"}},
      {"", {"0", "0"}},
      {"NAME = 'Ann", {"-590", "-590"}},  // a compile error leaves no filter
      {"AGE >", {"-580", "-580"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    ASSERT_EQ(h.q({"35", "AGE < 30"}).text, "0");  // passing: 1, 4
    EXPECT_EQ(h.q({"35", c.filter}), c.reply);
    ASSERT_EQ(h.q({"10", "1"}).text, "0");
    EXPECT_EQ(h.q({"14", "1"}).text, "0");
    EXPECT_EQ(at(), "2");
  }
  ASSERT_EQ(h.q({"35", "AGE < 30"}).text, "0");
  ASSERT_EQ(h.q({"35", "AGE > 45"}).text, "0");
  EXPECT_EQ(at(), "5");
  EXPECT_EQ(h.q({"35"}), (qbt::Reply{"-7", "-7"}));
}

TEST_F(Query, FilterGoesWithItsTable) {
  ASSERT_EQ(h.q({"35", "AGE > 30"}).text, "0");
  ASSERT_EQ(h.q({"4", "1"}).text, "0");
  // The next table takes the same slot; the old filter must not run on it.
  ASSERT_EQ(h.q({"33", dir.path("R"), "1", "AGE,N,3,0", "0"}).text, "1");
  for (const char* age : {" 10", " 20", " 30"}) ASSERT_EQ(h.q({"30", "C", "0", std::string("AGE,") + age}).text, "0");
  ASSERT_EQ(h.q({"10", "1"}).text, "0");
  EXPECT_EQ(h.q({"14", "1"}), (qbt::Reply{"0", "0"}));
  EXPECT_EQ(at(), "2");
}

TEST_F(Query, SkipZeroReadsTheRecordAgain) {
  ASSERT_EQ(h.q({"10", "2"}).text, "0");
  ASSERT_EQ(h.q({"26", "NAME"}).text, "Bob");
  auto f = qbt::readFile(dir.path("Q.DBF"));
  size_t name = 32 * 5 + 1 + 30 * 1 + 1;  // header, record 1, deletion flag
  f[name] = 'R';
  qbt::writeFile(dir.path("Q.DBF"), f);
  EXPECT_EQ(h.q({"14", "0"}), (qbt::Reply{"0", "0"}));
  EXPECT_EQ(h.q({"26", "NAME"}).text, "Rob");
  EXPECT_EQ(at(), "2");

  ASSERT_EQ(h.q({"14", "9"}).text, "3");
  EXPECT_EQ(h.q({"14", "0"}), (qbt::Reply{"-5", "-5"}));
  EXPECT_EQ(h.q({"14"}), (qbt::Reply{"-7", "-7"}));
  ASSERT_EQ(h.q({"6"}).text, "0");
  EXPECT_EQ(h.q({"14", "0"}), (qbt::Reply{"-5", "-5"}));
  EXPECT_EQ(h.q({"14", "1"}), (qbt::Reply{"-240", "-240"}));
}

TEST_F(Query, Sum) {
  ASSERT_EQ(h.q({"10", "3"}).text, "0");
  EXPECT_EQ(h.q({"22", "AMOUNT"}), (qbt::Reply{"3.75", "0"}));
  EXPECT_EQ(at(), "3");
  EXPECT_EQ(h.q({"22", "age"}), (qbt::Reply{"170", "0"}));
  // Deleted records count; the filter plays no part.
  ASSERT_EQ(h.q({"15", "2", "2"}).text, "0");
  ASSERT_EQ(h.q({"35", "AGE < 30"}).text, "0");
  EXPECT_EQ(h.q({"22", "AMOUNT"}).text, "3.75");
  // An unpositioned table stays unpositioned.
  ASSERT_EQ(h.q({"14", "9"}).text, "3");
  EXPECT_EQ(h.q({"22", "AMOUNT"}).text, "3.75");
  EXPECT_EQ(at(), "-1");

  struct Case {
    std::vector<std::string> args;
    qbt::Reply reply;
  } cases[] = {
      {{"22", "NAME"}, {"-6", "-6"}},
      {{"22", "NOTES"}, {"-6", "-6"}},
      {{"22", "NOPE"}, {"-4", "-4"}},
      {{"22"}, {"-7", "-7"}},
  };
  for (const Case& c : cases) EXPECT_EQ(h.q(c.args), c.reply) << c.args.back();

  ASSERT_EQ(h.q({"33", dir.path("E"), "1", "BIG,N,10,2", "0"}).text, "2");
  EXPECT_EQ(h.q({"22", "BIG"}), (qbt::Reply{"-1", "-1"}));
  ASSERT_EQ(h.q({"30", "C", "0", "BIG,1234567.89"}).text, "0");
  EXPECT_EQ(h.q({"22", "BIG"}).text, "1.23457E+06");
  ASSERT_EQ(h.q({"6"}).text, "0");
  EXPECT_EQ(h.q({"22", "AMOUNT"}), (qbt::Reply{"0", "-240"}));
  EXPECT_EQ(h.q({"22"}), (qbt::Reply{"0", "-240"}));
}

TEST_F(Query, SearchMemos) {
  struct Case {
    std::string from, piece;
    std::string reply, record;
  } cases[] = {
      {"1", "world", "0", "1"},  {"1", "HELLO W", "0", "1"}, {"1", "memo", "0", "3"},
      {"2", "world", "3", "5"},  {"3", "world", "3", "5"},   {"4", "", "0", "4"},
      {"1", "hello world!", "3", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " " + c.piece);
    ASSERT_EQ(h.q({"10", c.from}).text, "0");
    EXPECT_EQ(h.q({"40", "NOTES", c.piece}), (qbt::Reply{c.reply, "0"}));
    // After "not found" the table is left as a go to past the last record leaves it.
    EXPECT_EQ(at(), c.record);
  }
  ASSERT_EQ(h.q({"15", "3", "3"}).text, "0");  // deleted records are searched too
  ASSERT_EQ(h.q({"10", "2"}).text, "0");
  EXPECT_EQ(h.q({"40", "notes", "ANOTHER"}).text, "0");
  EXPECT_EQ(at(), "3");

  struct Error {
    std::vector<std::string> args;
    std::string code;
  } errors[] = {
      {{"40", "NAME", "x"}, "-610"},
      {{"40", "NOPE", "x"}, "-4"},
      {{"40", "NOTES"}, "-7"},
  };
  for (const Error& e : errors) EXPECT_EQ(h.q(e.args), (qbt::Reply{e.code, e.code})) << e.args[1];
}

TEST(ContainsText, Cases) {
  struct Case {
    const char *text, *piece;
    int16_t found;
  } cases[] = {
      {"abc", "", 1}, {"", "", 1}, {"ab", "abc", 0}, {"abc", "bc", 1},
      {"abc", "abd", 0}, {"aab", "ab", 1}, {"abc", "abc", 1}, {"", "a", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(qbx::containsText(c.text, c.piece), c.found) << c.text << "/" << c.piece;
}

// Table T with NAME (C 10) and AGE (N 3), records Dan 40, Ann 10, Cy 50,
// Bob 20, and an index on NAME as the order: Ann(2) Bob(4) Cy(3) Dan(1).
TEST(FilterInKeyOrder, FilteredSkipsFollowTheIndexOrder) {
  qbt::TempDir dir;
  qbt::Harness h;
  h.start();
  ASSERT_EQ(h.q({"33", dir.path("T"), "2", "NAME,C,10,AGE,N,3,0", "0"}).text, "1");
  for (const char* item : {"NAME,Dan\rAGE,40", "NAME,Ann\rAGE,10", "NAME,Cy\rAGE,50", "NAME,Bob\rAGE,20"})
    ASSERT_EQ(h.q({"30", "C", "0", item}).text, "0");
  ASSERT_EQ(h.q({"31", dir.path("TN"), "NAME", "0", "0"}).text, "1");

  // Ann fails the filter, so the first passing record in key order is Bob.
  ASSERT_EQ(h.q({"35", "AGE > 15"}), (qbt::Reply{"0", "0"}));
  EXPECT_EQ(h.q({"21"}).text, "4");
  struct Step { const char* count; const char* reply; const char* record; };
  const Step steps[] = {
      {"1", "0", "3"},    // Cy
      {"1", "0", "1"},    // Dan
      {"1", "3", "-1"},   // past the end
      {"-1", "0", "1"},   // from the end back onto Dan
      {"-2", "0", "4"},   // over Cy to Bob
      {"-1", "1", "2"},   // nothing earlier passes: on the first key, Ann
  };
  for (const Step& s : steps) {
    EXPECT_EQ(h.q({"14", s.count}), (qbt::Reply{s.reply, s.reply})) << "skip " << s.count;
    EXPECT_EQ(h.q({"21"}).text, s.record) << "skip " << s.count;
  }

  // An appended record takes its place in key order under the filter.
  ASSERT_EQ(h.q({"30", "C", "0", "NAME,Al\rAGE,99"}).text, "0");
  EXPECT_EQ(h.q({"14", "-1"}), (qbt::Reply{"1", "1"}));  // Al is the first key
  EXPECT_EQ(h.q({"21"}).text, "5");
  EXPECT_EQ(h.q({"14", "1"}), (qbt::Reply{"0", "0"}));   // Ann fails, Bob passes
  EXPECT_EQ(h.q({"21"}).text, "4");
  // Sum and memo-free reads leave the position alone.
  EXPECT_EQ(h.q({"22", "AGE"}), (qbt::Reply{"219", "0"}));
  EXPECT_EQ(h.q({"21"}).text, "4");
}

}  // namespace
