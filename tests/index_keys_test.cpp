// Keys of unusual values: zero and minus zero as one number, values that are
// no number sorting last, and keys made of the record number, through builds,
// writes, searches and the index check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using qbt::Reply;

class IndexKeys : public ::testing::Test {
 protected:
  qbt::Harness h;
  qbt::TempDir dir;

  void SetUp() override { h.start(); }
  void table(const std::string& fields, const std::string& count) {
    ASSERT_EQ(h.q({"33", dir.path("T"), count, fields, "0"}).text, "1");
  }
  void add(const std::string& input) { ASSERT_EQ(h.q({"30", "", "0", input}), (Reply{"0", "0"})); }
};

// Zero and minus zero are one number: they sort together, and an entry is
// found by its record whatever the sign of the zero beside it.
TEST_F(IndexKeys, ZeroAndMinusZeroAreOneKey) {
  table("NAME,C,8,AMT,N,6,2", "2");
  for (const char* amount : {"-0.00", "0", "-0", "0.00"}) add(std::string("NAME,N\rAMT,") + amount);
  ASSERT_EQ(h.q({"31", dir.path("A"), "AMT", "0", "0"}).text, "1");
  for (const char* record : {"1", "2", "3", "4"}) {
    ASSERT_EQ(h.q({"10", record}).text, "0");
    EXPECT_NE(h.q({"14", "-1"}).flag, "-330") << record;
    ASSERT_EQ(h.q({"10", record}).text, "0");
    EXPECT_NE(h.q({"14", "1"}).flag, "-330") << record;
  }
  // A rewrite moves the entry: the old one must be found and deleted.
  ASSERT_EQ(h.q({"30", "", "4", "AMT,5"}), (Reply{"0", "0"}));
  ASSERT_EQ(h.q({"30", "", "2", "AMT,6"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
}

TEST_F(IndexKeys, UniqueIndexHoldsOneZero) {
  table("AMT,N,6,2", "1");
  add("AMT,0");
  add("AMT,-0");
  EXPECT_EQ(h.q({"31", dir.path("U"), "AMT", "1", "0"}), (Reply{"-340", "-340"}));
  ASSERT_EQ(h.q({"30", "", "2", "AMT,1"}), (Reply{"0", "0"}));
  ASSERT_EQ(h.q({"31", dir.path("U"), "AMT", "1", "0"}).text, "1");
  EXPECT_EQ(h.q({"30", "", "2", "AMT,-0"}), (Reply{"-340", "-340"}));
  EXPECT_EQ(h.q({"30", "", "0", "AMT,-0.00"}), (Reply{"-340", "-340"}));
  EXPECT_EQ(h.q({"19"}).text, "2");
}

}  // namespace

// The unique check of an append evaluates the key as of the new record, as
// the index update after it does.
TEST_F(IndexKeys, AppendChecksUniqueKeysOfItsOwnRecordNumber) {
  table("N,C,3", "1");
  add("N,e");
  add("N,d");
  ASSERT_EQ(h.q({"31", dir.path("I"), "RECNO()", "1", "0"}).text, "1");
  ASSERT_EQ(h.q({"31", dir.path("J"), "N+STR(RECNO(),3)", "1", "0"}).text, "2");
  for (const char* at : {"2", "1"}) {
    ASSERT_EQ(h.q({"10", at}).text, "0");
    EXPECT_EQ(h.q({"30", "", "0", "N,c"}), (Reply{"0", "0"})) << at;
  }
  EXPECT_EQ(h.q({"19"}).text, "4");
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
}

// A key that is not a number (the root of a negative value) sorts after
// every number, so it cannot stand in the way of a search for the others.
TEST_F(IndexKeys, KeysThatAreNotNumbersSortLast) {
  table("A,N,6,0", "1");
  for (int i = 1; i <= 45; ++i) add("A," + std::to_string(i % 3 == 0 ? -1 : i * i));
  ASSERT_EQ(h.q({"31", dir.path("I"), "A^0.5", "0", "0"}).text, "1");
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  for (int i = 1; i <= 45; ++i) {
    if (i % 3 == 0) continue;
    EXPECT_EQ(h.q({"13", std::to_string(i)}).text, "0") << i;
    EXPECT_EQ(h.q({"21"}).text, std::to_string(i)) << i;
  }
  EXPECT_EQ(h.q({"13", "46"}).text, "4");  // on the first key that is no number
  EXPECT_EQ(h.q({"26", "A"}).text, "-1");
  ASSERT_EQ(h.q({"11"}).text, "0");
  EXPECT_EQ(h.q({"21"}).text, "1");
  // Writes place such keys by the same order.
  ASSERT_EQ(h.q({"30", "", "4", "A,-5"}), (Reply{"0", "0"}));
  ASSERT_EQ(h.q({"30", "", "3", "A,2500"}), (Reply{"0", "0"}));
  add("A,-9");
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"13", "50"}).text, "0");
  EXPECT_EQ(h.q({"21"}).text, "3");
}
