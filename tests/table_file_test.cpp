// Table files end to end: create (33) with its bytes and clamps, open (3),
// check (43), select (5), close (4, 6), record-count repair and the date
// written back at close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "dbf_fixture.h"
#include "fault_files.h"
#include "harness.h"
#include "field/field.h"
#include "table/engine.h"
#include "table/file_io.h"

using qbt::Reply;
using qbt::TempDir;

namespace {

uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
int32_t i32(const std::vector<uint8_t>& b, size_t at) {
  return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                 uint32_t(b[at + 3]) << 24);
}

// Name, type, length and decimals of descriptor i in a table file.
struct Desc {
  std::string name;
  char type;
  int length, decimals;
  bool operator==(const Desc&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Desc& d) {
  return os << d.name << "," << d.type << "," << d.length << "," << d.decimals;
}
Desc descriptor(const std::vector<uint8_t>& b, int i) {
  const uint8_t* d = b.data() + 32 * (i + 1);
  return {std::string(reinterpret_cast<const char*>(d)), char(d[11]), d[16], d[17]};
}

Reply ok(int n) { return {std::to_string(n), std::to_string(n)}; }

class TableFile : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }
  std::string at(const std::string& name) { return dir.path(name); }
  TempDir dir;
  qbt::Harness h;
};

}  // namespace

TEST_F(TableFile, CreateWritesTheDbaseLayout) {
  EXPECT_EQ(h.q({"33", at("people"), "5", "NAME,C,20,BORN,D,PAID,L,NOTES,M,PRICE,N,8,2", "0"}), ok(1));
  EXPECT_EQ(h.q({"6"}), ok(0));

  ASSERT_TRUE(qbt::fileExists(at("PEOPLE.DBF"))) << "created under the upper-cased name";
  std::vector<uint8_t> b = qbt::readFile(at("PEOPLE.DBF"));
  ASSERT_EQ(b.size(), 194u);
  EXPECT_EQ(b[0], 0x83);
  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  EXPECT_EQ(b[1], today.tm_year);
  EXPECT_EQ(b[2], today.tm_mon + 1);
  EXPECT_EQ(b[3], today.tm_mday);
  EXPECT_EQ(i32(b, 4), 0);
  EXPECT_EQ(u16(b, 8), 193);
  EXPECT_EQ(u16(b, 10), 48);
  EXPECT_EQ(b[192], 0x0D);
  EXPECT_EQ(b[193], 0x1A);
  for (size_t i = 12; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(descriptor(b, 0), (Desc{"NAME", 'C', 20, 0}));
  EXPECT_EQ(descriptor(b, 1), (Desc{"BORN", 'D', 8, 0}));
  EXPECT_EQ(descriptor(b, 2), (Desc{"PAID", 'L', 1, 0}));
  EXPECT_EQ(descriptor(b, 3), (Desc{"NOTES", 'M', 10, 0}));
  EXPECT_EQ(descriptor(b, 4), (Desc{"PRICE", 'N', 8, 2}));

  std::vector<uint8_t> memo = qbt::readFile(at("PEOPLE.DBT"));
  ASSERT_EQ(memo.size(), 512u);
  EXPECT_EQ(i32(memo, 0), 1);
  for (size_t i = 4; i < 512; ++i) ASSERT_EQ(memo[i], 0) << i;

  // Without memo fields: version 3 and no memo file.
  EXPECT_EQ(h.q({"33", at("plain"), "1", "A,C,1", "0"}), ok(1));
  EXPECT_EQ(qbt::readFile(at("PLAIN.DBF"))[0], 0x03);
  EXPECT_FALSE(qbt::fileExists(at("PLAIN.DBT")));
}

TEST_F(TableFile, CreateClampsEveryDefinition) {
  struct Case {
    const char* list;
    Desc stored;
  };
  const Case cases[] = {
      {"first name,C,5", {"FIRST", 'C', 5, 0}},
      {"9lives,c,3", {"9LIVES", 'C', 3, 0}},
      {"_x-y,C,3", {"_X", 'C', 3, 0}},
      {"LONGERNAME12,C,3", {"LONGERNAME", 'C', 3, 0}},
      {"N,N,25,30", {"N", 'N', 19, 17}},
      {"N,n,2,1", {"N", 'N', 2, 0}},
      {"N,N,1,5", {"N", 'N', 1, 0}},
      {"N,N,8,7", {"N", 'N', 8, 6}},
      {"N,N,8,-2", {"N", 'N', 8, 0}},
      {"N,N,0,0", {"N", 'N', 1, 0}},
      {"C,C,0", {"C", 'C', 1, 0}},
      {"C,C,-4", {"C", 'C', 1, 0}},
      {"C,C,300", {"C", 'C', 254, 0}},
      {"C,C,99999", {"C", 'C', 254, 0}},
      {"D,d", {"D", 'D', 8, 0}},
      {"L,l", {"L", 'L', 1, 0}},
      {"M,m", {"M", 'M', 10, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(h.q({"33", at("c"), "1", c.list, "0"}), ok(1)) << c.list;
    std::vector<uint8_t> b = qbt::readFile(at("C.DBF"));
    EXPECT_EQ(descriptor(b, 0), c.stored) << c.list;
    EXPECT_EQ(u16(b, 10), c.stored.length + 1) << c.list;
  }
}

TEST_F(TableFile, CreateRefusesBadListsAndExistingFiles) {
  const char* bad[][2] = {
      {"0", "A,C,5"},          // field count below 1
      {"-3", "A,C,5"},
      {"2", "A,C,5"},          // list too short
      {"1", "A"},              // type missing
      {"1", "A,C"},            // length missing
      {"1", "A,N,5"},          // decimals missing
      {"1", "A,X,5"},          // no such type
      {"1", ""},
      {"1", "A, C,5"},         // the type is the token's first character
  };
  for (auto& c : bad) EXPECT_EQ(h.q({"33", at("bad"), c[0], c[1], "0"}), ok(-100)) << c[1];
  EXPECT_FALSE(qbt::fileExists(at("BAD.DBF")));

  // Separators: commas and carriage returns, runs count as one; extra tokens ignored.
  EXPECT_EQ(h.q({"33", at("sep"), "2", ",,A,C,3\r\r,B,L,,extra,tokens", "0"}), ok(1));
  std::vector<uint8_t> b = qbt::readFile(at("SEP.DBF"));
  EXPECT_EQ(descriptor(b, 1), (Desc{"B", 'L', 1, 0}));

  // Fail-if-exists: an open table or an existing file refuses, leaving the file alone.
  EXPECT_EQ(h.q({"33", at("sep"), "1", "Z,C,1", "1"}), ok(-100));
  EXPECT_EQ(h.q({"6"}), ok(0));
  EXPECT_EQ(h.q({"33", at("sep"), "1", "Z,C,1", "1"}), ok(-100));
  EXPECT_EQ(qbt::readFile(at("SEP.DBF")), b);

  // Replace: an open table of that name is closed first and the file made anew.
  EXPECT_EQ(h.q({"3", at("sep")}), ok(1));
  EXPECT_EQ(h.q({"33", at("SEP.dbf"), "1", "Z,C,1", "0"}), ok(1));
  EXPECT_EQ(descriptor(qbt::readFile(at("SEP.DBF")), 0), (Desc{"Z", 'C', 1, 0}));

  // A record that could never be opened is refused before any file is touched.
  std::string list;
  for (int i = 0; i < 130; ++i) list += "F" + std::to_string(i) + ",C,254,";
  EXPECT_EQ(h.q({"33", at("sep"), "130", list, "0"}), ok(-260));
  EXPECT_EQ(descriptor(qbt::readFile(at("SEP.DBF")), 0), (Desc{"Z", 'C', 1, 0}));
  // More fields than a header can hold.
  list.clear();
  for (int i = 0; i < 1023; ++i) list += "F,C,1,";
  EXPECT_EQ(h.q({"33", at("big"), "1023", list, "0"}), ok(-100));
  EXPECT_FALSE(qbt::fileExists(at("BIG.DBF")));
  // The largest header that fits.
  EXPECT_GT(std::stoi(h.q({"33", at("big"), "1022", list, "0"}).text), 0);
  EXPECT_EQ(u16(qbt::readFile(at("BIG.DBF")), 8), 32 * 1023 + 1);

  EXPECT_EQ(h.q({"33", at("x"), "1"}), ok(-7));
}

TEST_F(TableFile, OpenSelectAndCloseByNumber) {
  ASSERT_EQ(h.q({"33", at("a"), "1", "A,C,1", "0"}), ok(1));
  ASSERT_EQ(h.q({"33", at("b"), "1", "B,C,1", "0"}), ok(2));
  ASSERT_EQ(h.q({"33", at("c"), "1", "C,C,1", "0"}), ok(3));
  EXPECT_EQ(h.q({"6"}), ok(0));
  EXPECT_EQ(h.q({"36"}), ok(-240));

  EXPECT_EQ(h.q({"3", at("a")}), ok(1));
  EXPECT_EQ(h.q({"3", at("B")}), ok(2));
  EXPECT_EQ(h.q({"3", at("c.dbf")}), ok(3));
  // The same table again, by another spelling: same number, selected, no new slot.
  EXPECT_EQ(h.q({"5", "1"}), ok(0));
  EXPECT_EQ(h.q({"3", at("B.DBF")}), ok(2));
  EXPECT_EQ(h.q({"36"}), (Reply{"2", "0"}));

  EXPECT_EQ(h.q({"5", "0"}), ok(-240));
  EXPECT_EQ(h.q({"5", "4"}), ok(-240));
  EXPECT_EQ(h.q({"5", "-32768"}), ok(-240));
  EXPECT_EQ(h.q({"5"}), ok(-7));
  EXPECT_EQ(h.q({"5", "1"}), ok(0));
  EXPECT_EQ(h.q({"36"}), (Reply{"1", "0"}));

  // Closing another table selects the most recently opened one left (C), not
  // the one selected before.
  EXPECT_EQ(h.q({"4", "2"}), ok(0));
  EXPECT_EQ(h.q({"36"}), (Reply{"3", "0"}));
  EXPECT_EQ(h.q({"4", "2"}), ok(-240));
  EXPECT_EQ(h.q({"4", "0"}), ok(-240));
  EXPECT_EQ(h.q({"4"}), ok(-7));
  // The number freed last is given out first.
  EXPECT_EQ(h.q({"3", at("b")}), ok(2));
  EXPECT_EQ(h.q({"4", "3"}), ok(0));
  EXPECT_EQ(h.q({"4", "1"}), ok(0));
  EXPECT_EQ(h.q({"3", at("a")}), ok(1));
  EXPECT_EQ(h.q({"3", at("c")}), ok(3));

  EXPECT_EQ(h.q({"6"}), ok(0));
  EXPECT_EQ(h.q({"36"}), ok(-240));
  EXPECT_EQ(h.q({"6"}), ok(0));
  EXPECT_EQ(h.q({"19"}), (Reply{"0", "-240"}));

  EXPECT_EQ(h.q({"3", at("missing")}), ok(-120));
  EXPECT_EQ(h.q({"3"}), ok(-7));
  EXPECT_EQ(h.q({"36"}), ok(-240));
}

TEST_F(TableFile, FolderArgumentAndCheck) {
  ASSERT_EQ(h.q({"33", at("t"), "1", "A,C,1", "0"}), ok(1));
  EXPECT_EQ(h.q({"6"}), ok(0));
  std::string folder = dir.dir() + "/";
  EXPECT_EQ(h.q({"3", "t", folder}), ok(1));
  EXPECT_EQ(h.q({"3", "t", "ab"}), ok(-962));
  EXPECT_EQ(h.q({"43", "t", "ab"}), ok(-962));
  EXPECT_EQ(h.q({"43", "t", ""}), ok(-962));
  // With three arguments the folder is not used.
  EXPECT_EQ(h.q({"3", at("t"), "ab", "x"}), ok(1));
  EXPECT_EQ(h.q({"3", "t", std::string(250, 'x') + "/"}), ok(-120)) << "joined path past 255";
  EXPECT_EQ(h.q({"6"}), ok(0));

  EXPECT_EQ(h.q({"43", "t", folder}), ok(0));
  EXPECT_EQ(h.q({"36"}), ok(-240)) << "checked and closed again";
  // With other tables open, the most recently opened one is selected afterwards.
  ASSERT_EQ(h.q({"33", at("u"), "1", "A,C,1", "0"}), ok(1));
  ASSERT_EQ(h.q({"33", at("v"), "1", "A,C,1", "0"}), ok(2));
  ASSERT_EQ(h.q({"5", "1"}), ok(0));
  EXPECT_EQ(h.q({"43", "t", folder}), ok(0));
  EXPECT_EQ(h.q({"36"}), (Reply{"2", "0"}));
  EXPECT_EQ(h.q({"6"}), ok(0));
  EXPECT_EQ(h.q({"43", at("none")}), ok(-120));
  std::vector<uint8_t> junk(40, 'x');
  qbt::writeFile(at("JUNK.DBF"), junk);
  EXPECT_EQ(h.q({"43", at("junk")}), ok(-200));
  EXPECT_EQ(h.q({"43"}), ok(-7));
}

TEST_F(TableFile, AnotherProgramsFileOpensUnderAnyCase) {
  fixture::Table t;
  t.fields = {{"NAME", 'C', 10}, {"AGE", 'N', 3}, {"ABCDEFGHIJK", 'C', 2}};
  t.records = {" Ann        42xx", "*Bob        17yy"};
  qbt::writeFile(at("people.dbf"), t.bytes());

  ASSERT_EQ(h.q({"3", at("PEOPLE")}), ok(1));
  qbx::TableEntry& e = qbx::tableAt(0);
  EXPECT_STREQ(e.diskPath, at("people.dbf").c_str());
  std::string upperDir = at("PEOPLE.DBF");
  for (char& c : upperDir) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_STREQ(e.fileName, upperDir.c_str());
  ASSERT_EQ(e.fieldCount, 3);
  EXPECT_EQ(e.recordLength, 16);
  EXPECT_STREQ(e.fields[1].name, "AGE");
  EXPECT_EQ(e.fields[1].offset, 11);
  EXPECT_EQ(e.fields[2].offset, 14);
  EXPECT_STREQ(e.fields[2].name, "ABCDEFGHIJ") << "byte 10 of a descriptor counts as NUL";
  EXPECT_EQ(e.firstIndex, -1);
  EXPECT_EQ(e.orderIndex, -1);
  EXPECT_EQ(e.memoHandle, -1);
  EXPECT_EQ(std::memcmp(e.record, " Ann        42xx", 16), 0) << "command 3 moves to the first record";
  EXPECT_EQ(e.record[16], 0);
  EXPECT_EQ(h.q({"19"}), ok(2));
  EXPECT_EQ(h.q({"3", at("People.Dbf")}), ok(1));
  EXPECT_EQ(h.q({"6"}), ok(0));
  EXPECT_EQ(qbt::readFile(at("people.dbf")), t.bytes()) << "nothing written by open and close";
}

// The count becomes the number of whole records the file really holds:
// nothing padded, nothing dropped that another program would read as a record.
TEST_F(TableFile, RecordCountRepairAtOpen) {
  using fixture::countedTable;
  auto cut = [](std::vector<uint8_t> b, size_t bytes) {
    b.resize(b.size() - bytes);
    return b;
  };
  const std::string tail = std::string(1, '\x1A') + "r4";
  // An open table keeps NUL fill past its end mark; a crash leaves it there.
  auto fill = [](std::vector<uint8_t> b, size_t bytes = 100) {
    b.resize(b.size() + bytes, 0);
    return b;
  };
  const std::string endInFill("\x1A\0\0", 4), tornInFill(" r\0", 4), nulInField(" r1\0", 4);
  struct Case {
    const char* what;
    std::vector<uint8_t> file, repaired;
    int count;
  } cases[] = {
      {"count far above the file", countedTable({" r1", " r2"}, 16777220), countedTable({" r1", " r2"}), 2},
      {"count above the file, no end mark", countedTable({" r1", " r2", " r3"}, 5, false),
       countedTable({" r1", " r2", " r3"}), 3},
      {"cut inside the last record", cut(countedTable({" r1", " r2", " r3"}), 3), countedTable({" r1", " r2"}), 2},
      {"more whole records than the count", countedTable({" r1", " r2", " r3", "*r4", " r5"}, 2),
       countedTable({" r1", " r2", " r3", "*r4", " r5"}), 5},
      {"whole records past the count, no end mark", countedTable({" r1", " r2", " r3"}, 1, false),
       countedTable({" r1", " r2", " r3"}), 3},
      // The end mark of a cut lies on the flag of the first record past it.
      {"records past a flag that is no flag", countedTable({" r1", " r2", "*r3", tail, " r5"}, 2),
       countedTable({" r1", " r2", "*r3"}), 3},
      {"end mark on the first flag past the count", countedTable({" r1", " r2", tail}, 2),
       countedTable({" r1", " r2"}), 2},
      {"empty table, count 3", countedTable({}, 3), countedTable({}), 0},
      {"agrees", countedTable({" r1", " r2"}), countedTable({" r1", " r2"}), 2},
      {"agrees, no end mark", countedTable({" r1", " r2"}, -1, false), countedTable({" r1", " r2"}, -1, false), 2},
      {"left long by an open table", fill(countedTable({" r1", " r2"})), countedTable({" r1", " r2"}), 2},
      {"an append in the fill, its count not", fill(countedTable({" r1", " r2", " r3"}, 2)),
       countedTable({" r1", " r2", " r3"}), 3},
      {"a record torn in the fill", fill(countedTable({" r1", " r2", tornInFill}, 2, false)),
       countedTable({" r1", " r2"}), 2},
      {"a count in the fill, its record not", fill(countedTable({" r1", " r2", endInFill}, 3, false)),
       countedTable({" r1", " r2"}), 2},
      // The write that grew the file was lost: the file ends with the fill
      // of the chunk before, where the record would have ended.
      {"a count, the file ending at its record", countedTable({" r1", " r2", endInFill}, 3, false),
       countedTable({" r1", " r2"}), 2},
      {"a count, the file ending past its record", fill(countedTable({" r1", " r2", endInFill}, 3, false), 1),
       countedTable({" r1", " r2"}), 2},
      // Another program's file: NULs in a record are no fill.
      {"agrees, a NUL ends the last record", countedTable({" r1", nulInField}, -1, false),
       countedTable({" r1", nulInField}, -1, false), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qbt::writeFile(at("R.DBF"), c.file);
    ASSERT_EQ(h.q({"3", at("r")}), ok(1));
    EXPECT_EQ(h.q({"19"}), ok(c.count));
    EXPECT_EQ(qbt::readFile(at("R.DBF")), c.repaired);
    ASSERT_EQ(h.q({"6"}), ok(0));
    // The check repairs alike.
    qbt::writeFile(at("R.DBF"), c.file);
    EXPECT_EQ(h.q({"43", at("r")}), ok(0));
    EXPECT_EQ(qbt::readFile(at("R.DBF")), c.repaired);
    // A repair stopped by a failed write or cut leaves what the next open
    // repairs the same way.
    for (qbt::Call call : {qbt::Call::kWrite, qbt::Call::kSetSize}) {
      for (int k = 1; k <= 2 && c.file != c.repaired; ++k) {
        SCOPED_TRACE((call == qbt::Call::kWrite ? "write " : "size change ") + std::to_string(k) + " failed");
        qbt::writeFile(at("R.DBF"), c.file);
        {
          qbt::FaultFiles faults;
          faults.fail(call, k);
          Reply first = h.q({"43", at("r")});
          EXPECT_TRUE(first == ok(0) || first == ok(-280)) << first;
        }
        EXPECT_EQ(h.q({"43", at("r")}), ok(0));
        EXPECT_EQ(qbt::readFile(at("R.DBF")), c.repaired);
      }
    }
  }
}

// While open at a level that flushes, a table's file grows by a chunk of
// NUL fill at a time; every way of closing it cuts the fill off, leaving the
// bytes a table never grown that way has. A killed process leaves the fill,
// which the next open cuts.
TEST_F(TableFile, FillWhileOpenIsGoneOnceClosed) {
  qbx::fileSetGrowthChunk(100);
  struct Reset {
    ~Reset() { qbx::fileSetGrowthChunk(0); }
  } reset;
  constexpr size_t kHeader = 65, kRecord = 11, kRecords = 30, kClosed = kHeader + kRecords * kRecord + 1;
  auto fillAppends = [&](qbt::Harness& s, const std::string& name, const char* level) {
    s.setString("gDBDurability", level);
    s.start();
    ASSERT_EQ(s.q({"33", at(name), "1", "A,C,10", "0"}), ok(1));
    for (size_t i = 0; i < kRecords; ++i) ASSERT_EQ(s.q({"30", "", "0", "A,r" + std::to_string(i)}), ok(0));
  };
  // The same appends at off, which never grows ahead: the closed form.
  qbt::Harness plain;
  fillAppends(plain, "PLAIN", "off");
  ASSERT_EQ(plain.q({"2"}), ok(0));
  std::vector<uint8_t> closed = qbt::readFile(at("PLAIN.DBF"));
  ASSERT_EQ(closed.size(), kClosed);

  for (const char* level : {"full", "normal"}) {
    for (const char* close : {"4", "6", "2"}) {
      SCOPED_TRACE(std::string(level) + ", closed by " + close);
      qbt::Harness s;
      fillAppends(s, "T", level);
      std::vector<uint8_t> open = qbt::readFile(at("T.DBF"));
      ASSERT_GT(open.size(), kClosed);
      EXPECT_TRUE(std::all_of(open.begin() + long(kClosed), open.end(), [](uint8_t b) { return b == 0; }));
      EXPECT_EQ(qbt::readTableFile(at("T.DBF")), closed);
      EXPECT_EQ(s.q({"19"}), ok(int(kRecords)));
      if (std::string(close) == "4") ASSERT_EQ(s.q({"4", "1"}), ok(0));
      else ASSERT_EQ(s.q({close}), ok(0));
      EXPECT_EQ(qbt::readFile(at("T.DBF")), closed);

      // As a killed process leaves it: the next open cuts the fill.
      qbt::writeFile(at("T.DBF"), open);
      qbt::Harness next;
      next.start();
      ASSERT_EQ(next.q({"3", at("T")}), ok(1));
      EXPECT_EQ(next.q({"19"}), ok(int(kRecords)));
      EXPECT_EQ(qbt::readFile(at("T.DBF")), closed);
      ASSERT_EQ(next.q({"2"}), ok(0));
    }
  }
}

TEST_F(TableFile, DateWrittenBackOnlyWhenLater) {
  struct Case {
    uint8_t file[3], memory[3];
    bool written;
  };
  const Case cases[] = {
      {{127, 12, 31}, {128, 1, 1}, true},   // 2027 -> 2028: the year byte passes 127
      {{128, 1, 1}, {127, 12, 31}, false},
      {{96, 3, 5}, {96, 3, 6}, true},
      {{96, 3, 5}, {96, 3, 5}, false},
      {{96, 4, 1}, {96, 3, 30}, false},
      {{200, 1, 1}, {250, 1, 1}, true},
  };
  for (const Case& c : cases) {
    fixture::Table t;
    t.fields = {{"A", 'C', 1}};
    std::memcpy(t.date, c.file, 3);
    qbt::writeFile(at("D.DBF"), t.bytes());
    ASSERT_EQ(h.q({"3", at("d")}), ok(1));
    std::memcpy(qbx::tableAt(0).headerCopy + 1, c.memory, 3);
    EXPECT_EQ(h.q({"4", "1"}), ok(0));
    std::vector<uint8_t> b = qbt::readFile(at("D.DBF"));
    const uint8_t* expect = c.written ? c.memory : c.file;
    EXPECT_EQ(std::memcmp(b.data() + 1, expect, 3), 0) << int(c.file[0]) << " vs " << int(c.memory[0]);
  }
}
