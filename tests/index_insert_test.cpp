// Adding and deleting keys: the leaf split and the first root split, the
// results for keys already there or absent, emptied nodes, and a randomized
// run of adds and deletes held against a model of the index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

class IndexInsert : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }

  // One field K of the given form holding `keys`; an index on it (slot 0).
  void makeIndex(const fixture::Field& field, const std::vector<std::string>& keys, bool unique = false) {
    fixture::Table t;
    t.fields = {field};
    for (const std::string& k : keys) t.records.push_back(" " + k);
    qbt::writeFile(dir.path("T.DBF"), t.bytes());
    ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
    ASSERT_EQ(h.q({"31", dir.path("T"), "K", unique ? "1" : "0", "0"}), both(1));
  }
  std::vector<uint8_t> file() const { return qbt::readFile(dir.path("T.NDX")); }
  ndxfix::Tree tree() const { return ndxfix::readTree(file()); }
  std::vector<std::string> keysOf(const ndxfix::Node& n) const {
    std::vector<std::string> k;
    for (size_t i = 0; i < n.keyCount; ++i) k.push_back(n.entries[i].key);
    return k;
  }
  const uint8_t* bytes(const std::string& s) const { return reinterpret_cast<const uint8_t*>(s.c_str()); }

  qbt::Harness h;
  qbt::TempDir dir;
};

std::vector<std::string> names(int from, int to) {
  std::vector<std::string> k;
  for (int i = from; i <= to; ++i) k.push_back(ndxfix::textKey("K" + std::to_string(i), 10));
  return k;
}

// A full leaf of 28 keys (key length 10) takes a 29th: the lower half goes
// to a new block, the old block keeps the upper half, and a new root above
// them grows the file by two blocks.
TEST_F(IndexInsert, FullLeafSplitsIntoANewLowerHalfAndANewRoot) {
  struct Case {
    std::string key;
    size_t lower, upper;
  } cases[] = {{"K99", 14, 15}, {"K00", 15, 14}, {"K22A", 15, 14}, {"K23A", 14, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    h.q({"6"});
    makeIndex({"K", 'C', 10}, names(10, 37));
    ASSERT_EQ(file().size(), 1024u);
    ASSERT_EQ(h.q({"30", "", "0", "K," + c.key}), both(0));

    std::vector<uint8_t> f = file();
    EXPECT_EQ(f.size(), 4u * 512);
    EXPECT_EQ(ndxfix::u32(f, 0), 3u) << "root";
    EXPECT_EQ(ndxfix::u32(f, 4), 4u) << "next block";
    std::vector<std::string> all = names(10, 37);
    all.push_back(ndxfix::textKey(c.key, 10));
    std::sort(all.begin(), all.end());
    std::vector<std::string> lower(all.begin(), all.begin() + long(c.lower));
    std::vector<std::string> upper(all.begin() + long(c.lower), all.end());
    EXPECT_EQ(keysOf(ndxfix::nodeAt(f, 2)), lower) << "new block: the lower half";
    EXPECT_EQ(keysOf(ndxfix::nodeAt(f, 1)), upper) << "old block: the upper half";
    ndxfix::Node root = ndxfix::nodeAt(f, 3);
    ASSERT_EQ(root.keyCount, 1u);
    EXPECT_EQ(root.entries[0].child, 2);
    EXPECT_EQ(root.entries[0].key, names(10, 23).back()) << "the lower half's greatest key before the insert";
    EXPECT_EQ(root.entries[1].child, 1);
    EXPECT_EQ(h.q({"34", "1"}), both(0));
  }
}

TEST_F(IndexInsert, KeysAlreadyThereOrAbsent) {
  makeIndex({"K", 'C', 10}, names(10, 14));
  std::string k12 = ndxfix::textKey("K12", 10), k99 = ndxfix::textKey("K99", 10);
  std::vector<uint8_t> before = file();
  EXPECT_EQ(qbx::indexAddKey(0, bytes(k12), 3), 2);
  EXPECT_EQ(qbx::indexDeleteKey(0, bytes(k12), 4), 1) << "held by another record";
  EXPECT_EQ(qbx::indexDeleteKey(0, bytes(k99), 3), 1) << "absent";
  EXPECT_EQ(file(), before);

  // Equal keys stand in the order they were added.
  EXPECT_EQ(qbx::indexAddKey(0, bytes(k12), 9), 0);
  EXPECT_EQ(qbx::indexAddKey(0, bytes(k12), 7), 0);
  EXPECT_EQ(ndxfix::recordsOf(tree()), (std::vector<int32_t>{1, 2, 3, 9, 7, 4, 5}));

  h.q({"6"});
  makeIndex({"K", 'C', 10}, names(10, 14), true);
  before = file();
  EXPECT_EQ(qbx::indexAddKey(0, bytes(k12), 9), 1);
  EXPECT_EQ(file(), before);
}

TEST_F(IndexInsert, EmptiedNodesLeaveTheTree) {
  // The only key: the root stays as an empty leaf, the file keeps its length.
  makeIndex({"K", 'C', 10}, names(10, 10));
  std::string k10 = ndxfix::textKey("K10", 10);
  EXPECT_EQ(qbx::indexDeleteKey(0, bytes(k10), 1), 0);
  std::vector<uint8_t> f = file();
  EXPECT_EQ(f.size(), 1024u);
  EXPECT_EQ(ndxfix::nodeAt(f, 1).keyCount, 0u);
  EXPECT_EQ(qbx::indexFirst(0), 3);

  // Key length 100: leaves of four. Emptying the middle leaf takes its entry
  // out of the root; the last leaf, then every leaf, likewise.
  h.q({"6"});
  std::vector<std::string> keys;
  for (char c = 'A'; c <= 'L'; ++c) keys.push_back(ndxfix::textKey(std::string(1, c), 100));
  makeIndex({"K", 'C', 100}, keys);
  f = file();
  ASSERT_EQ(ndxfix::u32(f, 0), 4u);
  ASSERT_EQ(ndxfix::nodeAt(f, 4).keyCount, 2u);
  for (int r = 5; r <= 8; ++r) ASSERT_EQ(qbx::indexDeleteKey(0, bytes(keys[size_t(r - 1)]), r), 0);
  f = file();
  ndxfix::Node root = ndxfix::nodeAt(f, 4);
  EXPECT_EQ(root.keyCount, 1u);
  EXPECT_EQ(root.entries[0].child, 1);
  EXPECT_EQ(root.entries[1].child, 3);
  ndxfix::Tree t = ndxfix::readTree(f);
  EXPECT_EQ(ndxfix::recordsOf(t), (std::vector<int32_t>{1, 2, 3, 4, 9, 10, 11, 12}));
  std::string g = ndxfix::textKey("G", 100);
  EXPECT_EQ(qbx::indexSeek(0, bytes(g)), 2);

  for (int r : {9, 10, 11, 12, 1, 2, 3, 4}) ASSERT_EQ(qbx::indexDeleteKey(0, bytes(keys[size_t(r - 1)]), r), 0);
  f = file();
  EXPECT_EQ(f.size(), 5u * 512);
  EXPECT_EQ(ndxfix::nodeAt(f, 4).keyCount, 0u);
  EXPECT_TRUE(ndxfix::nodeAt(f, 4).leaf) << "the root is an empty leaf";
  EXPECT_EQ(qbx::indexFirst(0), 3);
  EXPECT_EQ(qbx::indexAddKey(0, bytes(g), 7), 0);
  EXPECT_EQ(ndxfix::recordsOf(ndxfix::readTree(file())), (std::vector<int32_t>{7}));
}

// Thousands of interleaved adds and deletes against a model: the index's
// entries in key order, equal keys in the order they were added.
struct Form {
  const char* what;
  fixture::Field field;
  int keyLength;
  bool numeric;
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.what; }

class RandomKeys : public IndexInsert, public ::testing::WithParamInterface<Form> {};

TEST_P(RandomKeys, WalksSeeksAndBranchKeysMatchTheModel) {
  const Form form = GetParam();
  makeIndex(form.field, {});
  const size_t kl = size_t(form.keyLength);
  std::mt19937 random(20240 + uint32_t(kl));
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

  // Keys as the engine takes them: text of keyLength bytes, or a double.
  auto makeKey = [&]() {
    std::string k(kl, ' ');
    bool hot = pick(0, 1) == 0;  // a few keys come back again and again
    if (form.numeric) {
      double d = hot ? double(pick(0, 2)) : pick(0, 3) == 0 ? pick(-1000000, 1000000) / 7.0 : double(pick(-30, 30));
      if (form.field.type == 'D' && pick(0, 20) == 0) d = 1.0e100;
      std::memcpy(k.data(), &d, 8);
    } else {
      int n = hot ? 1 : pick(0, int(std::min<size_t>(kl, 4)));
      for (int i = 0; i < n; ++i) k[size_t(i)] = "ABCa"[hot ? 0 : pick(0, 3)];
      if (kl > 50 && pick(0, 3) == 0) k[kl - 1] = char('0' + pick(0, 9));
    }
    return k;
  };
  auto less = [&](const std::string& a, const std::string& b) {
    if (!form.numeric) return a < b;
    double x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    return x < y;
  };
  auto fileForm = [&](const std::string& k) {
    if (!form.numeric) return k;
    double d;
    std::memcpy(&d, k.data(), 8);
    return ndxfix::numberKey(d);
  };

  struct Item {
    std::string key;
    int32_t record;
  };
  std::vector<Item> model;  // key order, equal keys in the order added
  int32_t nextRecord = 1;
  auto add = [&](const std::string& k) {
    int32_t r = nextRecord++;
    ASSERT_EQ(qbx::indexAddKey(0, bytes(k), r), 0);
    auto at = std::upper_bound(model.begin(), model.end(), k,
                               [&](const std::string& key, const Item& i) { return less(key, i.key); });
    model.insert(at, {k, r});
  };
  auto erase = [&](size_t i) {
    ASSERT_EQ(qbx::indexDeleteKey(0, bytes(model[i].key), model[i].record), 0);
    model.erase(model.begin() + long(i));
  };

  auto check = [&]() {
    std::vector<std::pair<std::string, int32_t>> want;
    for (const Item& i : model) want.push_back({fileForm(i.key), i.record});
    ndxfix::Tree t = tree();
    ASSERT_TRUE(t.ok) << t.problem;
    EXPECT_TRUE(t.branchKeysHold) << t.problem;
    ASSERT_EQ(t.entries, want);

    std::vector<int32_t> forward, backward, records;
    for (const Item& i : model) records.push_back(i.record);
    int16_t s = qbx::indexFirst(0);
    for (int32_t moved = s == 0 ? 1 : 0; moved == 1; moved = qbx::indexSkip(0, 1)) {
      const uint8_t* e = qbx::nodeCurrentEntry(0);
      ASSERT_NE(e, nullptr);
      forward.push_back(ndxfix::u32(std::vector<uint8_t>(e + 4, e + 8), 0));
    }
    EXPECT_EQ(forward, records);
    s = qbx::indexLast(0);
    for (int32_t moved = s == 0 ? -1 : 0; moved == -1; moved = qbx::indexSkip(0, -1)) {
      const uint8_t* e = qbx::nodeCurrentEntry(0);
      ASSERT_NE(e, nullptr);
      backward.push_back(ndxfix::u32(std::vector<uint8_t>(e + 4, e + 8), 0));
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, records);

    for (size_t i = 0; i < model.size(); ++i) {
      const Item& item = model[i];
      ASSERT_EQ(qbx::indexFindEntry(0, bytes(item.key), item.record), 0) << i;
      if (i > 0 && !less(model[i - 1].key, item.key)) continue;
      std::string search = item.key + '\0';
      ASSERT_EQ(qbx::indexSeek(0, bytes(search)), 0) << i;
      const uint8_t* e = qbx::nodeCurrentEntry(0);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(int32_t(ndxfix::u32(std::vector<uint8_t>(e + 4, e + 8), 0)), item.record) << "the first of its equals";
    }
  };

  // The index grows for eight rounds and shrinks for four.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int adds = round < 8 ? 65 : 30;
    for (int step = 0; step < 250; ++step) {
      int what = pick(0, 99);
      if (model.empty() || what < adds) {
        ASSERT_NO_FATAL_FAILURE(add(makeKey()));
      } else if (what < 80) {
        ASSERT_NO_FATAL_FAILURE(erase(size_t(pick(0, int(model.size()) - 1))));
      } else if (what < 92) {
        // A run of neighbours in key order: now and then a leaf's greatest keys.
        size_t from = size_t(pick(0, int(model.size()) - 1));
        for (int n = pick(1, 6); n > 0 && from < model.size(); --n) ASSERT_NO_FATAL_FAILURE(erase(from));
      } else if (what < 96) {
        const Item& i = model[size_t(pick(0, int(model.size()) - 1))];
        ASSERT_EQ(qbx::indexAddKey(0, bytes(i.key), i.record), 2);
      } else {
        ASSERT_EQ(qbx::indexDeleteKey(0, bytes(makeKey()), 999999), 1);
      }
      if (pick(0, 1)) qbx::indexDropPath(0);
    }
    ASSERT_NO_FATAL_FAILURE(check());
    if (round == 7) {
      EXPECT_GE(tree().depth, 2);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, RandomKeys,
                         ::testing::Values(Form{"short text", {"K", 'C', 3}, 3, false},
                                           Form{"long text", {"K", 'C', 100}, 100, false},
                                           Form{"odd text", {"K", 'C', 7}, 7, false},
                                           Form{"number", {"K", 'N', 8, 2}, 8, true},
                                           Form{"date", {"K", 'D', 8}, 8, true}),
                         [](const auto& info) {
                           std::string n = info.param.what;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

}  // namespace
