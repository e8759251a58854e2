// Damaged index files, as another program or a crash might leave them: every
// search, move and check gives a code, and nothing is read or written outside
// a node or walked forever (the suite runs under AddressSanitizer too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf_fixture.h"
#include "harness.h"
#include "ndx_fixture.h"

using qbt::Reply;
using qbt::both;

namespace {

std::string key(const std::string& k) { return ndxfix::textKey(k, 10); }

// NAME C 10 holding A to F: the keys of a sound index over the table.
std::vector<std::pair<int32_t, std::string>> sixKeys() {
  std::vector<std::pair<int32_t, std::string>> k;
  for (int r = 1; r <= 6; ++r) k.push_back({r, key(std::string(1, char('A' + r - 1)))});
  return k;
}

struct Damage {
  const char* what;
  std::vector<uint8_t> file;
  int seekC, seekF, top, bottom, check, rewrite;  // replies of 13 "C", 13 "F", 11, 12, 34, 30
};

std::vector<Damage> damages() {
  ndxfix::Header h;  // key length 10, 28 keys per node
  const auto all = sixKeys();
  const std::vector<std::pair<int32_t, std::string>> lower(all.begin(), all.begin() + 3), upper(all.begin() + 3, all.end());
  std::vector<Damage> d;

  h.next = 2;
  d.push_back({"a child beyond the file",
               ndxfix::indexFile(h, {ndxfix::branch(h, {{9, key("C")}}, 9)}), -140, -140, -140, -140, -140, -140});

  h.next = 4;
  std::vector<uint8_t> cut = ndxfix::indexFile(h, {ndxfix::branch(h, {{2, key("C")}}, 3), ndxfix::leaf(h, lower),
                                                   ndxfix::leaf(h, upper)});
  cut.resize(3 * 512 + 100);
  d.push_back({"a node cut short", cut, 2, -140, 0, -140, -140, 0});

  h.next = 2;
  std::vector<uint8_t> many = ndxfix::indexFile(h, {ndxfix::leaf(h, sixKeys())});
  ndxfix::put32(many, 512, 29);
  d.push_back({"more keys than a node holds", many, -950, -950, -950, -950, -950, -950});
  ndxfix::put32(many, 512, 0xFFFFFFFF);
  d.push_back({"a negative key count", many, -950, -950, -950, -950, -950, -950});

  d.push_back({"a root that is its own child",
               ndxfix::indexFile(h, {ndxfix::branch(h, {{1, key("C")}}, 1)}), -950, -950, -950, -950, -950, -950});

  h.next = 3;
  d.push_back({"two branches naming each other",
               ndxfix::indexFile(h, {ndxfix::branch(h, {{2, key("C")}}, 2), ndxfix::branch(h, {{1, key("C")}}, 1)}),
               -950, -950, -950, -950, -950, -950});

  h.next = 3;
  d.push_back({"a branch entry without a child",
               ndxfix::indexFile(h, {ndxfix::branch(h, {{2, key("C")}}, 0), ndxfix::leaf(h, lower)}),
               2, -950, 0, -950, -950, 0});

  // Seventy branches, each with one child, and a leaf at the bottom.
  h.next = 72;
  std::vector<std::vector<uint8_t>> chain;
  for (int b = 1; b <= 70; ++b) chain.push_back(ndxfix::nodeBlock(h, 0, {{b + 1, 0, ""}}));
  chain.push_back(ndxfix::leaf(h, sixKeys()));
  d.push_back({"a chain too deep for any index", ndxfix::indexFile(h, chain), -950, -950, -950, -950, -950, -950});

  // A deletion never leaves an empty leaf beneath a branch; another program
  // might. Moves pass over it.
  h.next = 5;
  d.push_back({"an empty leaf beneath a branch",
               ndxfix::indexFile(h, {ndxfix::branch(h, {{2, key("C")}, {3, key("C")}}, 4), ndxfix::leaf(h, lower),
                                     ndxfix::leaf(h, {}), ndxfix::leaf(h, upper)}),
               2, 2, 0, 0, 0, 0});

  h.next = 2;
  auto past = sixKeys();
  past[0].first = 99;
  d.push_back({"an entry past the table", ndxfix::indexFile(h, {ndxfix::leaf(h, past)}), 2, 2, -335, 0, -8, 0});
  past = sixKeys();
  past[2].first = 99;
  d.push_back({"the searched entry past the table", ndxfix::indexFile(h, {ndxfix::leaf(h, past)}), -335, 2, 0, 0, -8, 0});

  auto unordered = sixKeys();
  std::swap(unordered[0], unordered[4]);
  d.push_back({"keys out of order", ndxfix::indexFile(h, {ndxfix::leaf(h, unordered)}), 2, 2, 0, 0, -8, 0});

  h.next = 3;
  d.push_back({"one leaf named twice",
               ndxfix::indexFile(h, {ndxfix::branch(h, {{2, key("F")}}, 2), ndxfix::leaf(h, sixKeys())}),
               2, 2, 0, 0, -8, 0});
  return d;
}

class IndexDamaged : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    fixture::Table t;
    t.fields = {{"NAME", 'C', 10}};
    for (auto& [r, k] : sixKeys()) t.records.push_back(" " + k);
    table = t.bytes();
    qbt::writeFile(dir.path("T.DBF"), table);
    ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
  }
  qbt::Harness h;
  qbt::TempDir dir;
  std::vector<uint8_t> table;
};

TEST_F(IndexDamaged, EveryUseGivesACode) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    qbt::writeFile(dir.path("D.NDX"), d.file);
    ASSERT_EQ(h.q({"7", dir.path("D")}), both(1));
    EXPECT_EQ(h.q({"13", "C"}), both(d.seekC));
    EXPECT_EQ(h.q({"13", "F"}), both(d.seekF));
    EXPECT_EQ(h.q({"11"}), both(d.top));
    EXPECT_EQ(h.q({"12"}), both(d.bottom));
    EXPECT_EQ(h.q({"34", "1"}), both(d.check));
    // Moving and writing: a code or a result, always an end.
    for (int i = 0; i < 20 && h.q({"14", "1"}).text == "0"; ++i) {
    }
    EXPECT_EQ(qbt::readFile(dir.path("D.NDX")), d.file) << "reading wrote nothing";
    EXPECT_EQ(h.q({"30", "", "2", "NAME,BB"}), both(d.rewrite));
    ASSERT_EQ(h.q({"8", "1"}), both(0));
    qbt::writeFile(dir.path("T.DBF"), table);
  }
}

}  // namespace
