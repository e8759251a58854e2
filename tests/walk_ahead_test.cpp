// A long walk in key order reads its records ahead, many at a time: the
// records visited, their field values and the walk's end must be what a
// read at each visit gives, also when records change during the walk, when
// the index lists records the table lacks, and when reads fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "dbf_fixture.h"
#include "harness.h"
#include "table/file_io.h"

using qbt::both;
using qbt::Reply;

namespace {

// Enough records for readings of every size, and more than one reading at
// the largest; 15-byte records, so the records of one reading lie close
// enough together to be joined into block reads.
constexpr int kRecords = 70000;

std::string padded(int v, int width, char fill) {
  std::string s = std::to_string(v);
  return std::string(size_t(width) - s.size(), fill) + s;
}
// Keys in an order far from the record order; even numbers, so that a key
// can be put between two of them.
int keyOf(int r) { return int(int64_t(r - 1) * 7919 % kRecords) * 2; }
std::string nameOf(int r) { return padded(keyOf(r), 8, '0'); }
int amountOf(int r) { return r * 13 % 100000; }

class WalkAhead : public ::testing::Test {
 protected:
  qbt::Harness h;
  qbt::TempDir dir;
  std::vector<int> order;  // record numbers in key order

  void SetUp() override {
    h.start();
    fixture::Table t;
    t.fields = {{"NAME", 'C', 8}, {"AMOUNT", 'N', 6}};
    for (int r = 1; r <= kRecords; ++r) {
      t.records.push_back(" " + nameOf(r) + padded(amountOf(r), 6, ' '));
      order.push_back(r);
    }
    std::sort(order.begin(), order.end(), [](int a, int b) { return nameOf(a) < nameOf(b); });
    qbt::writeFile(dir.path("T.DBF"), t.bytes());
    ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
    ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "0", "0"}).text, "1");
  }

  int current() { return std::stoi(h.q({"21"}).text); }
  std::string amount() { return h.q({"26", "AMOUNT"}).text; }

  // Skips `steps` times from where the walk stands, checking every record
  // reached against `want` (record, AMOUNT text) from `from` on.
  void walk(size_t from, size_t steps, const std::vector<std::pair<int, std::string>>& want) {
    for (size_t i = from; i < from + steps; ++i) {
      ASSERT_EQ(h.q({"14", "1"}), both(0)) << "step " << i;
      ASSERT_EQ(current(), want[i].first) << "step " << i;
      ASSERT_EQ(amount(), want[i].second) << "step " << i;
    }
  }
  // Opens the table again under a second name and rewrites through it the
  // AMOUNT of three records the walk has not reached (at, at + 1, at + 40),
  // then selects the first again.
  void rewriteThroughSecondName(size_t at, std::vector<std::pair<int, std::string>>& want) {
    ASSERT_EQ(h.q({"3", dir.dir() + "//T"}).text, "2");
    ASSERT_EQ(h.q({"5", "2"}).flag, "1");
    for (size_t i : {at, at + 1, at + 40}) {
      ASSERT_EQ(h.q({"30", "", std::to_string(want[i].first), "AMOUNT," + std::to_string(i)}).text, "0");
      want[i].second = std::to_string(i);
    }
    ASSERT_EQ(h.q({"5", "1"}).flag, "0");
  }
  std::vector<std::pair<int, std::string>> expected() const {
    std::vector<std::pair<int, std::string>> want;
    for (int r : order) want.push_back({r, std::to_string(amountOf(r))});
    return want;
  }
};

TEST_F(WalkAhead, VisitsEveryRecordInKeyOrderAndEnds) {
  auto want = expected();
  ASSERT_EQ(h.q({"11"}), both(0));
  ASSERT_EQ(current(), want[0].first);
  walk(1, want.size() - 1, want);
  EXPECT_EQ(h.q({"14", "1"}), both(3));
  EXPECT_EQ(h.q({"21"}).text, "-1");
  EXPECT_EQ(h.q({"14", "-1"}), both(0));
  EXPECT_EQ(current(), want.back().first);
  // A second walk from the top, after the first one ended, is the same.
  ASSERT_EQ(h.q({"11"}), both(0));
  walk(1, 5000, want);
}

// Writes reach records already read ahead: through the table under a
// second name while the walk goes on, and through the table itself (a value
// rewritten, a key moved behind the walk, a record appended with a key ahead).
TEST_F(WalkAhead, SeesWhatIsWrittenDuringTheWalk) {
  auto want = expected();
  ASSERT_EQ(h.q({"11"}), both(0));
  size_t at = 20000;
  walk(1, at - 1, want);

  ASSERT_NO_FATAL_FAILURE(rewriteThroughSecondName(at, want));
  walk(at, 3000, want);
  at += 3000;

  const int here = want[at - 1].first;
  ASSERT_EQ(h.q({"30", "", std::to_string(want[at].first), "AMOUNT,777"}).text, "0");
  want[at].second = "777";
  ASSERT_EQ(h.q({"30", "", std::to_string(want[at + 2].first), "NAME,0"}).text, "0");  // before every key
  want.erase(want.begin() + long(at) + 2);
  const std::string between = padded(keyOf(want[at + 5].first) + 1, 8, '0');
  ASSERT_EQ(h.q({"30", "", "0", "NAME," + between + "\rAMOUNT,4242"}).text, "0");
  want.insert(want.begin() + long(at) + 6, {kRecords + 1, "4242"});
  ASSERT_EQ(h.q({"10", std::to_string(here)}), both(0));
  walk(at, 3000, want);
}

// An index listing records past the table's end: the walk stops at the
// first of them as it does without reading ahead.
TEST_F(WalkAhead, StopsAtAnEntryPastTheTable) {
  auto want = expected();
  // Cutting the table leaves the index naming the records cut away.
  ASSERT_EQ(h.q({"8", "1"}), both(0));
  const int count = kRecords - 3;
  std::vector<uint8_t> table = qbt::readFile(dir.path("T.DBF"));
  table.resize(table.size() - 1 - 3 * 15);
  table.push_back(0x1A);
  ASSERT_EQ(h.q({"4", "1"}), both(0));
  qbt::writeFile(dir.path("T.DBF"), table);
  ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
  ASSERT_EQ(h.q({"7", dir.path("NAMES")}).text, "1");
  size_t first = 0;
  while (want[first].first <= count) ++first;
  ASSERT_GT(first, 2000u);
  ASSERT_EQ(h.q({"11"}), both(0));
  walk(1, first - 1, want);
  EXPECT_EQ(h.q({"14", "1"}), both(-335));
}

// Table reads that fail from some point on (index nodes, 512 bytes each,
// are still read): `failing` of them, through the file layer's seam.
class FailingTableReads {
 public:
  explicit FailingTableReads(int64_t failing) : saved_(qbx::fileCalls()) {
    left = failing;
    qbx::fileCalls().readAt = [](int fd, void* buffer, int64_t count, int64_t offset) -> int64_t {
      if (count != 512 && left > 0) return --left, errno = EIO, int64_t(-1);
      return qbx::systemFileCalls().readAt(fd, buffer, count, offset);
    };
  }
  ~FailingTableReads() { qbx::fileCalls() = saved_; }

 private:
  static inline int64_t left = 0;
  qbx::FileCalls saved_;
};

// Reads of a reading that fail are left to the visits, which read those
// records themselves; a visit whose own read fails replies as it would.
TEST_F(WalkAhead, ReadsThatFailAreLeftToTheVisits) {
  auto want = expected();
  ASSERT_EQ(h.q({"11"}), both(0));
  walk(1, 3000, want);
  {
    FailingTableReads failing(3);
    walk(3001, 12000, want);
  }
  FailingTableReads failing(INT64_MAX);
  Reply r;
  size_t i = 15001;
  while ((r = h.q({"14", "1"})) == both(0)) {
    ASSERT_LT(i, want.size());
    ASSERT_EQ(current(), want[i].first);
    ++i;
  }
  EXPECT_EQ(r, both(-140)) << "step " << i;
  EXPECT_GT(i, 15001u) << "the records read ahead are visited";
}

// Counts the reads through the file layer's seam.
class CountedReads {
 public:
  CountedReads() : saved_(qbx::fileCalls()) {
    reads = 0;
    qbx::fileCalls().readAt = [](int fd, void* buffer, int64_t count, int64_t offset) -> int64_t {
      ++reads;
      return qbx::systemFileCalls().readAt(fd, buffer, count, offset);
    };
  }
  ~CountedReads() { qbx::fileCalls() = saved_; }
  static inline int64_t reads = 0;

 private:
  qbx::FileCalls saved_;
};

// A long walk in physical order reads its records a block at a time too,
// and sees writes made during the walk: through the table under a second
// name, a rewrite through the table itself and an append at the end.
TEST_F(WalkAhead, PhysicalWalkReadsBlocksAndSeesWrites) {
  ASSERT_EQ(h.q({"8", "1"}), both(0));  // no index: physical order
  std::vector<std::pair<int, std::string>> want;
  for (int r = 1; r <= kRecords; ++r) want.push_back({r, std::to_string(amountOf(r))});
  ASSERT_EQ(h.q({"10", "1"}), both(0));
  size_t at = 10000;
  {
    CountedReads counted;
    walk(1, at - 1, want);
    EXPECT_LT(CountedReads::reads, 200) << "one read per block of records, not per record";
  }
  ASSERT_NO_FATAL_FAILURE(rewriteThroughSecondName(at, want));
  walk(at, 3000, want);
  at += 3000;
  const int here = want[at - 1].first;
  ASSERT_EQ(h.q({"30", "", std::to_string(want[at + 2].first), "AMOUNT,777"}).text, "0");
  want[at + 2].second = "777";
  ASSERT_EQ(h.q({"10", std::to_string(here)}), both(0));
  walk(at, want.size() - at, want);
  ASSERT_EQ(h.q({"30", "", "0", "NAME,X\rAMOUNT,4242"}).text, "0");
  ASSERT_EQ(h.q({"10", std::to_string(kRecords)}), both(0));
  want.push_back({kRecords + 1, "4242"});
  walk(want.size() - 1, 1, want);
  EXPECT_EQ(h.q({"14", "1"}), both(3));
}

}  // namespace
