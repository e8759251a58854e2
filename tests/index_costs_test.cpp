// What index work costs, counted in nodes visited (read from the file or the
// node cache) and in flushes, not in time: an append, the deletion of one of
// many equal keys and the re-find of a skip cost the same on a table four
// times the size, a skip after a seek searches for nothing again, and a
// build flushes as often over many nodes as over one.
#include <gtest/gtest.h>

#include <string>

#include "fault_files.h"
#include "harness.h"
#include "index/node_cache.h"

using qbt::Reply;

namespace {

uint64_t visits() { return qbx::ndx::nodeVisits(); }

// AGE holds one of three values, so every key has a long run of equals, made
// by appends and therefore in record order; NAME is distinct.
class IndexCosts : public ::testing::Test {
 protected:
  qbt::Harness h;
  qbt::TempDir dir;
  int32_t records = 0;

  void SetUp() override {
    h.start();
    ASSERT_EQ(h.q({"33", dir.path("T"), "2", "NAME,C,12,AGE,N,3,0", "0"}).text, "1");
    ASSERT_EQ(h.q({"31", dir.path("AGES"), "AGE", "0", "0"}).text, "1");
    ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "0", "0"}).text, "2");
  }
  void growTo(int32_t n) {
    while (records < n) {
      ++records;
      ASSERT_EQ(append(records), (Reply{"0", "0"}));
    }
  }
  Reply append(int32_t i) {
    return h.q({"30", "", "0", "NAME,N" + std::to_string(i) + "\rAGE," + std::to_string(i % 3)});
  }
  // Nodes visited by one command.
  uint64_t cost(const std::vector<std::string>& command, Reply want = {"0", "0"}) {
    uint64_t before = visits();
    EXPECT_EQ(h.q(command), want);
    return visits() - before;
  }
  // The costs of one step at `small` and at four times as many records.
  template <class Step>
  std::pair<uint64_t, uint64_t> atTwoSizes(int32_t small, Step step) {
    growTo(small);
    uint64_t a = step();
    growTo(4 * small);
    uint64_t b = step();
    return {a, b};
  }
};

TEST_F(IndexCosts, AnAppendAfterManyEqualKeysCostsTheSame) {
  auto [small, large] = atTwoSizes(500, [&] { return cost({"30", "", "0", "NAME,NEW\rAGE,1"}); });
  ++records;  // each step appended one
  // Both indexes: a descent each, no walk along the 700 equals.
  EXPECT_LE(small, 12u);
  EXPECT_LE(large, small + 4);  // a tree one level deeper at most
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
}

TEST_F(IndexCosts, DeletingOneOfManyEqualKeysCostsTheSame) {
  // Record r's AGE changes, so its entry among the equals of its old key is
  // found and deleted: r lies in the middle of that run.
  int32_t r = 0;
  auto [small, large] = atTwoSizes(600, [&] {
    r = records / 2 - (records / 2) % 3 + 1;  // AGE 1
    return cost({"30", "", std::to_string(r), "AGE,2"});
  });
  EXPECT_LE(small, 60u);
  EXPECT_LE(large, small + 20);
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
}

TEST_F(IndexCosts, ReFindingTheRecordOfASkipCostsTheSame) {
  h.q({"9", "1"});  // AGE order
  auto [small, large] = atTwoSizes(600, [&] {
    int32_t r = records / 2 - (records / 2) % 3 + 1;
    // Going to a record outside the locks drops the path: the skip finds the
    // record's entry among its equals first.
    EXPECT_EQ(h.q({"10", std::to_string(r)}).text, "0");
    uint64_t c = cost({"14", "1"});
    EXPECT_EQ(h.q({"21"}).text, std::to_string(r + 3));
    return c;
  });
  EXPECT_LE(small, 60u);
  EXPECT_LE(large, small + 20);
}

TEST_F(IndexCosts, ABuildFlushesAsOftenOverManyNodesAsOverOne) {
  auto flushes = [&] {
    qbt::FaultFiles files;
    EXPECT_EQ(h.q({"32", "2"}), (Reply{"0", "0"}));
    return files.count(qbt::Call::kSync);
  };
  growTo(5);
  int64_t one = flushes();  // a single leaf
  growTo(3000);             // a few hundred nodes
  EXPECT_EQ(flushes(), one);
  EXPECT_LE(one, 4);
  EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
}

// A build leaves the branches it wrote in the node cache: the first append
// after it reads only the leaf its key goes into, at any depth.
TEST_F(IndexCosts, AnAppendAfterABuildReadsOnlyItsLeaf) {
  growTo(3000);  // NAMES three levels deep
  ASSERT_EQ(h.q({"32", "2"}), (Reply{"0", "0"}));
  qbt::FaultFiles files;
  ++records;
  EXPECT_EQ(append(records), (Reply{"0", "0"}));
  EXPECT_EQ(files.count(qbt::Call::kRead), 1);
  EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
}

TEST_F(IndexCosts, ASkipAfterASeekDoesNotSearchAgain) {
  growTo(300);
  h.q({"9", "2"});  // NAME order
  EXPECT_GT(cost({"13", "N150"}, {"2", "2"}), 0u);  // found by its first characters
  // The next entry lies in the same leaf or the one after it.
  EXPECT_LE(cost({"14", "1"}), 2u);
  EXPECT_EQ(h.q({"26", "NAME"}).text, "N151");
  EXPECT_LE(cost({"14", "1"}), 2u);
  EXPECT_LE(cost({"11"}), 4u);
  EXPECT_LE(cost({"14", "1"}), 2u);
}

}  // namespace

namespace {

// The cache holds a bounded number of blocks whatever is read, gives up the
// one used least lately, and forgets a file as a whole.
TEST(NodeCache, IsBoundedAndKeepsWhatIsUsed) {
  using namespace qbx::ndx;
  const int16_t file = 30000, other = 30001;
  uint8_t image[512] = {}, back[512];
  forgetNodes(file);
  forgetNodes(other);
  image[0] = 7;
  cacheNode(file, 1, image, false);
  for (int32_t b = 2; b < kNodeCacheBlocks + 50; ++b) {
    image[0] = uint8_t(b);
    cacheNode(file, b, image, false);
    if (b % 100 == 0) {
      ASSERT_TRUE(cachedNode(file, 1, back));  // block 1 stays in use
    }
  }
  EXPECT_TRUE(cachedNode(file, 1, back));
  EXPECT_EQ(back[0], 7);
  EXPECT_FALSE(cachedNode(file, 2, back)) << "the least used block went first";
  EXPECT_TRUE(cachedNode(file, kNodeCacheBlocks + 49, back));
  image[0] = 9;
  cacheNode(file, 1, image, false);  // written through
  ASSERT_TRUE(cachedNode(file, 1, back));
  EXPECT_EQ(back[0], 9);
  cacheNode(other, 1, image, false);
  forgetNodes(file);
  EXPECT_FALSE(cachedNode(file, 1, back));
  EXPECT_FALSE(cachedNode(file, kNodeCacheBlocks + 49, back));
  EXPECT_TRUE(cachedNode(other, 1, back));
  forgetNodes(other, 1);
  EXPECT_FALSE(cachedNode(other, 1, back));
}

// A branch outlasts leaves read once: the upper levels of a large index stay
// while its leaves pass through.
TEST(NodeCache, KeepsBranchesWhileLeavesPassThrough) {
  using namespace qbx::ndx;
  const int16_t file = 30002;
  uint8_t image[512] = {}, back[512];
  forgetNodes(file);
  image[0] = 5;
  cacheNode(file, 1, image, true);
  for (int32_t b = 2; b < 2 * kNodeCacheBlocks; ++b) {
    image[0] = uint8_t(b);
    cacheNode(file, b, image, false);
  }
  ASSERT_TRUE(cachedNode(file, 1, back));
  EXPECT_EQ(back[0], 5);
  EXPECT_FALSE(cachedNode(file, 2, back));
  EXPECT_TRUE(cachedNode(file, 2 * kNodeCacheBlocks - 1, back));
  forgetNodes(file);
  EXPECT_FALSE(cachedNode(file, 1, back));
}

// Changed nodes (an index that trails its table) are kept past the common
// bound, none written back, while clean ones read after them still pass
// through; forgetting the file gives all the room back.
TEST(NodeCache, KeepsChangedNodesPastTheCommonBound) {
  using namespace qbx::ndx;
  const int16_t file = 30003, other = 30004;
  uint8_t image[512] = {}, back[512];
  forgetNodes(file);
  forgetNodes(other);
  const int32_t changed = kNodeCacheBlocks + 3000;
  for (int32_t b = 1; b <= changed; ++b) {
    image[0] = uint8_t(b);
    image[1] = uint8_t(b >> 8);
    cacheNode(file, b, image, false, true);
  }
  for (int32_t b = 1; b <= 2 * kNodeCacheBlocks; ++b) cacheNode(other, b, image, false);
  for (int32_t b = 1; b <= changed; ++b) {
    ASSERT_TRUE(cachedNode(file, b, back)) << "changed block " << b << " was let go";
    ASSERT_EQ(back[0] | back[1] << 8, b & 0xFFFF);
  }
  EXPECT_FALSE(cachedNode(other, 1, back)) << "a clean leaf read once went first";
  forgetNodes(file);
  forgetNodes(other);
  EXPECT_FALSE(cachedNode(file, changed, back));
}

}  // namespace
