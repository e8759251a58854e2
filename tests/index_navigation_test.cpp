// The table in the key order of its order index: top, bottom and skips with
// both ends, entries that name no record, a current key the index lacks,
// search texts for dates and numbers, and skips over an index that lists a
// record twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf_fixture.h"
#include "harness.h"
#include "ndx_fixture.h"

using qbt::Reply;
using qbt::both;

namespace {

class IndexNavigation : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }

  // NAME C 10, AMOUNT N 6 2, BORN D.
  void makeTable(const std::vector<std::string>& names, const std::vector<std::string>& amounts = {},
                 const std::vector<std::string>& dates = {}) {
    fixture::Table t;
    t.fields = {{"NAME", 'C', 10}, {"AMOUNT", 'N', 6, 2}, {"BORN", 'D', 8}};
    for (size_t i = 0; i < names.size(); ++i) {
      std::string amount = i < amounts.size() ? amounts[i] : "";
      std::string born = i < dates.size() ? dates[i] : "";
      t.records.push_back(" " + ndxfix::textKey(names[i], 10) + std::string(6 - amount.size(), ' ') + amount +
                          ndxfix::textKey(born, 8));
    }
    qbt::writeFile(dir.path("T.DBF"), t.bytes());
    ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
  }
  std::string at() { return h.q({"21"}).text; }

  qbt::Harness h;
  qbt::TempDir dir;
};

TEST_F(IndexNavigation, TopBottomAndSkipsFollowTheKeys) {
  makeTable({"C", "A", "D", "B"});
  ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "0", "0"}), both(1));
  struct Step {
    std::vector<std::string> command;
    int reply;
    std::string record;
  } steps[] = {
      {{"11"}, 0, "2"},       {{"14", "1"}, 0, "4"},  {{"14", "2"}, 0, "3"},
      {{"14", "1"}, 3, "-1"},  // past the end
      {{"14", "-1"}, 0, "3"},  // from the end back onto the last
      {{"14", "-2"}, 0, "4"}, {{"14", "-5"}, 1, "2"},  // before the first: on the first
      {{"12"}, 0, "3"},       {{"14", "-3"}, 0, "2"}, {{"14", "9"}, 3, "-1"},
      {{"10", "1"}, 0, "1"},  {{"14", "1"}, 0, "3"},  // from a record reached by number
      {{"14", "0"}, 0, "3"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command[0] + (s.command.size() > 1 ? " " + s.command[1] : ""));
    EXPECT_EQ(h.q(s.command), both(s.reply));
    EXPECT_EQ(at(), s.record);
  }
}

TEST_F(IndexNavigation, EntriesAndKeysThatDoNotFit) {
  makeTable({"A", "B", "C"});
  // An entry naming record 99 of three.
  ndxfix::Header x;
  qbt::writeFile(dir.path("X.NDX"),
                 ndxfix::indexFile(x, {ndxfix::leaf(x, {{1, ndxfix::textKey("A", 10)},
                                                        {99, ndxfix::textKey("B", 10)},
                                                        {3, ndxfix::textKey("C", 10)}})}));
  ASSERT_EQ(h.q({"7", dir.path("X")}), both(1));
  EXPECT_EQ(h.q({"11"}), both(0));
  EXPECT_EQ(h.q({"14", "1"}), both(-335));
  EXPECT_EQ(h.q({"13", "B"}), both(-335));
  EXPECT_EQ(h.q({"12"}), both(0));
  ASSERT_EQ(h.q({"8", "1"}), both(0));

  // The current record's key changed behind the engine: a skip cannot find
  // where it stands.
  ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "0", "0"}), both(1));
  ASSERT_EQ(h.q({"10", "2"}), both(0));
  std::vector<uint8_t> table = qbt::readFile(dir.path("T.DBF"));
  table[129 + 25 + 1] = 'Q';  // record 2 (header 129, records of 25): B becomes Q
  qbt::writeFile(dir.path("T.DBF"), table);
  ASSERT_EQ(h.q({"10", "1"}), both(0));
  ASSERT_EQ(h.q({"10", "2"}), both(0));
  EXPECT_EQ(h.q({"14", "1"}), both(-330));
}

TEST_F(IndexNavigation, SearchTextsForNumbersAndDates) {
  makeTable({"A", "B", "C"}, {"12.50", "-3.00", "100.00"}, {"19991231", "", "18500704"});
  ASSERT_EQ(h.q({"31", dir.path("AMOUNTS"), "AMOUNT", "0", "0"}), both(1));
  ASSERT_EQ(h.q({"31", dir.path("DAYS"), "BORN", "0", "0"}), both(2));
  struct Case {
    const char* index;
    const char* text;
    int reply;
    const char* record;
  } cases[] = {
      {"1", "12.50", 0, "1"}, {"1", "12.5", 0, "1"},  {"1", "-3", 0, "2"},
      {"1", "13", 4, "3"},    {"1", "1000", 3, "-1"},
      {"2", "19991231", 0, "1"}, {"2", "18500704", 0, "3"}, {"2", "19000101", 4, "1"},
      {"2", "199", -515, "-1"},  // a short date text is not read past its end
      // A year or a month finds its first day on, as the first characters of a text key.
      {"2", "1999", 2, "1"}, {"2", "199912", 2, "1"}, {"2", "1998", 4, "1"}, {"2", "2000", 4, "2"},  // the blank date sorts last
      {"2", "185007", 2, "3"}, {"2", "199913", -515, "-1"},
      {"2", "", -515, "-1"},      {"2", "        ", -515, "-1"}, {"2", "19991340", -515, "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + ": \"" + c.text + "\"");
    ASSERT_EQ(h.q({"9", c.index}).text, std::to_string(std::stoi(c.index) - 1));
    h.q({"13", "~"});  // a position nothing is found at, for the failures below
    h.q({"12"});
    h.q({"14", "1"});
    EXPECT_EQ(h.q({"13", c.text}), both(c.reply));
    EXPECT_EQ(at(), c.record);
  }
}

// Record 2 listed twice (keys B and D): after landing on the second entry a
// skip must go on from there, not find record 2's own entry again and circle.
TEST_F(IndexNavigation, SkipsEndOnAnIndexListingARecordTwice) {
  makeTable({"A", "B", "C"});
  ndxfix::Header x;
  qbt::writeFile(dir.path("X.NDX"),
                 ndxfix::indexFile(x, {ndxfix::leaf(x, {{1, ndxfix::textKey("A", 10)},
                                                        {2, ndxfix::textKey("B", 10)},
                                                        {3, ndxfix::textKey("C", 10)},
                                                        {2, ndxfix::textKey("D", 10)}})}));
  ASSERT_EQ(h.q({"7", dir.path("X")}), both(1));
  ASSERT_EQ(h.q({"11"}), both(0));
  std::vector<std::string> visited{at()};
  Reply r;
  for (int i = 0; i < 10 && (r = h.q({"14", "1"})) == both(0); ++i) visited.push_back(at());
  EXPECT_EQ(r, both(3));
  EXPECT_EQ(visited, (std::vector<std::string>{"1", "2", "3", "2"}));

  // A filter nothing passes walks the whole index, and ends.
  EXPECT_EQ(h.q({"35", "NAME = \"Z\""}), both(3));
  ASSERT_EQ(h.q({"11"}), both(0));
  EXPECT_EQ(h.q({"14", "1"}), both(3));
}

}  // namespace
