// Records and physical navigation: go to, top, bottom, skip, the record
// count, deletion flags and the lock bookkeeping, on tables written byte by
// byte as another program would.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "dbf_fixture.h"
#include "harness.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/records.h"

using qbt::Reply;
using qbt::TempDir;

namespace {

Reply ok(int n) { return {std::to_string(n), std::to_string(n)}; }

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    fixture::Table t;
    t.fields = {{"NAME", 'C', 5}, {"N", 'N', 2}};
    t.records = {" one   1", "*two   2", " three 3"};
    qbt::writeFile(dir.path("T.DBF"), t.bytes());
    ASSERT_EQ(h.q({"3", dir.path("t")}), ok(1));
  }
  qbx::TableEntry& table() { return qbx::tableAt(qbx::engine.currentTable); }
  std::string record() { return std::string(reinterpret_cast<char*>(table().record), 8); }
  int32_t number() { return table().recordNumber; }

  TempDir dir;
  qbt::Harness h;
};

const std::string kBlank(8, ' ');

}  // namespace

TEST_F(Records, GoToTopBottomAndCurrentNumber) {
  EXPECT_EQ(h.q({"21"}), (Reply{"1", "0"})) << "command 3 stands on the first record";
  table().recordNumber = 0;
  EXPECT_EQ(h.q({"21"}), ok(-1));
  EXPECT_EQ(h.q({"12"}), ok(0));
  EXPECT_EQ(record(), " three 3");
  EXPECT_EQ(h.q({"21"}), (Reply{"3", "0"}));
  EXPECT_EQ(h.q({"11"}), ok(0));
  EXPECT_EQ(record(), " one   1");
  EXPECT_EQ(h.q({"10", "2"}), ok(0));
  EXPECT_EQ(record(), "*two   2");
  EXPECT_EQ(h.q({"21"}), (Reply{"2", "0"}));

  // Numbers that name no record: -5, blank buffer, position kept.
  for (const char* n : {"0", "-1", "4", "99999999999", "x"}) {
    EXPECT_EQ(h.q({"10", n}), ok(-5)) << n;
    EXPECT_EQ(record(), kBlank) << n;
    EXPECT_EQ(number(), 2) << n;
  }
  EXPECT_EQ(table().record[8], 0) << "the buffer stays terminated";
  // Record numbers read as 32-bit decimals: blanks, a sign, digits up to the first other character.
  for (const char* n : {" 3", "\t+3", "3abc"}) {
    EXPECT_EQ(h.q({"10", n}), ok(0)) << n;
    EXPECT_EQ(number(), 3);
  }
  EXPECT_EQ(h.q({"10"}), ok(-7));
}

TEST_F(Records, DeletionFlagsAndCount) {
  EXPECT_EQ(h.q({"20", "2"}), (Reply{"Y", "0"}));
  EXPECT_EQ(number(), 2) << "left on the record asked about";
  EXPECT_EQ(h.q({"20", "3"}), (Reply{"N", "0"}));
  EXPECT_EQ(qbx::isDeleted(), 0);
  EXPECT_EQ(h.q({"20", "4"}), ok(-5));
  EXPECT_EQ(h.q({"20"}), ok(-7));
  EXPECT_EQ(h.q({"19"}), ok(3));

}

TEST_F(Records, SkipInPhysicalOrder) {
  struct Step {
    int32_t start;  // recordNumber before the skip
    int32_t n;
    int16_t status;
    int32_t after;  // recordNumber after it
  };
  const Step steps[] = {
      {1, 1, 0, 2},
      {2, -1, 0, 1},
      {3, 1, 3, -1},    // past the end
      {-1, -1, 0, 3},   // back from the end lands on the last record
      {-1, 0, 3, -1},   // from the end the count grows by 1: a skip of 0 stays past the end
      {1, -1, 1, 1},    // before the first: status 1, on the first
      {0, 1, 0, 2},     // no position: top, then one further
      {0, 0, 0, 1},
      {2, 0, 0, 2},
      {1, 5, 3, -1},
      {3, -7, 1, 1},
      {2, INT32_MAX, 3, -1},
      {2, INT32_MIN, 1, 1},
      {-1, INT32_MAX, 3, -1},  // n + 1 does not fit 32 bits
      {-1, INT32_MIN, 1, 1},
      {3, INT32_MIN, 1, 1},
  };
  for (const Step& s : steps) {
    // Reach the start by moving, so the buffer matches the position.
    if (s.start > 0) {
      ASSERT_EQ(qbx::gotoRecord(s.start), 0);
    } else if (s.start == -1) {
      ASSERT_EQ((qbx::goBottom(), qbx::skipRecords(1)), 3);
    } else {
      table().recordNumber = 0;
    }
    int16_t status = qbx::skipRecords(s.n);
    EXPECT_EQ(status, s.status) << s.start << " + " << s.n;
    EXPECT_EQ(number(), s.after) << s.start << " + " << s.n;
    const char* texts[] = {" one   1", "*two   2", " three 3"};
    EXPECT_EQ(record(), s.after > 0 ? std::string(texts[s.after - 1]) : kBlank);
  }
}

TEST_F(Records, EmptyTable) {
  fixture::Table t;
  t.fields = {{"A", 'C', 3}};
  qbt::writeFile(dir.path("E.DBF"), t.bytes());
  ASSERT_EQ(h.q({"3", dir.path("e")}), ok(2));
  EXPECT_EQ(h.q({"19"}), ok(0));
  EXPECT_EQ(h.q({"11"}), ok(3));
  EXPECT_EQ(h.q({"21"}), ok(-1));
  EXPECT_EQ(number(), -1);
  EXPECT_EQ(h.q({"12"}), ok(3));
  EXPECT_EQ(h.q({"10", "1"}), ok(-5));
  for (int32_t start : {0, -1}) {
    table().recordNumber = start;
    EXPECT_EQ(qbx::skipRecords(1), 3);
    EXPECT_EQ(qbx::skipRecords(-1), 3);
  }
}

TEST_F(Records, CountFollowsTheFileLength) {
  // Whole records only: with the end mark, without it, and with a partial record.
  qbx::TableEntry& t = table();
  int32_t header = qbx::headerLength(t);
  EXPECT_EQ(qbx::fileSize(t.handle), header + 3 * 8 + 1);
  EXPECT_EQ(qbx::recordCount(), 3);
  // Reading a record the file no longer holds whole: -140.
  ASSERT_EQ(qbx::fileSetSize(t.handle, header + 8 + 3), 0);
  uint8_t buffer[8];
  EXPECT_EQ(qbx::readRecordInto(1, buffer), 0);
  EXPECT_EQ(std::memcmp(buffer, " one   1", 8), 0);
  EXPECT_EQ(qbx::readRecordInto(2, buffer), -1);
  EXPECT_EQ(qbx::engine.lastError, -140);
  EXPECT_EQ(qbx::readRecordInto(0, buffer), -1);
  for (int32_t length : {header + 3 * 8, header + 3 * 8 + 7, header + 2 * 8 + 7, header, header - 5}) {
    ASSERT_EQ(qbx::fileSetSize(t.handle, length), 0);
    int32_t expect = length < header ? 0 : (length - header) / 8;
    EXPECT_EQ(qbx::recordCount(), expect) << length;
    EXPECT_EQ(h.q({"19"}), ok(expect));
  }
}

TEST_F(Records, NoTableSelected) {
  EXPECT_EQ(h.q({"6"}), ok(0));
  for (const char* cmd : {"11", "12"}) EXPECT_EQ(h.q({cmd}), ok(-240)) << cmd;
  EXPECT_EQ(h.q({"10", "1"}), ok(-240));
  EXPECT_EQ(h.q({"20", "1"}), ok(-240));
  EXPECT_EQ(h.q({"21"}), ok(-1));
  EXPECT_EQ(h.q({"19"}), (Reply{"0", "-240"}));
  EXPECT_EQ(qbx::currentRecordNumber(), 0);
  EXPECT_EQ(qbx::isDeleted(), -1);
  EXPECT_EQ(qbx::skipRecords(1), -1);
  EXPECT_EQ(qbx::lockTable(0, 1), -1);
  EXPECT_EQ(qbx::engine.lastError, -240);
}

TEST_F(Records, LockBookkeeping) {
  struct Op {
    bool lock;
    int32_t record;
    int16_t lockState;
    int32_t lockedRecord;
  };
  const Op ops[] = {
      {false, -1, 0, 0},
      {true, 5, 0, 5},
      {true, 6, 0, 6},    // a new record lock replaces the old one
      {true, 0, 2, 6},    // header lock beside it
      {false, 0, 0, 6},
      {true, 0, 2, 6},
      {false, 7, 2, 0},   // any record above 0 releases the record lock
      {true, -1, 1, 0},   // whole file: everything else released first
      {true, 3, 1, 0},    // nothing to do under the whole-file lock
      {false, 0, 1, 0},   // only "everything" releases it
      {false, -5, 0, 0},  // below -1 counts as -1
      {true, 2, 0, 2},
      {true, -9, 1, 0},
      {false, -1, 0, 0},
  };
  for (const Op& op : ops) {
    EXPECT_EQ(op.lock ? qbx::lockTable(op.record, 1) : qbx::unlockTable(op.record), 0);
    EXPECT_EQ(table().lockState, op.lockState) << op.lock << " " << op.record;
    EXPECT_EQ(table().lockedRecord, op.lockedRecord) << op.lock << " " << op.record;
  }
  // Going to a record takes its lock.
  EXPECT_EQ(h.q({"10", "3"}), ok(0));
  EXPECT_EQ(table().lockedRecord, 3);
  EXPECT_EQ(qbx::lockTable(INT32_MAX, 1), 0) << "regions past 32 bits are no fault";
}
