// Writing records through command 30: appends, rewrites, the update date,
// unique keys, and the open indexes kept current.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "harness.h"
#include "table/engine.h"
#include "table/record_write.h"
#include "table/records.h"

namespace {

using qbt::Reply;

constexpr int kHeader = 97;   // 32 x (2 fields + 1) + 1
constexpr int kRecord = 14;   // flag + NAME (10) + AGE (3)

int32_t countIn(const std::vector<uint8_t>& file) {
  return int32_t(file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24);
}

// A record as stored: blank flag, NAME left-aligned, AGE right-aligned.
std::string row(std::string name, std::string age) {
  name.resize(10, ' ');
  return " " + name + std::string(3 - age.size(), ' ') + age;
}

std::string recordIn(const std::vector<uint8_t>& file, int r) {
  return std::string(file.begin() + kHeader + (r - 1) * kRecord, file.begin() + kHeader + r * kRecord);
}

class RecordWrite : public ::testing::Test {
 protected:
  qbt::Harness h;
  qbt::TempDir dir;
  std::string table = dir.path("PEOPLE");
  std::string tableFile = dir.path("PEOPLE.DBF");

  void SetUp() override {
    h.start();
    ASSERT_EQ(h.q({"33", table, "2", "NAME,C,10,AGE,N,3,0", "0"}), (Reply{"1", "1"}));
  }
  Reply put(int32_t n, const std::string& name, const std::string& age) {
    return h.q({"30", "", std::to_string(n), "NAME," + name + "\rAGE," + age});
  }
  void fill(std::initializer_list<std::pair<const char*, const char*>> rows) {
    for (auto& [name, age] : rows) ASSERT_EQ(put(0, name, age), (Reply{"0", "0"}));
  }
};

TEST_F(RecordWrite, AppendPutsRecordEndMarkAndCount) {
  // 0, a negative number and any number past the last record all append.
  struct Case {
    int32_t number;
    const char* name;
  } cases[] = {{0, "Ann"}, {-3, "Bob"}, {3, "Cy"}, {99, "Di"}};
  int32_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    ASSERT_EQ(put(c.number, c.name, "31"), (Reply{"0", "0"}));
    ++expected;
    EXPECT_EQ(h.q({"21"}).text, std::to_string(expected));
    std::vector<uint8_t> file = qbt::readTableFile(tableFile);
    EXPECT_EQ(countIn(file), expected);
    ASSERT_EQ(file.size(), size_t(kHeader + expected * kRecord + 1));
    EXPECT_EQ(file.back(), 0x1A);
    EXPECT_EQ(recordIn(file, expected), row(c.name, "31"));
  }
}

TEST_F(RecordWrite, RewriteChangesOnlyItsRecord) {
  fill({{"Ann", "31"}, {"Bob", "42"}, {"Cy", "53"}});
  std::vector<uint8_t> before = qbt::readTableFile(tableFile);
  ASSERT_EQ(put(2, "Bert", "7"), (Reply{"0", "0"}));
  std::vector<uint8_t> after = qbt::readTableFile(tableFile);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(recordIn(after, 2), row("Bert", "7"));
  std::copy(before.begin() + kHeader + kRecord, before.begin() + kHeader + 2 * kRecord,
            after.begin() + kHeader + kRecord);
  EXPECT_EQ(after, before);
  EXPECT_EQ(h.q({"21"}).text, "2");
}

TEST_F(RecordWrite, UpdateDateReachesTheHeaderAtClose) {
  fill({{"Ann", "31"}});
  ASSERT_EQ(h.q({"4", "1"}).text, "0");
  std::vector<uint8_t> file = qbt::readTableFile(tableFile);
  file[1] = 90, file[2] = 1, file[3] = 1;  // 1990-01-01
  qbt::writeFile(tableFile, file);

  // Reading alone keeps the old date; a write brings today's.
  ASSERT_EQ(h.q({"3", table}).text, "1");
  ASSERT_EQ(h.q({"4", "1"}).text, "0");
  EXPECT_EQ(qbt::readFile(tableFile)[1], 90);

  ASSERT_EQ(h.q({"3", table}).text, "1");
  ASSERT_EQ(put(1, "Ann", "32"), (Reply{"0", "0"}));
  ASSERT_EQ(h.q({"4", "1"}).text, "0");
  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  file = qbt::readTableFile(tableFile);
  EXPECT_EQ(file[1], today.tm_year);
  EXPECT_EQ(file[2], today.tm_mon + 1);
  EXPECT_EQ(file[3], today.tm_mday);
}

TEST_F(RecordWrite, DuplicateKeyInUniqueIndexWritesNothing) {
  fill({{"Ann", "31"}, {"Bob", "42"}, {"Cy", "53"}});
  ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "1", "0"}).text, "1");
  ASSERT_EQ(h.q({"31", dir.path("AGES"), "AGE", "0", "0"}).text, "2");
  auto snapshot = [&] {
    return std::vector<std::vector<uint8_t>>{qbt::readTableFile(tableFile), qbt::readFile(dir.path("NAMES.NDX")),
                                             qbt::readFile(dir.path("AGES.NDX"))};
  };
  auto before = snapshot();

  EXPECT_EQ(put(2, "Ann", "99"), (Reply{"-340", "-340"}));  // rewrite onto another's key
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(put(0, "Cy", "99"), (Reply{"-340", "-340"}));   // append with a held key
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(h.q({"19"}).text, "3");

  // The record's own key is no conflict.
  EXPECT_EQ(put(1, "Ann", "30"), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
}

// Keys that hold a NUL byte (fields written so by another program) are
// compared whole: a shared first byte is no duplicate, the whole key is.
TEST_F(RecordWrite, UniqueCheckComparesKeysWithNulBytesWhole) {
  fill({{"Ann", "1"}, {"Bob", "2"}});
  auto setName = [&](int32_t n, const char* bytes, size_t size) {
    ASSERT_EQ(qbx::gotoRecord(n), 0);
    std::memset(qbx::selectedTable()->record + 1, ' ', 10);
    std::memcpy(qbx::selectedTable()->record + 1, bytes, size);
  };
  setName(1, "A\0X", 3);
  ASSERT_EQ(qbx::writeRecord(1), 0);
  setName(2, "A\0Y", 3);
  ASSERT_EQ(qbx::writeRecord(2), 0);
  ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "1", "0"}).text, "1");
  setName(1, "A\0Y", 3);
  EXPECT_EQ(qbx::writeRecord(1), -2) << "record 2 holds the whole key";
  setName(1, "A\0Z", 3);
  EXPECT_EQ(qbx::writeRecord(1), 0);
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
}

TEST_F(RecordWrite, OpenIndexesFollowEveryWrite) {
  fill({{"Ann", "31"}, {"Bob", "42"}, {"Cy", "53"}});
  ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "0", "0"}).text, "1");
  ASSERT_EQ(h.q({"31", dir.path("AGES"), "AGE", "0", "0"}).text, "2");
  fill({{"Dora", "20"}, {"Eve", "64"}});

  // A new age alone leaves the name index untouched.
  std::vector<uint8_t> names = qbt::readFile(dir.path("NAMES.NDX"));
  ASSERT_EQ(put(2, "Bob", "18"), (Reply{"0", "0"}));
  EXPECT_EQ(qbt::readFile(dir.path("NAMES.NDX")), names);

  ASSERT_EQ(put(3, "Carl", "53"), (Reply{"0", "0"}));
  ASSERT_EQ(h.q({"9", "1"}).text, "0");
  EXPECT_EQ(h.q({"13", "Carl      "}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"21"}).text, "3");
  EXPECT_EQ(h.q({"13", "Cy"}), (Reply{"4", "4"}));  // Cy is gone; Dora follows
  EXPECT_EQ(h.q({"21"}).text, "4");
  ASSERT_EQ(h.q({"9", "2"}).text, "1");
  EXPECT_EQ(h.q({"13", "18"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"21"}).text, "2");
  EXPECT_EQ(h.q({"13", "42"}), (Reply{"4", "4"}));
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
}

// A rewrite takes the old keys from the record as it was stored, whichever
// command changes the buffer: a key holding the deletion flag moves on a
// delete and a recall, and a rewrite from globals moves the name.
TEST_F(RecordWrite, EveryRewriteMovesTheKeyFromItsStoredValue) {
  fill({{"Ann", "31"}, {"Bob", "42"}});
  ASSERT_EQ(h.q({"31", dir.path("FLAGS"), "DEL()+NAME", "0", "0"}).text, "1");
  auto holds = [&](const char* key, const char* record) {
    EXPECT_EQ(h.q({"13", key}), (Reply{"0", "0"})) << key;
    EXPECT_EQ(h.q({"21"}).text, record) << key;
  };
  struct Step {
    std::vector<std::string> command;
    const char* gone;
    const char* key;  // now held by record 2
  } steps[] = {
      {{"15", "2", "2"}, " Bob       ", "*Bob       "},
      {{"16", "2", "2"}, "*Bob       ", " Bob       "},
      {{"30", "G", "2"}, " Bob       ", " Bo        "},
  };
  h.setString("NAME", "Bo");
  h.setString("AGE", "42");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command[0]);
    ASSERT_EQ(h.q(s.command), (Reply{"0", "0"}));
    EXPECT_NE(h.q({"13", s.gone}).text, "0") << s.gone;
    holds(s.key, "2");
    holds(" Ann       ", "1");
    EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  }
}

}  // namespace

// Two names of one file open as two tables: each counts what the other
// appended, so no append lands on a record the other one wrote.
TEST(RecordWriteTwoNames, AppendsThroughEitherNameAllStay) {
  qbt::Harness h;
  qbt::TempDir dir;
  h.start();
  ASSERT_EQ(h.q({"33", dir.path("T"), "1", "NAME,C,4", "0"}).text, "1");
  ASSERT_EQ(h.q({"3", dir.dir() + "//T"}).text, "2");
  const char* names[] = {"aaaa", "bbbb", "cccc", "dddd"};
  std::string want;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(h.q({"5", i % 2 ? "2" : "1"}).flag, i % 2 ? "1" : "0");
    ASSERT_EQ(h.q({"19"}).text, std::to_string(i));
    ASSERT_EQ(h.q({"30", "", "0", std::string("NAME,") + names[i]}), (Reply{"0", "0"}));
    want += std::string(" ") + names[i];
  }
  std::vector<uint8_t> file = qbt::readTableFile(dir.path("T.DBF"));
  EXPECT_EQ(std::string(file.begin() + 65, file.end()), want + "\x1A");
  EXPECT_EQ(countIn(file), 4);
}
