// Index files: the header and key checks of open, open and close on the
// index chain, selection, the byte forms of keys, the next block taken from
// the file length, and blank padding of short character keys.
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

// NAME C 10, AGE N 3, BORN D 8.
std::string row(const std::string& name, int age, const std::string& born = "        ") {
  std::string a = std::to_string(age);
  return " " + ndxfix::textKey(name, 10) + std::string(3 - a.size(), ' ') + a + born;
}

class IndexFile : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    writeTable("PEOPLE", {row("SMITH", 40), row("JONES", 1), row("BROWN", 60)});
    ASSERT_EQ(h.q({"3", dir.path("PEOPLE")}), both(1));
  }
  void writeTable(const std::string& name, const std::vector<std::string>& rows) {
    fixture::Table t;
    t.fields = {{"NAME", 'C', 10}, {"AGE", 'N', 3}, {"BORN", 'D', 8}};
    t.records = rows;
    qbt::writeFile(dir.path(name + ".DBF"), t.bytes());
  }
  qbx::TableEntry& table() { return qbx::tableAt(qbx::engine.currentTable); }

  qbt::Harness h;
  qbt::TempDir dir;
};

TEST_F(IndexFile, HeaderAndKeyChecksRefuseTheFileAndUseNoNumber) {
  ASSERT_EQ(h.q({"31", dir.path("GOOD"), "NAME", "0", "0"}), both(1));

  ndxfix::Header base;  // NAME, key length 10: one empty leaf
  struct Case {
    const char* what;
    std::function<void(ndxfix::Header&)> change;
    int code;
    size_t cutTo = 0;  // keep only this many bytes of the file
  } cases[] = {
      {"key length 0", [](auto& x) { x.keyLength = 0; x.entrySize = 18; }, -320},
      {"key length 120", [](auto& x) { x.keyLength = 120; x.keysPerNode = 4; }, -320},
      {"3 keys per node", [](auto& x) { x.keysPerNode = 3; }, -320},
      {"51 keys per node", [](auto& x) { x.keysPerNode = 51; x.entrySize = 10; x.keyLength = 2; }, -320},
      {"entry too small for its key", [](auto& x) { x.entrySize = 17; }, -320},
      {"full node larger than a block", [](auto& x) { x.keysPerNode = 50; }, -320},
      {"numeric key not 8 bytes", [](auto& x) { x.numeric = 1; x.keyLength = 4; }, -320},
      {"root in the header block", [](auto& x) { x.root = 0; }, -320},
      {"root beyond the file", [](auto& x) { x.root = 2; }, -320},
      {"header cut short", [](auto&) {}, -140, 279},
      {"logical key", [](auto& x) { x.expression = "AGE > 3"; }, -350},
      {"numeric header, character key", [](auto& x) { x.numeric = 1; x.keyLength = 8; }, -360},
      {"character key of another length", [](auto& x) { x.keyLength = 8; }, -360},
      {"expression that does not compile", [](auto& x) { x.expression = "NAME +"; }, -580},
      {"256 bytes of expression, no NUL", [](auto& x) { x.expression = "NAME" + std::string(252, ' '); }, -540},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ndxfix::Header bad = base;
    c.change(bad);
    std::vector<uint8_t> f = ndxfix::indexFile(bad, {ndxfix::leaf(bad, {})});
    if (c.cutTo) f.resize(c.cutTo);
    qbt::writeFile(dir.path("BAD.NDX"), f);
    EXPECT_EQ(h.q({"7", dir.path("BAD")}), both(c.code));
    EXPECT_EQ(table().firstIndex, 0);
    EXPECT_EQ(table().orderIndex, 0);
  }
  qbt::writeFile(dir.path("OK.NDX"), ndxfix::indexFile(base, {ndxfix::leaf(base, {})}));
  EXPECT_EQ(h.q({"7", dir.path("OK")}), both(2));
}

// A build stopped part way leaves keys per node 0 and maybe a cut file. The
// index opens so that it can be rebuilt, answers nothing from its partial
// tree, and is sound again after command 32.
TEST_F(IndexFile, AnInterruptedBuildOpensOnlyToBeRebuilt) {
  ndxfix::Header interrupted;
  interrupted.keysPerNode = 0;
  interrupted.root = 7;  // the cut file no longer holds it
  qbt::writeFile(dir.path("HALF.NDX"), ndxfix::indexFile(interrupted, {}));
  ASSERT_EQ(h.q({"7", dir.path("HALF")}), both(1));
  EXPECT_EQ(h.q({"13", "SMITH"}), both(-950));
  EXPECT_EQ(h.q({"11"}), both(-950));
  EXPECT_EQ(h.q({"34", "1"}), both(-8));
  EXPECT_EQ(h.q({"30", "", "1", "NAME,SMYTHE"}), both(-950)) << "no write while an index awaits its rebuild";
  EXPECT_EQ(h.q({"32", "1"}), both(0));
  EXPECT_EQ(h.q({"34", "1"}), both(0));
  EXPECT_EQ(h.q({"13", "SMITH"}), both(2)) << "found by its first characters";
  std::vector<uint8_t> f = qbt::readFile(dir.path("HALF.NDX"));
  EXPECT_EQ(ndxfix::u16(f, 14), 28) << "the real header is back";
}

TEST_F(IndexFile, AnOpenIndexIsFoundAgainFromAnyTable) {
  ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "0", "0"}), both(1));
  ASSERT_EQ(h.q({"9", "1"}), both(0));
  writeTable("OTHER", {row("X", 1)});
  ASSERT_EQ(h.q({"3", dir.path("OTHER")}), both(2));
  EXPECT_EQ(h.q({"7", dir.path("names.ndx")}), both(1));
  EXPECT_EQ(table().orderIndex, -1) << "the other table gets no order index";
  EXPECT_EQ(qbx::tableAt(0).orderIndex, 0);
  EXPECT_EQ(qbx::tableAt(0).firstIndex, 0);
}

TEST_F(IndexFile, KeyBytesOnDisk) {
  ASSERT_EQ(h.q({"31", dir.path("AGES"), "AGE", "1", "0"}), both(1));
  std::vector<uint8_t> f = qbt::readFile(dir.path("AGES.NDX"));
  EXPECT_EQ(f[22], 0);
  EXPECT_EQ(f[23], 1);
  EXPECT_EQ(ndxfix::u16(f, 16), 1) << "numeric keys";
  ndxfix::Node leaf = ndxfix::nodeAt(f, 1);
  ASSERT_EQ(leaf.entries.size(), 3u);
  EXPECT_EQ(leaf.entries[0].record, 2);  // age 1
  const uint8_t one[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(f.data() + 512 + 4 + 8, one, 8));

  // Dates are day numbers; the blank date sorts after every real one.
  writeTable("DATES", {row("A", 1, "        "), row("B", 2, "19991231"), row("C", 3, "18000101")});
  ASSERT_EQ(h.q({"3", dir.path("DATES")}), both(2));
  ASSERT_EQ(h.q({"31", dir.path("BORN"), "BORN", "0", "0"}), both(2));
  ndxfix::Tree t = ndxfix::readTree(qbt::readFile(dir.path("BORN.NDX")));
  EXPECT_EQ(ndxfix::recordsOf(t), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(ndxfix::numberOf(t.entries[2].first), 1.0e100);
}

TEST_F(IndexFile, CloseAndSelectFollowTheChain) {
  ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "0", "0"}), both(1));
  writeTable("OTHER", {row("X", 1)});
  ASSERT_EQ(h.q({"3", dir.path("OTHER")}), both(2));
  ASSERT_EQ(h.q({"31", dir.path("OTHERS"), "NAME", "0", "0"}), both(2));

  // An index of the first table selected on the second: physical order.
  EXPECT_EQ(qbx::indexSelect(0), 1);
  EXPECT_EQ(table().orderIndex, -1);
  EXPECT_EQ(qbx::indexClose(7), -1);
  EXPECT_EQ(qbx::engine.lastError, -310);

  EXPECT_EQ(qbx::indexClose(1), 0);
  EXPECT_EQ(table().firstIndex, -1);
  EXPECT_EQ(table().orderIndex, -1);
  EXPECT_EQ(qbx::indexClose(1), -1) << "closed already";
}

TEST_F(IndexFile, NodeDescendOnALeafLeavesThePath) {
  ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "0", "0"}), both(1));
  ASSERT_EQ(qbx::indexFirst(0), 0);
  int16_t top = (*qbx::engine.indexList)[0].pathTop;
  EXPECT_EQ(qbx::nodeDescend(0, 1), -1);
  EXPECT_EQ((*qbx::engine.indexList)[0].pathTop, top);
  EXPECT_EQ(qbx::nodePop(0), -1) << "the leaf is the root";
  qbx::indexDropPath(0);
  EXPECT_EQ(qbx::nodePop(0), -2);
}

// A process stopped after a split wrote its nodes but before the header
// leaves nextBlock on a live node; the next split must not overwrite it.
TEST_F(IndexFile, NextBlockComesFromTheFileLengthWhenLarger) {
  std::vector<std::string> rows;
  for (int i = 0; i < 28; ++i) rows.push_back(row("K" + std::to_string(100 + i), i));
  writeTable("MANY", rows);
  ASSERT_EQ(h.q({"3", dir.path("MANY")}), both(2));
  ASSERT_EQ(h.q({"31", dir.path("MANY"), "NAME", "0", "0"}), both(1));
  ASSERT_EQ(h.q({"8", "1"}), both(0));
  std::vector<uint8_t> f = qbt::readFile(dir.path("MANY.NDX"));
  ASSERT_EQ(f.size(), 1024u);
  ndxfix::put32(f, 4, 1);  // stale: block 1 is the live root leaf
  qbt::writeFile(dir.path("MANY.NDX"), f);

  ASSERT_EQ(h.q({"7", dir.path("MANY")}), both(1));
  ASSERT_EQ(h.q({"30", "", "0", "NAME,K200\rAGE,9"}), both(0));
  f = qbt::readFile(dir.path("MANY.NDX"));
  EXPECT_EQ(f.size(), 4u * 512);
  EXPECT_EQ(ndxfix::u32(f, 0), 3u);
  EXPECT_EQ(ndxfix::u32(f, 4), 4u);
  ndxfix::Tree t = ndxfix::readTree(f);
  EXPECT_TRUE(t.ok && t.ordered && t.branchKeysHold) << t.problem;
  EXPECT_EQ(t.entries.size(), 29u);
  EXPECT_EQ(h.q({"34", "1"}), both(0));
}

// A character key whose value is shorter on some records than on a blank
// one is padded with blanks, in the build and in every later key alike.
TEST_F(IndexFile, ShortCharacterKeysArePaddedWithBlanks) {
  ASSERT_EQ(h.q({"31", dir.path("AGED"), "IIF(AGE>50,\"OLD\",\"YOUNG\")", "0", "0"}), both(1));
  ASSERT_EQ(h.q({"30", "", "0", "NAME,NEW\rAGE,70"}), both(0));
  ndxfix::Tree t = ndxfix::readTree(qbt::readFile(dir.path("AGED.NDX")));
  ASSERT_EQ(t.entries.size(), 4u);
  EXPECT_EQ(t.entries[0], (std::pair<std::string, int32_t>{"OLD  ", 3}));
  EXPECT_EQ(t.entries[1], (std::pair<std::string, int32_t>{"OLD  ", 4}));
  EXPECT_EQ(t.entries[2].first, "YOUNG");
  EXPECT_EQ(h.q({"34", "1"}), both(0));
  EXPECT_EQ(h.q({"13", "OLD  "}), both(0));
  EXPECT_EQ(h.q({"21"}).text, "3");
}

}  // namespace
