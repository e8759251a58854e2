// The run of appends (51): record input texts ended by empty lines, appended
// in few writes with every index kept current; a refused record leaves the
// records before it in and itself and the rest out, and the reply counts
// the records in.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using qbt::Reply;

// ID N(6,0), NAME C(12), NOTES M: header 129, records 29 bytes.
const char* kFields = "ID,N,6,0,NAME,C,12,NOTES,M";
constexpr size_t kHeader = 129, kRecord = 29;

std::string item(int id, const std::string& name) { return "ID," + std::to_string(id) + "\rNAME," + name; }

std::string run(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& r : records) text += r + "\r\r";
  return text;
}

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    ASSERT_EQ(h.q({"33", dir.path("T"), "3", kFields, "0"}).text, "1");
  }
  std::vector<uint8_t> dbf() { return qbt::readTableFile(dir.path("T.DBF")); }
  std::string count() { return h.q({"19"}).text; }
  // Record r as stored, flag included.
  std::string stored(int r) {
    auto f = dbf();
    size_t at = kHeader + kRecord * size_t(r - 1);
    if (f.size() < at + kRecord) return "<none>";
    return std::string(f.begin() + long(at), f.begin() + long(at + kRecord));
  }
  static std::string rec(const std::string& id, const std::string& name) {
    return " " + std::string(6 - id.size(), ' ') + id + name + std::string(12 - name.size(), ' ') + std::string(10, ' ');
  }

  qbt::TempDir dir;
  qbt::Harness h;
};

// How a run text is cut into records, and what each holds.
TEST_F(Run, RecordsEndAtEmptyLines) {
  struct Case {
    std::string text;
    Reply reply;
    std::vector<std::string> records;  // stored, in order
  } cases[] = {
      {"", {"0", "0"}, {}},
      {"\r\r", {"1", "0"}, {rec("", "")}},  // an empty record text is a blank record
      {item(1, "a"), {"1", "0"}, {rec("1", "a")}},
      {item(1, "a") + "\r\r", {"1", "0"}, {rec("1", "a")}},
      {item(1, "a") + "\r\r" + item(2, "b"), {"2", "0"}, {rec("1", "a"), rec("2", "b")}},
      {"ID,1\nNAME,a\n\nID,2\nNAME,b\n\n", {"2", "0"}, {rec("1", "a"), rec("2", "b")}},
      {item(1, "a") + "\r\r\r\r" + item(2, "b"), {"3", "0"}, {rec("1", "a"), rec("", ""), rec("2", "b")}},
      // 0012.5 and 007 are stored by their value, fitted to the field.
      {"ID,      007\r\rID,  -12\rNAME,x,y", {"2", "0"}, {rec("7", ""), rec("-12", "x,y")}},
      // A memo field's value is passed over, as in command 30.
      {"NOTES,some text\rNAME,m", {"1", "0"}, {rec("", "m")}},
      // The second record names no field: the first is in, the rest are not.
      {item(1, "a") + "\r\rNOPE,1\r\r" + item(3, "c"), {"1", "-4"}, {rec("1", "a")}},
      // CR LF between items puts the LF in front of the next name.
      {"ID,1\r\nNAME,a", {"0", "-4"}, {}},
  };
  for (const Case& c : cases) {
    qbt::TempDir fresh;
    qbt::Harness t;
    t.start();
    ASSERT_EQ(t.q({"33", fresh.path("T"), "3", kFields, "0"}).text, "1");
    SCOPED_TRACE(c.text);
    EXPECT_EQ(t.q({"51", c.text}), c.reply);
    EXPECT_EQ(t.q({"19"}).text, std::to_string(c.records.size()));
    t.q({"2"});
    std::vector<uint8_t> f = qbt::readFile(fresh.path("T.DBF"));
    ASSERT_EQ(f.size(), kHeader + kRecord * c.records.size() + 1);
    EXPECT_EQ(f[4] | f[5] << 8, int(c.records.size()));
    EXPECT_EQ(f.back(), 0x1A);
    for (size_t r = 0; r < c.records.size(); ++r)
      EXPECT_EQ(std::string(f.begin() + long(kHeader + kRecord * r), f.begin() + long(kHeader + kRecord * (r + 1))),
                c.records[r]);
  }
}

// The table stands on the last record appended; a run that appends nothing
// leaves nothing of its input in the buffer.
TEST_F(Run, StandsOnTheLastRecord) {
  EXPECT_EQ(h.q({"51", run({item(1, "a"), item(2, "b")})}), (Reply{"2", "0"}));
  EXPECT_EQ(h.q({"21"}).text, "2");
  EXPECT_EQ(h.q({"26", "NAME"}).text, "b");
  EXPECT_EQ(h.q({"51", "NAME,zz\rNOPE,1"}), (Reply{"0", "-4"}));
  EXPECT_EQ(h.q({"26", "NAME"}).text, "b");
  EXPECT_EQ(h.q({"51"}), qbt::both(-7));
}

// A run of many chunks writes the same table and index files, byte for
// byte, as the same records appended one by one with command 30.
TEST_F(Run, SameFilesAsOneAppendEach) {
  ASSERT_EQ(h.q({"31", dir.path("IDS"), "ID", "1", "0"}).text, "1");
  ASSERT_EQ(h.q({"31", dir.path("NAMES"), "UPPER(NAME)", "0", "0"}).text, "2");
  std::vector<std::string> records;
  for (int i = 0; i < 2500; ++i) records.push_back(item((i * 7919) % 100003, "n" + std::to_string(i % 97)));
  EXPECT_EQ(h.q({"51", run(records)}), (Reply{"2500", "0"}));
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"2"}).text, "0");

  qbt::TempDir one;
  qbt::Harness o;
  o.start();
  ASSERT_EQ(o.q({"33", one.path("T"), "3", kFields, "0"}).text, "1");
  ASSERT_EQ(o.q({"31", one.path("IDS"), "ID", "1", "0"}).text, "1");
  ASSERT_EQ(o.q({"31", one.path("NAMES"), "UPPER(NAME)", "0", "0"}).text, "2");
  for (const std::string& r : records) ASSERT_EQ(o.q({"30", "", "0", r}).text, "0");
  EXPECT_EQ(o.q({"2"}).text, "0");
  for (const char* f : {"T.DBF", "IDS.NDX", "NAMES.NDX"})
    EXPECT_TRUE(qbt::readFile(dir.path(f)) == qbt::readFile(one.path(f))) << f;
}

// A key held in a unique index, by a record of the table or by an earlier
// record of the same run, refuses its record: those before it are in with
// their keys, it and the rest are not.
TEST_F(Run, HeldKeyStopsTheRun) {
  ASSERT_EQ(h.q({"31", dir.path("IDS"), "ID", "1", "0"}).text, "1");
  ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "0", "0"}).text, "2");
  ASSERT_EQ(h.q({"30", "", "0", item(5, "five")}).text, "0");
  EXPECT_EQ(h.q({"51", run({item(1, "one"), item(2, "two"), item(5, "again"), item(3, "three")})}),
            (Reply{"2", "-340"}));
  EXPECT_EQ(count(), "3");
  EXPECT_EQ(h.q({"51", run({item(7, "seven"), item(8, "eight"), item(7, "twice"), item(9, "nine")})}),
            (Reply{"2", "-340"}));
  EXPECT_EQ(count(), "5");
  EXPECT_EQ(stored(5), rec("8", "eight"));
  EXPECT_EQ(dbf().size(), kHeader + 5 * kRecord + 1);
  for (const char* ix : {"1", "2"}) EXPECT_EQ(h.q({"34", ix}), (Reply{"0", "0"})) << ix;
  h.q({"9", "1"});
  EXPECT_EQ(h.q({"13", "3"}).text, "4");  // not found, on 5
  EXPECT_EQ(h.q({"13", "9"}).text, "3");
  EXPECT_EQ(h.q({"13", "8"}).text, "0");
  h.q({"9", "2"});
  for (const char* name : {"again", "twice"}) EXPECT_EQ(h.q({"13", name}).text, "4") << name;
}

// A table that may not be written refuses the run's first record.
TEST_F(Run, ReadOnlyTableTakesNothing) {
  ASSERT_EQ(h.q({"2"}).text, "0");
  std::vector<uint8_t> before = qbt::readFile(dir.path("T.DBF"));
  qbt::Harness r;
  r.setString("gDBAccess", "read");
  r.start();
  ASSERT_EQ(r.q({"3", dir.path("T")}).text, "1");
  EXPECT_EQ(r.q({"51", run({item(1, "a")})}), (Reply{"0", "-125"}));
  r.q({"2"});
  EXPECT_EQ(qbt::readFile(dir.path("T.DBF")), before);
}

// Two records short of the 2 GiB bound (a sparse file): the run stops at
// the record that would pass it, with the two before it in.
TEST_F(Run, StopsAtTheLargestFile) {
  ASSERT_EQ(h.q({"2"}).text, "0");
  const std::string file = dir.path("T.DBF");
  const int64_t count = (int64_t(INT32_MAX) - int64_t(kHeader) - 1) / int64_t(kRecord) - 2;
  const int64_t end = int64_t(kHeader) + count * int64_t(kRecord);
  int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(end + 1)), 0);
  uint8_t le[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
  ASSERT_EQ(::pwrite(fd, le, 4, 4), 4);
  ASSERT_EQ(::pwrite(fd, "\x1a", 1, off_t(end)), 1);
  ::close(fd);

  qbt::Harness b;
  b.start();
  ASSERT_EQ(b.q({"3", dir.path("T")}).text, "1");
  EXPECT_EQ(b.q({"51", run({item(1, "a"), item(2, "b"), item(3, "c")})}), (Reply{"2", "-170"}));
  EXPECT_EQ(b.q({"19"}).text, std::to_string(count + 2));
  EXPECT_EQ(b.q({"26", "NAME"}).text, "b");
  EXPECT_EQ(b.q({"2"}).text, "0");
  fd = ::open(file.c_str(), O_RDONLY);
  const off_t length = ::lseek(fd, 0, SEEK_END);
  uint8_t last = 0;
  ASSERT_EQ(::pread(fd, &last, 1, length - 1), 1);
  ::close(fd);
  EXPECT_EQ(int64_t(length), end + 2 * int64_t(kRecord) + 1);
  EXPECT_EQ(last, 0x1A);
}

}  // namespace
