// Layouts other writers use that dBASE III's own rule does not: character
// fields over 255 long, records with padding after the last field, a header
// ended by another byte, counts the file disagrees with. Each opens with
// every record and leaves the file byte for byte as it was, or is refused
// untouched.
#include <gtest/gtest.h>

#include <string>

#include "dbf_fixture.h"
#include "harness.h"

using qbt::Reply;
using qbt::TempDir;

namespace {

const std::string CR = "\r";

class TableLayouts : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }
  std::string at(const std::string& name) { return dir.path(name); }
  // Writes the table, opens it and expects its number 1.
  void open(const std::vector<uint8_t>& bytes) {
    qbt::writeFile(at("T.DBF"), bytes);
    ASSERT_EQ(h.q({"3", at("t")}), qbt::both(1));
  }
  TempDir dir;
  qbt::Harness h;
};

std::string digits(int n, size_t width) {
  std::string s = std::to_string(n);
  return std::string(width - s.size(), ' ') + s;
}

}  // namespace

// A 300-character field stored with its high length byte in the decimals
// byte, the header's record length 301: every record is read whole, none cut.
TEST_F(TableLayouts, CharacterFieldOver255ReadAtItsFullLength) {
  fixture::Table t;
  t.fields = {{"TEXT", 'C', 300}};
  for (int r = 1; r <= 10; ++r) t.records.push_back(" " + std::string(299, char('a' + r)) + "Z");
  std::vector<uint8_t> bytes = t.bytes();
  ASSERT_EQ(bytes.size(), 3076u);
  open(bytes);
  EXPECT_EQ(h.q({"19"}), qbt::both(10));
  EXPECT_EQ(h.q({"29"}).text, "1" + CR + "TEXT,C,300,0" + CR);
  ASSERT_EQ(h.q({"10", "10"}), qbt::both(0));
  EXPECT_EQ(h.q({"28", "C"}).text, "10" + CR + "N" + CR + "TEXT,C," + std::string(299, 'k') + "Z" + CR);
  ASSERT_EQ(h.q({"6"}), qbt::both(0));
  EXPECT_EQ(qbt::readFile(at("T.DBF")), bytes);

  // A rewrite stores the field at its full length.
  open(bytes);
  ASSERT_EQ(h.q({"30", "", "3", "TEXT,short"}), qbt::both(0));
  ASSERT_EQ(h.q({"6"}), qbt::both(0));
  t.records[2] = " short";
  std::vector<uint8_t> after = qbt::readFile(at("T.DBF"));
  after[1] = bytes[1], after[2] = bytes[2], after[3] = bytes[3];  // the date of the write
  EXPECT_EQ(after, t.bytes());
}

// Records with a pad byte after the last field (record length 17, fields
// 16): the count is the file's, and the pad bytes stay through rewrites.
TEST_F(TableLayouts, PaddingAfterTheLastFieldIsKept) {
  fixture::Table t;
  t.fields = {{"NAME", 'C', 10}, {"AGE", 'N', 5}};
  t.statedRecordLength = 17;
  for (int r = 1; r <= 100; ++r) t.records.push_back(" name" + digits(r, 6) + digits(r, 5) + "#");
  std::vector<uint8_t> bytes = t.bytes();
  open(bytes);
  EXPECT_EQ(h.q({"19"}), qbt::both(100));
  ASSERT_EQ(h.q({"10", "100"}), qbt::both(0));
  EXPECT_EQ(h.q({"26", "AGE"}).text, "100");
  EXPECT_EQ(h.q({"22", "AGE"}).text, "5050");
  ASSERT_EQ(h.q({"6"}), qbt::both(0));
  EXPECT_EQ(qbt::readFile(at("T.DBF")), bytes) << "reading changed nothing";

  open(bytes);
  ASSERT_EQ(h.q({"30", "", "7", "AGE,77"}), qbt::both(0));
  ASSERT_EQ(h.q({"30", "", "0", "NAME,new\rAGE,1"}), qbt::both(0));
  ASSERT_EQ(h.q({"6"}), qbt::both(0));
  t.records[6] = " name     7   77#";
  t.records.push_back(" new           1 ");  // an append's padding is blank
  std::vector<uint8_t> after = qbt::readFile(at("T.DBF"));
  after[1] = bytes[1], after[2] = bytes[2], after[3] = bytes[3];
  EXPECT_EQ(after, t.bytes());
}

// A header whose descriptors end with LF where dBASE writes CR, its header
// length right: the records begin where the header length says.
TEST_F(TableLayouts, HeaderEndedByAnotherByte) {
  fixture::Table t;
  t.fields = {{"NAME", 'C', 8}, {"BORN", 'D', 8}, {"QTY", 'N', 4}};
  t.headerEnd = 0x0A;
  for (int r = 1; r <= 42; ++r) t.records.push_back(" rec" + digits(r, 5) + "19960305" + digits(r, 4));
  std::vector<uint8_t> bytes = t.bytes();
  open(bytes);
  EXPECT_EQ(h.q({"19"}), qbt::both(42));
  for (int r = 1; r <= 42; ++r) {
    ASSERT_EQ(h.q({"10", std::to_string(r)}), qbt::both(0));
    EXPECT_EQ(h.q({"28", "C"}).text, std::to_string(r) + CR + "N" + CR + "NAME,C,rec" + digits(r, 5) + CR +
                                         "BORN,D,19960305" + CR + "QTY,N," + std::to_string(r) + CR);
  }
  ASSERT_EQ(h.q({"6"}), qbt::both(0));
  EXPECT_EQ(qbt::readFile(at("T.DBF")), bytes);
}

// The count repair mends what the rules settle, and leaves what they do not.
TEST_F(TableLayouts, CountRepairWritesOnlyWhatIsUnambiguous) {
  using fixture::countedTable;
  auto plus = [](std::vector<uint8_t> b, const std::string& tail) {
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file, after;
    int count;
  } cases[] = {
      // Count 0, two whole records, the end mark and one NUL after it.
      {"count 0, records, end mark and a NUL", plus(countedTable({" r1", " r2"}, 0), std::string(1, '\0')),
       countedTable({" r1", " r2"}, 2), 2},
      {"count 0, records and end mark", countedTable({" r1", " r2"}, 0), countedTable({" r1", " r2"}, 2), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(c.file);
    EXPECT_EQ(h.q({"19"}), qbt::both(c.count));
    ASSERT_EQ(h.q({"6"}), qbt::both(0));
    EXPECT_EQ(qbt::readFile(at("T.DBF")), c.after);
  }
  // A whole record past the count that has no deletion flag (nor the end
  // mark a cut leaves there) is no record the rules know: refused, untouched.
  for (auto file : {countedTable({" r1", " r2", "Xr3"}, 2), countedTable({" r1", " r2", " r3", "Xr4"}, 2)}) {
    qbt::writeFile(at("T.DBF"), file);
    EXPECT_EQ(h.q({"3", at("t")}), qbt::both(-205));
    EXPECT_EQ(qbt::readFile(at("T.DBF")), file);
  }
}
