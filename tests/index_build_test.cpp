// Building index files: the shapes the bottom-up writer gives, equal keys
// in the order of their record number bytes, a unique build meeting a
// duplicate, the state a rebuild leaves, and a build of several runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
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

std::string numbered(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%05d", i);
  return text;
}

class IndexBuild : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }

  // A table T of one character field K (the given width) holding `keys`.
  void makeTable(const std::vector<std::string>& keys, int width, std::vector<bool> deleted = {}) {
    fixture::Table t;
    t.fields = {{"K", 'C', width}};
    for (size_t i = 0; i < keys.size(); ++i)
      t.records.push_back((i < deleted.size() && deleted[i] ? "*" : " ") + ndxfix::textKey(keys[i], size_t(width)));
    qbt::writeFile(dir.path("T.DBF"), t.bytes());
    ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
  }
  Reply create(bool unique = false) { return h.q({"31", dir.path("T"), "K", unique ? "1" : "0", "0"}); }
  std::vector<uint8_t> file() const { return qbt::readFile(dir.path("T.NDX")); }

  qbt::Harness h;
  qbt::TempDir dir;
};

TEST_F(IndexBuild, ShapesOfTheTree) {
  struct Case {
    int width;  // 10: 28 keys per node; 100: 4
    int records;
    uint32_t root, next;
    std::vector<int32_t> rootChildren;  // keyed children, then the rightmost; empty for a leaf root
  } cases[] = {
      {10, 0, 1, 2, {}},
      {10, 28, 1, 2, {}},
      {10, 29, 3, 4, {1, 2}},
      {100, 20, 6, 7, {1, 2, 3, 4, 5}},
      // The level above the leaves is full and a last leaf follows: the root
      // takes that leaf directly as its rightmost child.
      {100, 21, 8, 9, {6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records of width " + std::to_string(c.width));
    h.q({"6"});
    std::vector<std::string> keys;
    for (int i = 1; i <= c.records; ++i) keys.push_back(numbered(i));
    makeTable(keys, c.width);
    ASSERT_EQ(create(), both(1));
    std::vector<uint8_t> f = file();
    EXPECT_EQ(f.size(), size_t(c.next) * 512);
    EXPECT_EQ(ndxfix::u32(f, 0), c.root);
    EXPECT_EQ(ndxfix::u32(f, 4), c.next);
    ndxfix::Node root = ndxfix::nodeAt(f, c.root);
    std::vector<int32_t> children;
    if (!root.leaf)
      for (auto& e : root.entries) children.push_back(e.child);
    EXPECT_EQ(children, c.rootChildren);
    // A branch key is the greatest key beneath it.
    std::function<std::string(int32_t)> greatest = [&](int32_t block) {
      ndxfix::Node n = ndxfix::nodeAt(f, uint32_t(block));
      return n.leaf ? n.entries.back().key : greatest(n.entries.back().child);
    };
    for (size_t i = 0; !root.leaf && i + 1 < root.entries.size(); ++i) {
      EXPECT_EQ(root.entries[i].key, greatest(root.entries[i].child));
    }
    ndxfix::Tree t = ndxfix::readTree(f);
    ASSERT_EQ(int(t.entries.size()), c.records);
    EXPECT_TRUE(t.ordered && t.branchKeysHold) << t.problem;
    EXPECT_EQ(h.q({"34", "1"}), both(0));
    if (c.records > 0) {
      EXPECT_EQ(h.q({"13", numbered(c.records)}), both(2));
      EXPECT_EQ(h.q({"21"}).text, std::to_string(c.records));
    }
  }
}

TEST_F(IndexBuild, EqualKeysStandInTheByteOrderOfTheirRecordNumbers) {
  makeTable(std::vector<std::string>(300, "SAME"), 10);
  ASSERT_EQ(create(), both(1));
  std::vector<int32_t> want(300);
  std::iota(want.begin(), want.end(), 1);
  std::sort(want.begin(), want.end(), [](int32_t a, int32_t b) {
    return std::make_pair(a & 0xFF, a >> 8) < std::make_pair(b & 0xFF, b >> 8);
  });
  std::vector<int32_t> got = ndxfix::recordsOf(ndxfix::readTree(file()));
  EXPECT_EQ(got, want);
  EXPECT_EQ(std::vector<int32_t>(got.begin(), got.begin() + 4), (std::vector<int32_t>{256, 1, 257, 2}));
}

TEST_F(IndexBuild, DeletedRecordsAreIndexedAndTheBufferIsLeftBlank) {
  makeTable({"B", "A", "C"}, 10, {false, true, false});
  ASSERT_EQ(create(), both(1));
  EXPECT_EQ(ndxfix::recordsOf(ndxfix::readTree(file())), (std::vector<int32_t>{2, 1, 3}));
  ASSERT_EQ(h.q({"10", "3"}), both(0));
  ASSERT_EQ(h.q({"32", "1"}), both(0));
  EXPECT_EQ(h.q({"26", "K"}), (Reply{"", "0"}));
  EXPECT_EQ(qbx::tableAt(0).recordNumber, 3) << "the record number is not changed";
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"T.DBF", "T.NDX"}));
}

// Each key is taken as of its own record, also where the expression asks for
// the record number.
TEST_F(IndexBuild, KeysSeeTheirOwnRecordNumber) {
  makeTable({"X", "X", "X", "X", "X"}, 10);
  ASSERT_EQ(h.q({"10", "2"}), both(0));
  ASSERT_EQ(h.q({"31", dir.path("T"), "STR(6 - RECNO(), 1) + K", "0", "0"}), both(1));
  EXPECT_EQ(ndxfix::recordsOf(ndxfix::readTree(file())), (std::vector<int32_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(qbx::tableAt(0).recordNumber, 2);
  EXPECT_EQ(h.q({"34", "1"}), both(0));
}

// A unique build that meets a key twice fails. A create leaves no file (nor
// its new file beside); a rebuild leaves an index that refuses every use until
// it is rebuilt, and whose file cannot be opened from a half tree.
TEST_F(IndexBuild, UniqueBuildMeetingADuplicate) {
  makeTable({"A", "B", "A"}, 10);
  EXPECT_EQ(create(true), both(-340));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"T.DBF"}));
  EXPECT_EQ(h.q({"7", dir.path("T")}), both(-120));

  h.q({"6"});
  makeTable({"A", "B", "C"}, 10);
  ASSERT_EQ(create(true), both(1));
  ASSERT_EQ(h.q({"6"}), both(0));
  std::vector<uint8_t> table = qbt::readFile(dir.path("T.DBF"));
  table[table.size() - 11] = 'A';  // record 3 now holds A, behind the engine
  qbt::writeFile(dir.path("T.DBF"), table);
  ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
  ASSERT_EQ(h.q({"7", dir.path("T")}), both(1));

  EXPECT_EQ(h.q({"32", "1"}), both(-340));
  EXPECT_EQ(h.q({"13", "B"}), both(-950));
  EXPECT_EQ(h.q({"11"}), both(-950));
  EXPECT_EQ(h.q({"30", "", "0", "K,D"}), both(-950)) << "no write updates a cut index";
  EXPECT_EQ(h.q({"34", "1"}), both(-8));
  EXPECT_EQ(h.q({"8", "1"}), both(0));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"T.DBF", "T.NDX"}));

  // Rebuilt without the duplicate, it serves again.
  ASSERT_EQ(h.q({"30", "", "3", "K,C"}), both(0));
  ASSERT_EQ(h.q({"7", dir.path("T")}), both(1));
  EXPECT_EQ(h.q({"34", "1"}), both(-8));
  ASSERT_EQ(h.q({"32", "1"}), both(0));
  EXPECT_EQ(h.q({"34", "1"}), both(0));
  EXPECT_EQ(h.q({"13", "C"}), both(2));
}

TEST_F(IndexBuild, KeepFlagRefusesAnExistingFile) {
  makeTable({"A"}, 10);
  ASSERT_EQ(create(), both(1));
  EXPECT_EQ(h.q({"31", dir.path("T"), "K", "0", "1"}), both(-100)) << "open as an index";
  ASSERT_EQ(h.q({"8", "1"}), both(0));
  std::vector<uint8_t> before = file();
  EXPECT_EQ(h.q({"31", dir.path("T"), "K", "0", "1"}), both(-100)) << "the file exists";
  EXPECT_EQ(file(), before);
  EXPECT_EQ(h.q({"31", dir.path("T"), "K = 1", "0", "0"}), both(-550));
  EXPECT_EQ(h.q({"31", dir.path("T"), "K = \"A\"", "0", "0"}), both(-370)) << "a logical key";
  EXPECT_EQ(qbx::tableAt(0).firstIndex, -1);
}

// Keys of 100 bytes: 629 items a run, so 2,000 records make four runs in
// the temporary file, which is gone afterwards.
TEST_F(IndexBuild, SeveralRunsMergeIntoKeyOrder) {
  std::vector<int> order(2000);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<std::string> keys;
  for (int i : order) keys.push_back(numbered(i / 2));  // every key twice
  makeTable(keys, 100);
  ASSERT_EQ(create(), both(1));
  ndxfix::Tree t = ndxfix::readTree(file());
  ASSERT_EQ(t.entries.size(), 2000u);
  EXPECT_TRUE(t.ordered && t.branchKeysHold) << t.problem;
  for (size_t i = 0; i < t.entries.size(); ++i) {
    int32_t r = t.entries[i].second;
    ASSERT_EQ(t.entries[i].first, ndxfix::textKey(keys[size_t(r - 1)], 100));
  }
  EXPECT_EQ(h.q({"34", "1"}), both(0));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"T.DBF", "T.NDX"}));
}

}  // namespace
