// The index commands: open, close, select, find, create, rebuild, check, and
// the key expression commands 44 to 46.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using qbt::Reply;

// LAST C10, FIRST C8, AMOUNT N6.2, BORN D: header 161, records of 33 bytes.
constexpr int kHeader = 161;
// One byte for the deletion mark, then 10 + 8 + 6 + 8 bytes for the four fields.
constexpr int kRecord = 33;
// Byte 0 of a record is the deletion mark, so the first field begins at byte 1.
constexpr int kLastOffset = 1;

// Every test starts with PEOPLE open, no index, and records 1 SMITH, 2 JONES, 3 BROWN. The records
// rank differently under each key: 3, 2, 1 by LAST; 2, 1, 3 by AMOUNT; 1, 3, 2 by BORN. A search
// that used the wrong index would therefore show in the record it lands on.
class IndexCommands : public ::testing::Test {
 protected:
  qbt::Harness h;
  qbt::TempDir dir;
  // Initialized from dir, so dir has to stay declared above the two paths.
  std::string table = dir.path("PEOPLE");
  std::string tableFile = dir.path("PEOPLE.DBF");

  void SetUp() override {
    h.start();
    ASSERT_EQ(h.q({"33", table, "4", "LAST,C,10,FIRST,C,8,AMOUNT,N,6,2,BORN,D", "0"}).text, "1");
    add("SMITH", "John", " 12.50", "19700101");
    add("JONES", "Mary", "  3.00", "19991231");
    add("BROWN", "Al", "100.25", "19850615");
  }
  // Appends a record through command 30 with record number 0. Name and value are parted by a comma
  // and fields by a carriage return, so no value may contain a carriage return.
  void add(const std::string& last, const std::string& first, const std::string& amount,
           const std::string& born) {
    std::string input = "LAST," + last + "\rFIRST," + first + "\rAMOUNT," + amount + "\rBORN," + born;
    ASSERT_EQ(h.q({"30", "", "0", input}), (Reply{"0", "0"}));
  }
  // Both flags are 0: equal keys are allowed and an existing file is replaced. The reply is the
  // number of the new index, counted from 1 in order of creation.
  Reply create(const std::string& name, const std::string& expression) {
    return h.q({"31", dir.path(name), expression, "0", "0"});
  }
  // The current record number as text, "-1" when a search ended on no record.
  std::string current() { return h.q({"21"}).text; }
};

TEST_F(IndexCommands, OpeningAnOpenIndexGivesItsNumber) {
  ASSERT_EQ(create("LASTS", "LAST"), (Reply{"1", "1"}));
  EXPECT_EQ(h.q({"7", dir.path("LASTS")}), (Reply{"1", "1"}));
  // Lower case, a written extension and a separate folder still lead to the index already open, so
  // the answer is 1 and no second slot is taken.
  EXPECT_EQ(h.q({"7", "lasts.ndx", dir.dir() + "/"}), (Reply{"1", "1"}));
  EXPECT_EQ(h.q({"8", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"7", "LASTS", dir.dir() + "/"}), (Reply{"1", "1"}));
  EXPECT_EQ(h.q({"7", "LASTS", "ab"}), (Reply{"-962", "-962"}));
  EXPECT_EQ(h.q({"7", dir.path("MISSING")}), (Reply{"-120", "-120"}));
  EXPECT_EQ(h.q({"7"}), (Reply{"-7", "-7"}));
}

TEST_F(IndexCommands, SelectAnswersTheSlotNumber) {
  ASSERT_EQ(create("LASTS", "LAST").text, "1");
  ASSERT_EQ(create("FIRSTS", "FIRST").text, "2");
  ASSERT_EQ(create("AMOUNTS", "AMOUNT").text, "3");
  EXPECT_EQ(h.q({"9", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"13", "JONES     "}).text, "0");  // the name order is in use
  // Indexes are numbered from 1 but the reply counts from 0, so selecting index 3 answers 2.
  EXPECT_EQ(h.q({"9", "3"}), (Reply{"2", "2"}));
  EXPECT_EQ(h.q({"13", "3"}).text, "0");
  EXPECT_EQ(current(), "2");
  // 0 and 4 lie just outside the three open indexes.
  for (const char* bad : {"0", "4", "-1", "x"}) EXPECT_EQ(h.q({"9", bad}), (Reply{"-320", "-320"})) << bad;
}

TEST_F(IndexCommands, IndexOfAnotherTableIsRefused) {
  ASSERT_EQ(create("LASTS", "LAST").text, "1");
  ASSERT_EQ(h.q({"33", dir.path("OTHER"), "1", "X,C,4", "0"}).text, "2");
  // Creating OTHER made it the current table. Index 1 is still open, but it belongs to PEOPLE, so
  // its number is refused here.
  for (const char* command : {"8", "9", "34", "44", "32"})
    EXPECT_EQ(h.q({command, "1"}), (Reply{"-320", "-320"})) << command;
  EXPECT_EQ(h.q({"45", "1", "a"}), (Reply{"-320", "-320"}));
  EXPECT_EQ(h.q({"46", "1", ","}), (Reply{"-320", "-320"}));
  // Going back to table 1 makes the same number valid again.
  ASSERT_EQ(h.q({"5", "1"}).text, "0");
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));  // still open
}

// The replies are 0 for the whole key, 2 for a match on its first characters, 4 for no match with
// the next greater key made current, and 3 when no greater key exists. JONES without its padding
// gives 2 because the stored key has ten characters; C gives 4 and stops at JONES; smi gives 3
// because small letters sort after capitals.
TEST_F(IndexCommands, FindKeyByTextNumberAndDate) {
  ASSERT_EQ(create("LASTS", "LAST").text, "1");
  struct Case {
    const char* key;
    const char* reply;
    const char* record;  // "-1": on no record
  } names[] = {{"SMI", "2", "1"}, {"SMITH     ", "0", "1"}, {"JONES", "2", "2"},
               {"C", "4", "2"},   {"ZZ", "3", "-1"},         {"smi", "3", "-1"}};
  for (const Case& c : names) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(h.q({"13", c.key}), (Reply{c.reply, c.reply}));
    EXPECT_EQ(current(), c.record);
  }

  ASSERT_EQ(create("AMOUNTS", "AMOUNT").text, "2");
  EXPECT_EQ(h.q({"13", "12.50"}), (Reply{"0", "0"}));
  EXPECT_EQ(current(), "1");
  // 5 lies between 3.00 and 12.50, so the search stops at record 1, the next greater amount.
  EXPECT_EQ(h.q({"13", "5"}), (Reply{"4", "4"}));
  EXPECT_EQ(current(), "1");
  EXPECT_EQ(h.q({"13", "1000"}), (Reply{"3", "3"}));

  ASSERT_EQ(create("BIRTHS", "BORN").text, "3");
  EXPECT_EQ(h.q({"13", "19991231"}), (Reply{"0", "0"}));
  EXPECT_EQ(current(), "2");
  EXPECT_EQ(h.q({"13", "19800101"}), (Reply{"4", "4"}));
  EXPECT_EQ(current(), "3");
  // Month 13 and day 40 make no date, so the key is refused before it can count as merely not
  // found.
  EXPECT_EQ(h.q({"13", "19991340"}), (Reply{"-515", "-515"}));
}

TEST_F(IndexCommands, FindKeyNeedsATableWithAnIndex) {
  EXPECT_EQ(h.q({"13", "Smith"}), (Reply{"-320", "-320"}));
  ASSERT_EQ(h.q({"6"}).text, "0");
  EXPECT_EQ(h.q({"13", "Smith"}), (Reply{"-320", "-320"}));
  // The missing argument is reported even though no table is open.
  EXPECT_EQ(h.q({"13"}), (Reply{"-7", "-7"}));
}

TEST_F(IndexCommands, CheckFindsAKeyChangedBehindTheEngine) {
  ASSERT_EQ(create("LASTS", "LAST").text, "1");
  ASSERT_EQ(create("AMOUNTS", "AMOUNT").text, "2");
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
  // Everything is closed first, so the edit below reaches the table file without the engine
  // updating either index.
  ASSERT_EQ(h.q({"6"}).text, "0");

  std::vector<uint8_t> file = qbt::readFile(tableFile);
  // Record 2 starts at 161 + 33 = 194, so this is byte 195. AMOUNTS does not use LAST and must
  // still pass its check.
  file[kHeader + kRecord + kLastOffset] = 'K';  // JONES becomes KONES
  qbt::writeFile(tableFile, file);
  ASSERT_EQ(h.q({"3", table}).text, "1");
  ASSERT_EQ(h.q({"7", dir.path("LASTS")}).text, "1");
  ASSERT_EQ(h.q({"7", dir.path("AMOUNTS")}).text, "2");
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"-8", "-8"}));
  EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));

  // -1 rebuilds every index of the table; 0 names none.
  EXPECT_EQ(h.q({"32", "0"}), (Reply{"-320", "-320"}));
  EXPECT_EQ(h.q({"32", "3"}), (Reply{"-320", "-320"}));
  EXPECT_EQ(h.q({"32", "-1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
  ASSERT_EQ(h.q({"9", "1"}).text, "0");
  EXPECT_EQ(h.q({"13", "KONES     "}).text, "0");
}

TEST_F(IndexCommands, CheckCountsAnEntryPastTheTableAsAMismatch) {
  ASSERT_EQ(create("LASTS", "LAST").text, "1");
  ASSERT_EQ(h.q({"6"}).text, "0");
  // The table loses its last record (BROWN, first in key order) behind the index's back.
  std::vector<uint8_t> file = qbt::readFile(tableFile);
  // Byte 4 is the low byte of the record count. The count, the file length and the end mark 0x1A
  // are changed together so that the table itself stays valid and only the index disagrees.
  file[4] = 2;
  file.resize(kHeader + 2 * kRecord);
  file.push_back(0x1A);
  qbt::writeFile(tableFile, file);
  ASSERT_EQ(h.q({"3", table}).text, "1");
  ASSERT_EQ(h.q({"7", dir.path("LASTS")}).text, "1");
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"-8", "-8"}));
  EXPECT_EQ(h.q({"32", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
}

TEST_F(IndexCommands, CheckFindsEntriesOutOfOrderOrListedTwice) {
  ASSERT_EQ(create("LASTS", "LAST").text, "1");
  ASSERT_EQ(h.q({"6"}).text, "0");
  // One leaf (block 1): BROWN/3, JONES/2, SMITH/1 in entries of 18 bytes.
  const std::vector<uint8_t> good = qbt::readFile(dir.path("LASTS.NDX"));
  // Block 1 starts at byte 512 with a key count of four bytes. An entry has 8 bytes before its key
  // of 10, which makes 18.
  const size_t entry0 = 512 + 4, size = 18;
  // The edits below rely on this layout; if it differed they would damage other bytes and the test
  // would prove nothing.
  ASSERT_EQ(good[512], 3);
  ASSERT_EQ(std::string(good.begin() + entry0 + 8, good.begin() + entry0 + 13), "BROWN");

  std::vector<uint8_t> swapped = good;  // every key still fits its record
  // The leaf now reads JONES, BROWN, SMITH: each entry is right and only the order is wrong.
  std::swap_ranges(swapped.begin() + entry0, swapped.begin() + entry0 + size, swapped.begin() + entry0 + size);
  std::vector<uint8_t> twice = good;    // BROWN's record stands for JONES's too
  // The leaf now reads BROWN/3, BROWN/3, SMITH/1. The count is still three, the keys do not
  // descend and each fits its record, so only the repeated record, or the absence of record 2,
  // gives it away.
  std::copy(good.begin() + entry0, good.begin() + entry0 + size, twice.begin() + entry0 + size);
  for (const auto& bytes : {swapped, twice}) {
    qbt::writeFile(dir.path("LASTS.NDX"), bytes);
    ASSERT_EQ(h.q({"3", table}).text, "1");
    ASSERT_EQ(h.q({"7", dir.path("LASTS")}).text, "1");
    EXPECT_EQ(h.q({"34", "1"}), (Reply{"-8", "-8"}));
    ASSERT_EQ(h.q({"6"}).text, "0");
  }
}

TEST_F(IndexCommands, RebuildWithoutATable) {
  ASSERT_EQ(h.q({"6"}).text, "0");
  // -1 means the indexes of the current table, so the missing table is the error; a plain number
  // fails as an unknown index.
  EXPECT_EQ(h.q({"32", "-1"}), (Reply{"-240", "-240"}));
  EXPECT_EQ(h.q({"32", "1"}), (Reply{"-320", "-320"}));
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"-320", "-320"}));
}

TEST_F(IndexCommands, KeyExpressionTermsAndKeyTexts) {
  ASSERT_EQ(create("NAMES", "UPPER(LAST)+FIRST").text, "1");
  ASSERT_EQ(create("MIXED", "STR(AMOUNT,6,2)+DTOS(BORN)+LAST").text, "2");
  ASSERT_EQ(create("SPACED", "LAST + FIRST").text, "3");
  ASSERT_EQ(create("FOLDED", "UPPER(STR(AMOUNT,6,2))+FIRST").text, "4");

  EXPECT_EQ(h.q({"44", "1"}), (Reply{"UPPER(LAST)+FIRST", "0"}));
  // FOLDED was created last, and its keys begin with an amount; a match on SMITH is possible only
  // in index 1.
  EXPECT_EQ(h.q({"13", "SMITH"}).text, "2");  // 44 made index 1 the order

  // 45 and 46 leave the flag alone when they succeed.
  h.setString("gDBErrorFlag", "unchanged");
  // Command 45 takes one value per term, pads it to the field's width, applies the term's UPPER
  // and joins the results. A number is set to the right as given: 12.5 becomes two blanks and
  // 12.5, without a second decimal. Command 46 puts the separator in place of each plus sign and
  // keeps blanks around the names, hence LAST | FIRST for index 3.
  struct Case {
    std::vector<std::string> command;
    std::string reply;
  } cases[] = {
      {{"45", "1", "smith", "john"}, "SMITH     john    "},
      {{"46", "1", ","}, "LAST,FIRST"},
      {{"45", "2", "12.5", "19700101", "SMITH"}, "  12.519700101SMITH     "},
      {{"46", "2", " & "}, "AMOUNT & BORN & LAST"},
      {{"46", "3", "|"}, "LAST | FIRST"},
      // Each term's UPPER is its own: the first name is taken as given.
      {{"45", "4", "3", "john"}, "     3john    "},
      // A value wider than its field is taken whole.
      {{"45", "1", std::string(300, 'x'), "y"}, std::string(300, 'X') + "y       "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + c.command[1]);
    EXPECT_EQ(h.q(c.command), (Reply{c.reply, "unchanged"}));
  }
  std::string separator(400, '-');
  EXPECT_EQ(h.q({"46", "2", separator}).text, "AMOUNT" + separator + "BORN" + separator + "LAST");

  // The second term of index 3 begins with a blank and so names no field, although 46 could list
  // the same expression.
  EXPECT_EQ(h.q({"45", "3", "smith", "john"}), (Reply{"-330", "-330"}));
  // Two terms need two values.
  EXPECT_EQ(h.q({"45", "1", "smith"}), (Reply{"-7", "-7"}));

  // Term names are found as field names are: a blank after the name is
  // ignored, one before it names no field.
  ASSERT_EQ(create("TRAILING", "LAST +FIRST").text, "5");
  // The failed calls above set the flag, so it is put back before the next success is tested.
  h.setString("gDBErrorFlag", "unchanged");
  EXPECT_EQ(h.q({"45", "5", "smith", "john"}), (Reply{"smith     john    ", "unchanged"}));
  ASSERT_EQ(create("LEADING", "LAST+ FIRST").text, "6");
  EXPECT_EQ(h.q({"45", "6", "smith", "john"}), (Reply{"-330", "-330"}));
  EXPECT_EQ(h.q({"46", "1"}), (Reply{"-7", "-7"}));
}

// A table of `count` records with one C field of 6 digits, written as bytes:
// far quicker than appending through the engine.
void writeNumberedTable(const std::string& path, int32_t count) {
  // 32 bytes of file header, 32 for the one field and an end byte make 65; a deletion mark and six
  // digits make 7.
  const int header = 65, record = 7;
  // The blanks also serve as the deletion marks of live records, and the extra byte is for the end
  // mark.
  std::vector<uint8_t> file(size_t(header) + size_t(count) * record + 1, ' ');
  std::fill(file.begin(), file.begin() + header, 0);
  file[0] = 0x03, file[1] = 124, file[2] = 1, file[3] = 1;
  // The record count is stored low byte first in bytes 4 to 7.
  for (int i = 0; i < 4; ++i) file[4 + i] = uint8_t(uint32_t(count) >> (8 * i));
  // Both lengths are below 256, so their high bytes stay zero.
  file[8] = header, file[10] = record;
  std::memcpy(&file[32], "CODE", 4);
  file[43] = 'C', file[48] = 6;
  file[64] = 0x0D;
  for (int32_t r = 0; r < count; ++r) {
    char digits[8];
    // 7919 shares no factor with 1000000, so codes do not repeat within a million records, and
    // they come out of key order: record index 1 gives 007919 and 127 gives 005713. The product
    // passes 32 bits at this size, hence int64_t.
    std::snprintf(digits, sizeof digits, "%06d", int((int64_t(r) * 7919) % 1000000));
    std::memcpy(&file[size_t(header) + size_t(r) * record + 1], digits, 6);
  }
  file.back() = 0x1A;
  qbt::writeFile(path, file);
}

TEST(IndexCheck, CoversTablesOfMoreThanHalfAMillionRecords) {
  qbt::Harness h;
  qbt::TempDir dir;
  const int32_t count = 600000;
  writeNumberedTable(dir.path("BIG.DBF"), count);
  h.start();
  ASSERT_EQ(h.q({"3", dir.path("BIG")}).text, "1");
  ASSERT_EQ(h.q({"31", dir.path("CODES"), "CODE", "0", "0"}).text, "1");
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));

  // A key changed in the last record is found.
  ASSERT_EQ(h.q({"6"}).text, "0");
  std::vector<uint8_t> file = qbt::readFile(dir.path("BIG.DBF"));
  // Flipping the lowest bit of a digit gives another digit: the last code, 392081, becomes 292081
  // while the index keeps the old one.
  file[65 + size_t(count - 1) * 7 + 1] ^= 1;
  qbt::writeFile(dir.path("BIG.DBF"), file);
  ASSERT_EQ(h.q({"3", dir.path("BIG")}).text, "1");
  ASSERT_EQ(h.q({"7", dir.path("CODES")}).text, "1");
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"-8", "-8"}));
}

TEST(IndexCheck, EmptyTableAndEmptyIndex) {
  qbt::Harness h;
  qbt::TempDir dir;
  h.start();
  ASSERT_EQ(h.q({"33", dir.path("E"), "1", "X,C,3", "0"}).text, "1");
  ASSERT_EQ(h.q({"31", dir.path("XS"), "X", "0", "0"}).text, "1");
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  ASSERT_EQ(h.q({"6"}).text, "0");
  // A record the index never heard of.
  std::vector<uint8_t> file = qbt::readFile(dir.path("E.DBF"));
  // The blank replaces the end mark and becomes the deletion mark of the new record; the three
  // field bytes and a new end mark follow.
  file.back() = ' ';
  file.insert(file.end(), {'a', 'b', 'c', 0x1A});
  file[4] = 1;
  qbt::writeFile(dir.path("E.DBF"), file);
  ASSERT_EQ(h.q({"3", dir.path("E")}).text, "1");
  ASSERT_EQ(h.q({"7", dir.path("XS")}).text, "1");
  // A record without an entry is a mismatch too, the reverse of an entry without a record.
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"-8", "-8"}));
}

}  // namespace
