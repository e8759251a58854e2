// Index builds under a capped sort buffer (many runs in the temporary file)
// and with failing writes: several runs give the same index as one, unique
// builds across runs, the sort buffer limit, and what a failed build leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbf_fixture.h"
#include "fault_files.h"
#include "harness.h"
#include "index/index_tree.h"
#include "ndx_fixture.h"
#include "table/engine.h"
#include "table/file_io.h"

using qbt::Reply;
using qbt::both;

namespace {

// Key length 10 makes items of 14 bytes: a cap of 448 bytes gives runs of
// 32 items and room for 32 x 32 = 1,024 records.
constexpr int32_t kCap = 448;

class BuildFaults : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }
  void TearDown() override { qbx::setSortBufferLimit(0); }

  // T with a character field C (10) and a numeric field N (8, 2).
  void makeTable(const std::vector<std::pair<std::string, int>>& rows) {
    fixture::Table t;
    t.fields = {{"C", 'C', 10}, {"N", 'N', 8, 2}};
    for (auto& [c, n] : rows) {
      char num[16];
      std::snprintf(num, sizeof num, "%8.2f", n / 4.0);
      t.records.push_back(" " + ndxfix::textKey(c, 10) + num);
    }
    qbt::writeFile(dir.path("T.DBF"), t.bytes());
    ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
  }
  // Builds X on the expression (command 31) and closes it again.
  std::vector<uint8_t> build(const std::string& expression, bool unique, Reply want) {
    Reply r = h.q({"31", dir.path("X"), expression, unique ? "1" : "0", "0"});
    EXPECT_EQ(r, want);
    if (r == both(1)) h.q({"8", "1"});
    return qbt::readFile(dir.path("X.NDX"));
  }

  qbt::Harness h;
  qbt::TempDir dir;
};

// Records in a shuffled order; with `distinct` below the count, keys repeat.
std::vector<std::pair<std::string, int>> rows(int count, int distinct, uint32_t seed) {
  std::vector<int> keys(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) keys[size_t(i)] = i % std::min(count, distinct);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  std::vector<std::pair<std::string, int>> r;
  for (int k : keys) {
    char text[12];
    std::snprintf(text, sizeof text, "K%06d", k);
    r.push_back({text, k - count / 2});
  }
  return r;
}

// Keys with their records, equal keys as one group whose record order is free.
std::map<std::string, std::vector<int32_t>> groups(const std::vector<uint8_t>& f) {
  std::map<std::string, std::vector<int32_t>> g;
  for (auto& [key, record] : ndxfix::readTree(f).entries) g[key].push_back(record);
  for (auto& [key, records] : g) std::sort(records.begin(), records.end());
  return g;
}

TEST_F(BuildFaults, SeveralRunsGiveTheIndexOfOneRun) {
  struct Case {
    const char* what;
    int distinct;
    const char* expression;
  } cases[] = {
      {"distinct text keys", 1000, "C"},
      {"distinct numbers", 1000, "N"},
      {"text keys, many equal", 40, "C"},
      {"numbers, many equal", 40, "N"},
      {"one-character keys", 1000, "SUBSTR(C, 7, 1)"},
      {"zeros and negative zeros", 1000, "N * 0"},
      {"numbers turned round", 1000, "0 - N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.q({"6"});
    makeTable(rows(1000, c.distinct, 11));
    std::vector<uint8_t> one = build(c.expression, false, both(1));
    qbx::setSortBufferLimit(kCap);
    std::vector<uint8_t> many = build(c.expression, false, both(1));
    qbx::setSortBufferLimit(0);
    ASSERT_EQ(many.size(), one.size());
    ndxfix::Tree t = ndxfix::readTree(many);
    EXPECT_TRUE(t.ok && t.ordered && t.branchKeysHold) << t.problem;
    EXPECT_EQ(t.entries.size(), 1000u);
    // One order for all items, equal keys included: the same file.
    EXPECT_EQ(many, one);
    EXPECT_EQ(groups(many), groups(one));
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"T.DBF", "X.NDX"}));
  }
}

// The key a unique build compares with is kept as a copy: the slice it lay
// in is reloaded when its run is read on.
TEST_F(BuildFaults, UniqueBuildAcrossRuns) {
  std::vector<std::pair<std::string, int>> r = rows(1000, 1000, 9);
  makeTable(r);
  qbx::setSortBufferLimit(kCap);
  std::vector<uint8_t> f = build("C", true, both(1));
  EXPECT_EQ(ndxfix::readTree(f).entries.size(), 1000u);

  // Records 3 and 998 share a key: they lie in the first and the last run.
  h.q({"6"});
  r[997].first = r[2].first;
  makeTable(r);
  build("C", true, both(-340));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"T.DBF", "X.NDX"}));

  // Without the unique check the second of the two is left out.
  ASSERT_EQ(h.q({"31", dir.path("X"), "C", "1", "0"}), both(-340));
  ASSERT_EQ(h.q({"31", dir.path("Y"), "C", "0", "0"}), both(1));
  qbx::engine.uniqueCheck = 0;
  (*qbx::engine.indexList)[0].header.unique = 256;
  EXPECT_EQ(qbx::indexReindex(0), 0);
  qbx::engine.uniqueCheck = 1;
  ndxfix::Tree t = ndxfix::readTree(qbt::readFile(dir.path("Y.NDX")));
  EXPECT_EQ(t.entries.size(), 999u);
}

// However many runs the records make, they are merged (pass after pass under
// a small cap) into the index one run gives; only a cap below what two items
// need refuses, and then a create leaves nothing and a rebuild an index that
// refuses use until rebuilt.
TEST_F(BuildFaults, AnyNumberOfRunsIsMerged) {
  makeTable(rows(5000, 3000, 3));
  std::vector<uint8_t> one = build("C", false, both(1));
  for (int32_t cap : {kCap, 4 * kCap, 64 * 30}) {
    SCOPED_TRACE("cap " + std::to_string(cap));
    qbx::setSortBufferLimit(cap);
    EXPECT_EQ(build("C", false, both(1)), one);
    ASSERT_EQ(h.q({"7", dir.path("X")}), both(1));
    EXPECT_EQ(h.q({"32", "1"}), both(0));
    EXPECT_EQ(qbt::readFile(dir.path("X.NDX")), one);
    EXPECT_EQ(h.q({"8", "1"}), both(0));
    qbx::setSortBufferLimit(0);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"T.DBF", "X.NDX"}));
  }
  qbx::setSortBufferLimit(20);
  EXPECT_EQ(h.q({"31", dir.path("Y"), "C", "0", "0"}), both(-300));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"T.DBF", "X.NDX"}));
  ASSERT_EQ(h.q({"7", dir.path("X")}), both(1));
  EXPECT_EQ(h.q({"32", "1"}), both(-300));
  EXPECT_EQ(h.q({"13", "K"}), both(-950));
  qbx::setSortBufferLimit(0);
  EXPECT_EQ(h.q({"32", "1"}), both(0));
  EXPECT_EQ(h.q({"34", "1"}), both(0));
}

// A sort file that a build could not remove (or that a killed process left)
// carries the name of its index: the next open of that index for writing,
// or its next build, removes it, and so one too short to hold that name.
// Files it cannot tell as its own stay.
TEST_F(BuildFaults, SortFilesLeftBehindAreRemovedByTheNextOpenOrBuild) {
  makeTable(rows(400, 400, 4));
  ASSERT_EQ(h.q({"31", dir.path("X"), "C", "0", "0"}), both(1));
  std::vector<uint8_t> otherIndex(600, 0), stranger(600, 'Q');
  std::memcpy(otherIndex.data(), "QBXSORT1", 8);
  std::memcpy(otherIndex.data() + 16, "Y.NDX", 5);
  qbt::writeFile(dir.path("QB0000A1.TMP"), otherIndex);
  qbt::writeFile(dir.path("QB0000A2.TMP"), stranger);
  const std::vector<std::string> others = {"QB0000A1.TMP", "QB0000A2.TMP", "T.DBF", "X.NDX"};
  auto leftOver = [&] {
    std::vector<std::string> files = dir.files();
    return files.size() - others.size();
  };
  qbx::setSortBufferLimit(kCap);
  for (const char* next : {"open", "rebuild", "create"}) {
    SCOPED_TRACE(next);
    {
      qbt::FaultFiles faults;
      faults.fail(qbt::Call::kRemove, 1);
      EXPECT_EQ(h.q({"32", "1"}), both(-180));
    }
    ASSERT_EQ(leftOver(), 1u) << "the sort file stays when it cannot be removed";
    qbt::writeFile(dir.path("QB0000A3.TMP"), {});  // cut off before its mark
    EXPECT_EQ(h.q({"34", "1"}), both(0)) << "the index itself is whole";
    if (std::string(next) == "open") {
      ASSERT_EQ(h.q({"8", "1"}), both(0));
      ASSERT_EQ(h.q({"7", dir.path("X")}), both(1));
    } else if (std::string(next) == "rebuild") {
      EXPECT_EQ(h.q({"32", "1"}), both(0));
    } else {
      EXPECT_EQ(h.q({"31", dir.path("X"), "C", "0", "0"}), both(1));
    }
    EXPECT_EQ(dir.files(), others);
  }
}

// Every write of a create failing in turn (a full disk), making a new index
// and replacing one: the name is left as it was, with no file or with the old
// index byte for byte, and nothing beside it; the next create succeeds.
TEST_F(BuildFaults, AFailedCreateLeavesTheNameAsItWas) {
  makeTable(rows(300, 200, 6));
  qbx::setSortBufferLimit(kCap);
  ASSERT_EQ(h.q({"31", dir.path("X"), "N", "0", "0"}), both(1));
  ASSERT_EQ(h.q({"8", "1"}), both(0));
  const std::vector<uint8_t> old = qbt::readFile(dir.path("X.NDX"));
  int64_t writes;
  {
    qbt::FaultFiles counted;
    ASSERT_EQ(h.q({"31", dir.path("X"), "C", "0", "0"}), both(1));
    writes = counted.count(qbt::Call::kWrite);
  }
  ASSERT_EQ(h.q({"8", "1"}), both(0));
  ASSERT_GT(writes, 20);
  for (bool replacing : {false, true}) {
    for (int64_t k = 1; k <= writes; ++k) {
      SCOPED_TRACE(std::string(replacing ? "replacing" : "new") + ", write " + std::to_string(k) + " of " +
                   std::to_string(writes) + " fails");
      std::filesystem::remove(dir.path("X.NDX"));
      if (replacing) qbt::writeFile(dir.path("X.NDX"), old);
      {
        qbt::FaultFiles faults;
        faults.fail(qbt::Call::kWrite, k, ENOSPC);
        EXPECT_EQ(h.q({"31", dir.path("X"), "C", "0", "0"}), both(-160));
      }
      if (replacing) {
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"T.DBF", "X.NDX"}));
        EXPECT_EQ(qbt::readFile(dir.path("X.NDX")), old);
      } else {
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"T.DBF"}));
      }
      ASSERT_EQ(h.q({"31", dir.path("X"), "C", "0", "0"}), both(1));
      EXPECT_EQ(h.q({"34", "1"}), both(0));
      ASSERT_EQ(h.q({"8", "1"}), both(0));
      if (HasFailure()) return;
    }
  }
}

// A tree that would take its file past 2 GiB is refused before the sort and
// before the index file is touched: 14 million 100-character keys need more
// than 4,194,304 blocks of four keys. The table is 28 MB.
TEST_F(BuildFaults, AnIndexPastTheLargestFileIsRefusedBeforeAnythingIsWritten) {
  fixture::Table t;
  t.fields = {{"C", 'C', 1}};
  t.records = {" A"};
  qbt::writeFile(dir.path("T.DBF"), t.bytes());
  ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
  ASSERT_EQ(h.q({"31", dir.path("X"), "STR(RECNO(), 100)", "0", "0"}), both(1));
  ASSERT_EQ(h.q({"6"}), both(0));
  const std::vector<uint8_t> old = qbt::readFile(dir.path("X.NDX"));

  constexpr int32_t kRecords = 14'000'000;
  t.records.clear();
  t.statedCount = kRecords;
  t.endMark = false;
  std::vector<uint8_t> big = t.bytes();
  big.resize(big.size() + 2 * size_t(kRecords), ' ');  // blank records
  big.push_back(0x1A);
  qbt::writeFile(dir.path("T.DBF"), big);
  big = {};

  ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
  EXPECT_EQ(h.q({"31", dir.path("Y"), "STR(RECNO(), 100)", "0", "0"}), both(-170));
  ASSERT_EQ(h.q({"7", dir.path("X")}), both(1));
  EXPECT_EQ(h.q({"32", "1"}), both(-170));
  EXPECT_EQ(qbt::readFile(dir.path("X.NDX")), old);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"T.DBF", "X.NDX"}));
}

// Every write of a rebuild failing in turn: the sort file is always removed,
// the entry refuses use until rebuilt, and the file either still holds its
// old index untouched or a header that no open accepts, never the old header
// over a part of the new tree.
TEST_F(BuildFaults, AFailedWriteLeavesNoHalfBuiltIndex) {
  std::vector<std::pair<std::string, int>> all = rows(200, 150, 5);
  makeTable(std::vector<std::pair<std::string, int>>(all.begin(), all.begin() + 60));
  ASSERT_EQ(h.q({"31", dir.path("X"), "C", "0", "0"}), both(1));
  const std::vector<uint8_t> old = qbt::readFile(dir.path("X.NDX"));  // root: block 4 of 5
  ASSERT_EQ(h.q({"6"}), both(0));
  makeTable(all);
  qbx::setSortBufferLimit(kCap);
  int64_t writes;
  {
    qbt::FaultFiles counted;
    ASSERT_EQ(h.q({"31", dir.path("X"), "C", "0", "0"}), both(1));
    writes = counted.count(qbt::Call::kWrite);
  }
  const std::vector<uint8_t> good = qbt::readFile(dir.path("X.NDX"));
  ASSERT_GT(writes, 10);
  ASSERT_EQ(h.q({"8", "1"}), both(0));

  for (int64_t k = 1; k <= writes; ++k) {
    SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes) + " fails");
    qbt::writeFile(dir.path("X.NDX"), old);
    ASSERT_EQ(h.q({"7", dir.path("X")}), both(1));
    {
      qbt::FaultFiles faults;
      faults.fail(qbt::Call::kWrite, k);
      EXPECT_EQ(h.q({"32", "1"}), both(-160));
    }
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"T.DBF", "X.NDX"}));
    EXPECT_EQ(h.q({"13", "K"}), both(-950));
    EXPECT_EQ(h.q({"30", "", "1", "C,Q"}), both(-950));
    ASSERT_EQ(h.q({"8", "1"}), both(0));
    // Either the old index is untouched, or the file holds an unfinished
    // build, which opens only to be rebuilt and answers nothing before.
    ASSERT_EQ(h.q({"7", dir.path("X")}), both(1));
    if (qbt::readFile(dir.path("X.NDX")) != old) {
      EXPECT_EQ(h.q({"13", "K"}), both(-950));
      EXPECT_EQ(h.q({"34", "1"}), both(-8));
    }
    ASSERT_EQ(h.q({"32", "1"}), both(0));
    EXPECT_EQ(qbt::readFile(dir.path("X.NDX")), good);
    EXPECT_EQ(h.q({"34", "1"}), both(0));
    ASSERT_EQ(h.q({"8", "1"}), both(0));
  }
}

}  // namespace
