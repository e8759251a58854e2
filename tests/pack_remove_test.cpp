// Deleting, recalling, removing and packing records (commands 15 to 18).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fault_files.h"
#include "harness.h"

namespace {

using qbt::Reply;

constexpr int kHeader = 65;  // 32 x (1 field + 1) + 1
constexpr int kRecord = 5;   // flag + NAME (4)

class PackRemove : public ::testing::Test {
 protected:
  qbt::Harness h;
  qbt::TempDir dir;
  std::string table = dir.path("T");
  std::string tableFile = dir.path("T.DBF");

  void SetUp() override { h.start(); }

  // A table of records named R1, R2, ... with an index on the name.
  void make(int records, bool indexed = true) {
    ASSERT_EQ(h.q({"33", table, "1", "NAME,C,4", "0"}).text, "1");
    for (int r = 1; r <= records; ++r)
      ASSERT_EQ(h.q({"30", "", "0", "NAME,R" + std::to_string(r)}), (Reply{"0", "0"}));
    if (indexed) {
      ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "0", "0"}).text, "1");
    }
  }
  // Names of all records in file order, each followed by its flag when it is not blank.
  std::string contents() {
    std::vector<uint8_t> file = qbt::readTableFile(tableFile);
    std::string out;
    for (size_t at = kHeader; at + kRecord <= file.size(); at += kRecord) {
      if (!out.empty()) out += ",";
      std::string name(file.begin() + at + 1, file.begin() + at + kRecord);
      out += name.substr(0, name.find(' '));
      if (file[at] != ' ') out += file[at] == '*' ? "*" : "?";
    }
    return out;
  }
  // The file's stated count, its length and end mark agree with `records`.
  void expectShape(int records) {
    std::vector<uint8_t> file = qbt::readTableFile(tableFile);
    ASSERT_EQ(file.size(), size_t(kHeader + records * kRecord + 1));
    EXPECT_EQ(file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24, records);
    EXPECT_EQ(file.back(), 0x1A);
  }
};

TEST_F(PackRemove, DeleteStopsAtTheFirstMissingRecord) {
  make(4);
  EXPECT_EQ(h.q({"15", "3", "5"}), (Reply{"-5", "-5"}));
  EXPECT_EQ(contents(), "R1,R2,R3*,R4*");
  EXPECT_EQ(h.q({"16", "4", "9"}), (Reply{"-5", "-5"}));
  EXPECT_EQ(contents(), "R1,R2,R3*,R4");
  EXPECT_EQ(h.q({"15", "1", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"20", "1"}), (Reply{"Y", "0"}));
  EXPECT_EQ(h.q({"15", "0", "2"}), (Reply{"-5", "-5"}));
  EXPECT_EQ(contents(), "R1*,R2,R3*,R4");
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
}

TEST_F(PackRemove, EmptyRangeMarksNothing) {
  make(3);
  std::vector<uint8_t> before = qbt::readTableFile(tableFile);
  EXPECT_EQ(h.q({"15", "3", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"16", "2", "-4"}), (Reply{"0", "0"}));
  EXPECT_EQ(qbt::readTableFile(tableFile), before);
}

TEST_F(PackRemove, PackKeepsOnlyRecordsWithABlankFlag) {
  make(5);
  ASSERT_EQ(h.q({"15", "2", "2"}).text, "0");
  ASSERT_EQ(h.q({"15", "4", "4"}).text, "0");
  ASSERT_EQ(h.q({"6"}).text, "0");
  // A flag that is neither blank nor '*' is dropped as well.
  std::vector<uint8_t> file = qbt::readTableFile(tableFile);
  file[kHeader + 4 * kRecord] = 0x00;  // record 5
  qbt::writeFile(tableFile, file);
  ASSERT_EQ(h.q({"3", table}).text, "1");
  ASSERT_EQ(h.q({"7", dir.path("NAMES")}).text, "1");
  ASSERT_EQ(h.q({"10", "3"}).text, "0");

  EXPECT_EQ(h.q({"18"}), (Reply{"0", "0"}));
  EXPECT_EQ(contents(), "R1,R3");
  expectShape(2);
  EXPECT_EQ(h.q({"21"}), (Reply{"-1", "-1"}));        // on no record
  EXPECT_EQ(h.q({"26", "NAME"}), (Reply{"", "0"}));   // and a blank buffer
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"13", "R3  "}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"21"}).text, "2");
  EXPECT_EQ(h.q({"13", "R5"}), (Reply{"3", "3"}));

  // A pack with nothing to drop keeps every record.
  EXPECT_EQ(h.q({"18"}), (Reply{"0", "0"}));
  EXPECT_EQ(contents(), "R1,R3");
}

TEST_F(PackRemove, PackOfAllDeletedLeavesAnEmptyTable) {
  make(3);
  ASSERT_EQ(h.q({"15", "1", "3"}).text, "0");
  EXPECT_EQ(h.q({"18"}), (Reply{"0", "0"}));
  expectShape(0);
  EXPECT_EQ(qbt::readFile(dir.path("NAMES.NDX")).size(), 1024u);
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"11"}), (Reply{"3", "3"}));
}

TEST_F(PackRemove, RemoveCutsTheRangeOut) {
  struct Case {
    const char* first;
    const char* last;
    const char* left;
  } cases[] = {
      {"2", "3", "R1,R4,R5"},      {"4", "9", "R1,R2,R3"},  {"0", "1", "R2,R3,R4,R5"},
      {"-7", "5", ""},             {"7", "9", "R1,R2,R3,R4,R5"},
      {"3", "2", "R1,R2,R3,R4,R5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " to " + c.last);
    make(5);
    EXPECT_EQ(h.q({"17", c.first, c.last}), (Reply{"0", "0"}));
    EXPECT_EQ(contents(), c.left);
    int left = c.left[0] ? int(std::count(c.left, c.left + std::strlen(c.left), ',')) + 1 : 0;
    expectShape(left);
    EXPECT_EQ(h.q({"19"}).text, std::to_string(left));
    EXPECT_EQ(h.q({"21"}), (Reply{"-1", "-1"}));
    EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
    ASSERT_EQ(h.q({"6"}).text, "0");
  }
}

TEST_F(PackRemove, RemoveRenumbersWhatFollows) {
  make(5);
  ASSERT_EQ(h.q({"17", "2", "3"}).text, "0");
  EXPECT_EQ(h.q({"13", "R4  "}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"21"}).text, "2");
  EXPECT_EQ(h.q({"13", "R2"}), (Reply{"4", "4"}));
  EXPECT_EQ(h.q({"21"}).text, "2");
}

TEST_F(PackRemove, TableWithoutIndexes) {
  make(4, false);
  ASSERT_EQ(h.q({"15", "1", "2"}).text, "0");
  EXPECT_EQ(h.q({"18"}), (Reply{"0", "0"}));
  EXPECT_EQ(contents(), "R3,R4");
  expectShape(2);
  EXPECT_EQ(h.q({"17", "1", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(contents(), "R4");
}

// Pack and removal write the table anew beside the old file and rename it
// into place; a new file that never got there is no part of the table.
TEST_F(PackRemove, OpenRemovesTheNewFileOfAnUnfinishedPack) {
  make(4);
  ASSERT_EQ(h.q({"15", "2", "2"}).text, "0");
  ASSERT_EQ(h.q({"6"}).text, "0");
  std::vector<uint8_t> before = qbt::readTableFile(tableFile);
  std::vector<uint8_t> unfinished(before.begin(), before.begin() + kHeader + kRecord);
  qbt::writeFile(tableFile + ".NEW", unfinished);
  EXPECT_EQ(h.q({"43", table}), (Reply{"0", "0"}));
  EXPECT_FALSE(qbt::fileExists(tableFile + ".NEW"));
  EXPECT_EQ(qbt::readTableFile(tableFile), before);

  qbt::writeFile(tableFile + ".NEW", unfinished);
  ASSERT_EQ(h.q({"3", table}).text, "1");
  EXPECT_FALSE(qbt::fileExists(tableFile + ".NEW"));
  EXPECT_EQ(contents(), "R1,R2*,R3,R4");
  ASSERT_EQ(h.q({"7", dir.path("NAMES")}).text, "1");
  EXPECT_EQ(h.q({"18"}), (Reply{"0", "0"}));
  EXPECT_EQ(contents(), "R1,R3,R4");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"NAMES.NDX", "T.DBF"}));
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
}

// A table that loses no record is not written anew.
TEST_F(PackRemove, NothingToDropWritesNothing) {
  make(4, false);
  std::vector<uint8_t> before = qbt::readTableFile(tableFile);
  qbt::FaultFiles files;
  EXPECT_EQ(h.q({"18"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"17", "5", "9"}), (Reply{"0", "0"}));
  EXPECT_EQ(files.count(qbt::Call::kWrite), 0);
  EXPECT_EQ(files.count(qbt::Call::kOpen), 0);
  EXPECT_EQ(qbt::readTableFile(tableFile), before);
}

TEST_F(PackRemove, NoTableSelected) {
  struct Case {
    std::vector<std::string> command;
    Reply reply;
  } cases[] = {
      {{"15", "1", "2"}, {"-240", "-240"}},
      {{"16", "1", "2"}, {"-240", "-240"}},
      {{"17", "1", "2"}, {"-1", "-1"}},  // removal stores no code of its own
      {{"18"}, {"-240", "-240"}},
      {{"15", "1"}, {"-7", "-7"}},
      {{"17", "1"}, {"-7", "-7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0]);
    EXPECT_EQ(h.q(c.command), c.reply);
  }
}

// The same file open as a second table under another name: a pack through
// one name replaces the file, and the other name goes on with the new one,
// so what it writes afterwards stays in the table.
TEST_F(PackRemove, TheSameFileUnderAnotherNameFollowsThePack) {
  make(4, false);
  ASSERT_EQ(h.q({"3", dir.dir() + "//T"}).text, "2");
  ASSERT_EQ(h.q({"5", "1"}).flag, "0");
  ASSERT_EQ(h.q({"15", "1", "2"}).text, "0");
  ASSERT_EQ(h.q({"18"}), (Reply{"0", "0"}));
  ASSERT_EQ(h.q({"5", "2"}).flag, "1");
  EXPECT_EQ(h.q({"19"}).text, "2");
  ASSERT_EQ(h.q({"30", "", "0", "NAME,R5"}), (Reply{"0", "0"}));
  ASSERT_EQ(h.q({"10", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"26", "NAME"}).text, "R3");
  EXPECT_EQ(contents(), "R3,R4,R5");
  expectShape(3);
}


}  // namespace
