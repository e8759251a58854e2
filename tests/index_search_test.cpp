// Key search and moves in key order: partial and whole keys, equal keys over
// two leaves, the counts of a skip at both ends, finding an entry by key and
// record, searches after deletions left branch keys above their leaves, and
// stored keys that hold NUL bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbf_fixture.h"
#include "harness.h"
#include "index/index_tree.h"
#include "ndx_fixture.h"
#include "table/engine.h"

using qbt::Reply;
using qbt::both;

namespace {

class IndexSearch : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }

  // A table of one character field holding the given keys (record 1 first),
  // and an index on it (slot 0). Width 100 gives 4 keys per node.
  void makeIndex(const std::vector<std::string>& keys, int width = 10, bool unique = false) {
    width_ = width;
    fixture::Table t;
    t.fields = {{"K", 'C', width}};
    for (const std::string& k : keys) t.records.push_back(" " + ndxfix::textKey(k, size_t(width)));
    qbt::writeFile(dir.path("T.DBF"), t.bytes());
    ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
    ASSERT_EQ(h.q({"31", dir.path("T"), "K", unique ? "1" : "0", "0"}), both(1));
  }
  // The search text: the key padded to the field width, NUL after it.
  std::string full(const std::string& k) const { return ndxfix::textKey(k, size_t(width_)); }
  const uint8_t* bytes(const std::string& s) const { return reinterpret_cast<const uint8_t*>(s.c_str()); }
  int32_t current() const {
    const uint8_t* e = qbx::nodeCurrentEntry(0);
    if (!e) return 0;
    int32_t r;
    std::memcpy(&r, e + 4, 4);
    return r;
  }
  ndxfix::Tree tree() const { return ndxfix::readTree(qbt::readFile(dir.path("T.NDX"))); }
  // Rewrites record n through command 30.
  Reply put(int n, const std::string& k) { return h.q({"30", "", std::to_string(n), "K," + k}); }

  qbt::Harness h;
  qbt::TempDir dir;
  int width_ = 10;
};

TEST_F(IndexSearch, WholeAndPartialTexts) {
  makeIndex({"TAYLOR", "SMITH", "ADAMS"});
  struct Case {
    std::string text;
    int seek;        // indexSeek
    int32_t record;  // entry it stands on; 0 none
    int reply;       // command 13
  } cases[] = {
      {"SM", 1, 2, 2},
      {"SMITH     ", 0, 2, 0},
      {"SMITH", 1, 2, 2},
      {"SMITHS", 2, 1, 4},
      {"SMZ", 2, 1, 4},
      {"A", 1, 3, 2},
      {"", 1, 3, 2},
      {"TZ", 3, 0, 3},
      {"TAYLOR    and more", 0, 1, 0},  // compared over the key length only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(qbx::indexSeek(0, bytes(c.text)), c.seek);
    EXPECT_EQ(current(), c.record);
    EXPECT_EQ(h.q({"13", c.text}), both(c.reply));
    EXPECT_EQ(h.q({"21"}).text, c.record ? std::to_string(c.record) : "-1");
  }
}

TEST_F(IndexSearch, FiveEqualKeysOverTwoLeavesAreFoundFromTheFirst) {
  makeIndex({"A", "X", "X", "X", "X", "X", "Z"}, 100);
  std::vector<uint8_t> f = qbt::readFile(dir.path("T.NDX"));
  ASSERT_EQ(ndxfix::u32(f, 0), 3u) << "two leaves and a root";
  EXPECT_EQ(ndxfix::nodeAt(f, 1).entries.back().key, full("X"));
  EXPECT_EQ(ndxfix::nodeAt(f, 2).entries.front().key, full("X"));
  std::string x = full("X");
  EXPECT_EQ(qbx::indexSeek(0, bytes(x)), 0);
  EXPECT_EQ(current(), 2);
  EXPECT_EQ(qbx::indexSeek(0, bytes("X")), 1);
  EXPECT_EQ(current(), 2);
}

TEST_F(IndexSearch, SkipCountsAtBothEnds) {
  // Ten keys over three leaves: record r holds the r-th key.
  makeIndex({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}, 100);
  auto standOn = [&](int32_t r) {
    std::string k = full(std::string(1, char('A' + r - 1)));
    ASSERT_EQ(qbx::indexFindEntry(0, bytes(k), r), 0);
  };
  struct Case {
    const char* what;
    int32_t from;  // 0: no path
    int32_t n;
    int32_t moved;
    int32_t on;  // record of the current entry afterwards; 0 none
  } cases[] = {
      {"5 from the third-last", 8, 5, 2, 0},
      {"-3 from the second", 2, -3, -1, 0},
      {"0 on an entry", 6, 0, 0, 6},
      {"0 with no path", 0, 0, 0, 1},
      {"1 with no path", 0, 1, 1, 2},
      {"across two leaves", 3, 6, 6, 9},
      {"back across two leaves", 10, -9, -9, 1},
      {"to the last", 1, 9, 9, 10},
      {"one past the last", 10, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qbx::indexDropPath(0);
    if (c.from) standOn(c.from);
    EXPECT_EQ(qbx::indexSkip(0, c.n), c.moved);
    EXPECT_EQ(current(), c.on);
  }

  // Past the end, a skip starts again from the last entry.
  qbx::indexDropPath(0);
  standOn(8);
  ASSERT_EQ(qbx::indexSkip(0, 5), 2);
  EXPECT_EQ(qbx::indexSkip(0, -2), -2);
  EXPECT_EQ(current(), 8);

  // So does one after a search above every key.
  std::string z = full("Z");
  EXPECT_EQ(qbx::indexSeek(0, bytes(z)), 3);
  EXPECT_EQ(qbx::nodeCurrentEntry(0), nullptr);
  EXPECT_EQ(qbx::indexSkip(0, -1), -1);
  EXPECT_EQ(current(), 9);
  EXPECT_EQ(qbx::indexLast(0), 0);
  EXPECT_EQ(current(), 10);
}

TEST_F(IndexSearch, AnEmptyIndex) {
  makeIndex({});
  EXPECT_EQ(qbx::indexSeek(0, bytes("A")), 3);
  EXPECT_EQ(qbx::indexFirst(0), 3);
  EXPECT_EQ(qbx::indexLast(0), 3);
  EXPECT_EQ(qbx::indexSkip(0, 1), 0);
  EXPECT_EQ(qbx::indexSkip(0, -1), 0);
  EXPECT_EQ(h.q({"11"}), both(3));
  EXPECT_EQ(h.q({"21"}), both(-1));
}

TEST_F(IndexSearch, FindEntryByKeyAndRecord) {
  // Records 4, 9 and 12 share a key; in the second table they are the last.
  for (std::string last : {"Z", ""}) {
    SCOPED_TRACE(last.empty() ? "shared key last" : "a greater key after them");
    std::vector<std::string> keys(12, "A");
    keys[3] = keys[8] = keys[11] = "M";
    if (!last.empty()) keys[0] = last;
    h.q({"6"});
    makeIndex(keys);
    std::string m = full("M");
    EXPECT_EQ(qbx::indexFindEntry(0, bytes(m), 9), 0);
    EXPECT_EQ(current(), 9);
    EXPECT_EQ(qbx::indexFindEntry(0, bytes(m), 5), last.empty() ? 3 : 1);
    EXPECT_EQ(current(), last.empty() ? 0 : 1);
    std::string b = full("B");
    EXPECT_EQ(qbx::indexFindEntry(0, bytes(b), 2), 2);
    EXPECT_EQ(current(), 4);
  }
}

// Deleting the greatest keys of a leaf leaves its branch key above the keys
// still in it. A search for a key between the two must go on to the next
// leaf, where that key or greater ones are; else a key that is there is not
// found, its rewrite leaves a second entry, and a unique check misses it.
TEST_F(IndexSearch, SearchGoesOnPastALeafWhoseGreatestKeysWereDeleted) {
  // Leaves [A B C D] [D E F G], the root key D.
  makeIndex({"A", "B", "C", "D", "D", "E", "F", "G"}, 100);
  std::vector<uint8_t> f = qbt::readFile(dir.path("T.NDX"));
  ASSERT_EQ(ndxfix::u32(f, 0), 3u);
  ASSERT_EQ(ndxfix::nodeAt(f, 3).entries[0].key, full("D"));
  ASSERT_EQ(put(4, "Z"), both(0));  // the first leaf keeps A B C
  ASSERT_EQ(ndxfix::nodeAt(qbt::readFile(dir.path("T.NDX")), 1).keyCount, 3u);

  EXPECT_EQ(h.q({"13", full("D")}), both(0));
  EXPECT_EQ(h.q({"21"}).text, "5");
  EXPECT_EQ(h.q({"13", "CZ"}), both(4));
  EXPECT_EQ(h.q({"21"}).text, "5");
  std::string c = full("C2");
  EXPECT_EQ(qbx::indexSeek(0, bytes(c)), 2);
  EXPECT_EQ(current(), 5);

  // A rewrite finds its old entry there.
  ASSERT_EQ(put(5, "Q"), both(0));
  EXPECT_EQ(h.q({"34", "1"}), both(0));
  EXPECT_EQ(tree().entries.size(), 8u);
  EXPECT_TRUE(tree().branchKeysHold) << tree().problem;
}

// A key whose place is the start of a leaf but which is below the branch key
// left of that leaf goes at the end of the previous leaf instead (the same
// place in key order), so it never stands right of a greater branch key.
TEST_F(IndexSearch, KeysBelowAStaleBranchKeyStayLeftOfIt) {
  struct Case {
    const char* what;
    bool unique;
    std::vector<std::string> keys;  // leaves of four, root key = the fourth
    std::string add;
  } cases[] = {
      {"a duplicate after its equals", false, {"A", "B", "X", "Y", "Z1", "Z2", "Z3", "Z4"}, "X"},
      {"a new key", true, {"A", "B", "X", "Y", "Z1", "Z2", "Z3", "Z4"}, "X5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.q({"6"});
    makeIndex(c.keys, 100, c.unique);
    ASSERT_EQ(put(4, "ZZ"), both(0));  // Y leaves the first leaf; its key stays in the root
    ASSERT_EQ(put(0, c.add), both(0));
    ndxfix::Tree t = tree();
    EXPECT_TRUE(t.branchKeysHold) << t.problem;
    EXPECT_EQ(ndxfix::nodeAt(qbt::readFile(dir.path("T.NDX")), 1).keyCount, 4u);
    // Keys added later still land in order.
    ASSERT_EQ(put(0, "X2"), both(0));
    ASSERT_EQ(put(0, "X7"), both(0));
    t = tree();
    EXPECT_TRUE(t.ordered && t.branchKeysHold) << t.problem;
    EXPECT_EQ(h.q({"34", "1"}), both(0));
    EXPECT_EQ(put(0, c.add), c.unique ? both(-340) : both(0));
  }
}

// Keys written by other programs may hold NUL bytes. A stored key is always
// compared over the whole key length, never cut at its first NUL.
TEST_F(IndexSearch, StoredKeysWithNulBytes) {
  using namespace std::string_literals;
  makeIndex({"AB\0A"s, "AB\0A"s, "AB\0C"s});
  std::string b = ndxfix::textKey("AB\0B"s, 10);
  EXPECT_EQ(qbx::indexAddKey(0, bytes(b), 4), 0);
  EXPECT_EQ(ndxfix::recordsOf(tree()), (std::vector<int32_t>{1, 2, 4, 3}));
  EXPECT_TRUE(tree().ordered);
  EXPECT_EQ(qbx::indexFindEntry(0, bytes(b), 4), 0);
  EXPECT_EQ(qbx::indexDeleteKey(0, bytes(b), 4), 0);
  EXPECT_EQ(ndxfix::recordsOf(tree()), (std::vector<int32_t>{1, 2, 3}));
  std::string a = ndxfix::textKey("AB\0A"s, 10);
  EXPECT_EQ(qbx::indexDeleteKey(0, bytes(a), 3), 1);
  EXPECT_EQ(qbx::indexAddKey(0, bytes(a), 2), 2);

  // A rewrite through the engine removes the old entry and adds the new one.
  ASSERT_EQ(put(2, "ZZ"), both(0));
  EXPECT_EQ(ndxfix::recordsOf(tree()), (std::vector<int32_t>{1, 3, 2}));
  EXPECT_EQ(h.q({"34", "1"}), both(0));
}

}  // namespace
