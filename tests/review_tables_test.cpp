// Interactions between the query, memo and index paths: filtered skips in the
// key order of an index, and memo rewrites of every size across several
// records and a reopen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// Table T with NAME (C 10) and AGE (N 3), records Dan 40, Ann 10, Cy 50,
// Bob 20, and an index on NAME as the order: Ann(2) Bob(4) Cy(3) Dan(1).
TEST(ReviewTables, FilteredSkipsFollowTheIndexOrder) {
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

// Many rewrites of short, block-sized and long texts over several records:
// every record keeps reading back its own last text, also after a reopen.
TEST(ReviewTables, MemoRewritesNeverTouchAnotherRecordsText) {
  qbt::TempDir dir;
  qbt::Harness h;
  h.start();
  ASSERT_EQ(h.q({"33", dir.path("T"), "2", "NAME,C,10,NOTES,M", "0"}).text, "1");
  const int kRecords = 5;
  for (int r = 0; r < kRecords; ++r) ASSERT_EQ(h.q({"30", "C", "0", "NAME,r"}).text, "0");
  std::vector<std::string> want(kRecords + 1);
  const int lengths[] = {0, 1, 300, 511, 512, 513, 1023, 1024, 1100, 1600, 40, 2047};
  uint32_t seed = 7;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int i = 0; i < 200; ++i) {
    int r = 1 + int(next(kRecords));
    int length = lengths[next(sizeof lengths / sizeof lengths[0])];
    std::string text(size_t(length), char('a' + i % 26));
    if (length > 2) text[size_t(length) / 2] = char('A' + i % 26);
    ASSERT_EQ(h.q({"10", std::to_string(r)}).text, "0");
    ASSERT_EQ(h.q({"25", "NOTES", text}).text, std::to_string(length ? length : 1));
    want[size_t(r)] = length ? text : " ";
    if (i % 50 == 49) {
      ASSERT_EQ(h.q({"6"}).text, "0");
      ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
    }
    for (int k = 1; k <= kRecords; ++k) {
      if (want[size_t(k)].empty()) continue;
      ASSERT_EQ(h.q({"10", std::to_string(k)}).text, "0");
      ASSERT_EQ(h.q({"24", "NOTES"}).text, want[size_t(k)]) << "record " << k << " after write " << i;
    }
  }
}

// A write that a unique index refuses keeps nothing of its input in the
// record buffer, in text and in global mode, for a rewrite and for an append:
// reads of the current record never show values that are not in the file.
TEST(ReviewTables, RefusedWriteLeavesNoInputInTheBuffer) {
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
