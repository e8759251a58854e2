// Memo texts: where writeMemo puts a text in the .DBT file (checked byte for
// byte), the length limit, damaged block numbers in records, and commands 24
// and 25 with their options.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "ndx_fixture.h"
#include "table/memo.h"

namespace {

// A table T with NAME (C 10) and NOTES (M), holding records Ann and Bob, on record 1.
// Header 97 bytes, record 21 bytes: NOTES of record r lies at 97 + 21 (r - 1) + 11.
class Memo : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    ASSERT_EQ(h.q({"33", dir.path("T"), "2", "NAME,C,10,NOTES,M", "0"}).text, "1");
    ASSERT_EQ(h.q({"30", "C", "0", "NAME,Ann"}).text, "0");
    ASSERT_EQ(h.q({"30", "C", "0", "NAME,Bob"}).text, "0");
    ASSERT_EQ(h.q({"10", "1"}).text, "0");
  }

  std::vector<uint8_t> dbt() { return qbt::readFile(dir.path("T.DBT")); }
  std::vector<uint8_t> dbf() { return qbt::readFile(dir.path("T.DBF")); }
  int32_t nextFree() {
    auto m = dbt();
    return int32_t(m[0] | m[1] << 8 | m[2] << 16 | uint32_t(m[3]) << 24);
  }
  // The memo field of record r as stored in the table file.
  std::string pointer(int r) {
    auto f = dbf();
    return std::string(f.begin() + 97 + 21 * (r - 1) + 11, f.begin() + 97 + 21 * (r - 1) + 21);
  }
  // Replaces the stored memo field of record r (table closed and reopened around it).
  void damagePointer(int r, const std::string& field) {
    ASSERT_EQ(h.q({"4", "1"}).text, "0");
    auto f = dbf();
    std::copy(field.begin(), field.end(), f.begin() + 97 + 21 * (r - 1) + 11);
    qbt::writeFile(dir.path("T.DBF"), f);
    ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
    ASSERT_EQ(h.q({"10", std::to_string(r)}).text, "0");
  }
  std::string textAt(int32_t block, size_t length) {
    auto m = dbt();
    if (m.size() < 512 * size_t(block) + length) return "<file too short>";
    return std::string(m.begin() + 512 * block, m.begin() + 512 * block + long(length));
  }

  qbt::TempDir dir;
  qbt::Harness h;
};

TEST_F(Memo, FirstTextGoesToBlockOne) {
  struct Case {
    size_t length;
    int32_t nextFree;
  } cases[] = {{1, 2}, {510, 2}, {511, 3}, {1022, 3}, {1023, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    qbt::TempDir fresh;
    ASSERT_EQ(h.q({"33", fresh.path("F"), "1", "NOTES,M", "0"}).text, "2");
    ASSERT_EQ(h.q({"30", "C", "0", ""}).text, "0");
    std::string text(c.length, 'x');
    EXPECT_EQ(h.q({"25", "NOTES", text}), (qbt::Reply{std::to_string(c.length), std::to_string(c.length)}));
    EXPECT_EQ(h.q({"26", "NOTES"}).text, "         1");
    auto m = qbt::readFile(fresh.path("F.DBT"));
    // The text ends with two end marks, as dBASE ends it.
    ASSERT_EQ(m.size(), 512 + c.length + 2);
    EXPECT_EQ(m[0] | m[1] << 8, c.nextFree);
    EXPECT_EQ(m[4], 0x1A);
    EXPECT_EQ(std::string(m.begin() + 512, m.end() - 2), text);
    EXPECT_EQ(m[m.size() - 2], 0x1A);
    EXPECT_EQ(m.back(), 0x1A);
    EXPECT_EQ(h.q({"24", "NOTES"}), (qbt::Reply{text, "0"}));
    ASSERT_EQ(h.q({"4", "2"}).text, "0");
  }
}

TEST_F(Memo, ShorterRewriteKeepsItsBlock) {
  std::string first(300, 'a');
  ASSERT_EQ(h.q({"25", "NOTES", first}).text, "300");
  EXPECT_EQ(h.q({"25", "NOTES", "short"}).text, "5");
  EXPECT_EQ(pointer(1), "         1");
  EXPECT_EQ(nextFree(), 2);
  EXPECT_EQ(textAt(1, 8), "short\x1A\x1A" "a");  // the rest of the old text stays
  EXPECT_EQ(h.q({"24", "NOTES"}).text, "short");
}

// A text of more than one block never goes over the old one: a write over
// several blocks can reach the disk in part when the power fails.
TEST_F(Memo, TextOfSeveralBlocksIsAlwaysWrittenAnew) {
  ASSERT_EQ(h.q({"25", "NOTES", std::string(1100, 'a')}).text, "1100");  // blocks 1-3
  ASSERT_EQ(h.q({"25", "NOTES", std::string(1000, 'b')}).text, "1000");
  EXPECT_EQ(pointer(1), "         4");
  EXPECT_EQ(nextFree(), 6);
  EXPECT_EQ(textAt(1, 1101), std::string(1100, 'a') + "\x1A");
  EXPECT_EQ(h.q({"24", "NOTES"}).text, std::string(1000, 'b'));
  // One that fits a block with its two end marks stays in the old text's place.
  EXPECT_EQ(h.q({"25", "NOTES", std::string(510, 'c')}).text, "510");
  EXPECT_EQ(pointer(1), "         4");
  EXPECT_EQ(h.q({"25", "NOTES", std::string(511, 'd')}).text, "511");
  EXPECT_EQ(pointer(1), "         6");
}

TEST_F(Memo, TextThatOutgrowsItsBlocksIsAppended) {
  std::string old(600, 'a'), grown(1100, 'b');
  ASSERT_EQ(h.q({"25", "NOTES", old}).text, "600");
  ASSERT_EQ(nextFree(), 3);
  EXPECT_EQ(h.q({"25", "NOTES", grown}).text, "1100");
  EXPECT_EQ(pointer(1), "         3");
  EXPECT_EQ(nextFree(), 6);
  EXPECT_EQ(textAt(1, 601), old + "\x1A");  // old blocks stay in the file
  EXPECT_EQ(textAt(3, 1101), grown + "\x1A");
  EXPECT_EQ(h.q({"24", "NOTES"}).text, grown);
}

TEST_F(Memo, EachRecordKeepsItsOwnText) {
  ASSERT_EQ(h.q({"25", "NOTES", "for Ann"}).text, "7");
  ASSERT_EQ(h.q({"10", "2"}).text, "0");
  ASSERT_EQ(h.q({"25", "NOTES", "for Bob"}).text, "7");
  EXPECT_EQ(pointer(2), "         2");
  EXPECT_EQ(h.q({"24", "NOTES"}).text, "for Bob");
  ASSERT_EQ(h.q({"10", "1"}).text, "0");
  EXPECT_EQ(h.q({"24", "NOTES"}).text, "for Ann");
}

TEST_F(Memo, EmptyTextStoresOneBlank) {
  EXPECT_EQ(h.q({"25", "NOTES", ""}), (qbt::Reply{"1", "1"}));
  EXPECT_EQ(textAt(1, 2), " \x1A");
  EXPECT_EQ(h.q({"24", "NOTES"}), (qbt::Reply{" ", "0"}));
}

TEST_F(Memo, BlankFieldReadsAsEmptyText) {
  EXPECT_EQ(pointer(1), std::string(10, ' '));
  EXPECT_EQ(h.q({"24", "NOTES"}), (qbt::Reply{"", "0"}));
}

TEST_F(Memo, ReadStopsOneShortOfTheBuffer) {
  ASSERT_EQ(h.q({"25", "NOTES", std::string(150, 'r')}).text, "150");
  struct Case {
    int32_t size, length;
  } cases[] = {{100, 99}, {151, 150}, {400, 150}, {1, 0}, {0, -1}};
  for (const Case& c : cases) {
    std::string buffer(size_t(c.size) + 1, '#');
    EXPECT_EQ(qbx::readMemo(1, 1, buffer.data(), c.size), c.length) << c.size;
    if (c.length >= 0) {
      EXPECT_EQ(buffer.substr(0, size_t(c.length) + 1), std::string(size_t(c.length), 'r') + '\0');
    }
  }
}

TEST_F(Memo, LongestTextIsStoredAndReadBackWhole) {
  std::string text(32767, 'q');
  text[0] = 'H';
  text.replace(20000, 5, "World");
  EXPECT_EQ(h.q({"25", "NOTES", text}).text, "32767");
  EXPECT_EQ(nextFree(), 1 + 65);  // 32,767 bytes and two end marks
  EXPECT_EQ(h.q({"24", "NOTES"}).text, text);
  // The record read into globals and the memo search see the whole text too.
  EXPECT_EQ(h.q({"28", "G"}).text, "0");
  EXPECT_EQ(h.globalText("NOTES"), text);
  EXPECT_EQ(h.q({"10", "2"}).text, "0");
  EXPECT_EQ(h.q({"40", "NOTES", "world"}).text, "3");  // search starts at record 2
  EXPECT_EQ(h.q({"10", "1"}).text, "0");
  EXPECT_EQ(h.q({"40", "NOTES", "world"}), (qbt::Reply{"0", "0"}));
}

TEST_F(Memo, LongerTextIsRefusedAndChangesNothing) {
  ASSERT_EQ(h.q({"25", "NOTES", "kept"}).text, "4");
  auto memoBefore = dbt();
  auto tableBefore = dbf();
  // 40,000 and 65,537 bytes are where 16-bit counts would go wrong.
  for (size_t length : {size_t(32768), size_t(40000), size_t(65537)}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(h.q({"25", "NOTES", std::string(length, 'z')}), (qbt::Reply{"-620", "-620"}));
    EXPECT_EQ(h.q({"25", "NOTES", std::string(length, 'z'), "E", "key"}).text, "-620");
    EXPECT_EQ(dbt(), memoBefore);
    EXPECT_EQ(dbf(), tableBefore);
  }
  EXPECT_EQ(h.q({"24", "NOTES"}).text, "kept");
}

// Another program's text of 40,003 bytes: 24 gives its first 32,767 bytes,
// 49 the rest in pieces, and nothing past the end mark ever.
TEST_F(Memo, LongTextOfAnotherProgramIsReadInPieces) {
  ASSERT_EQ(h.q({"25", "NOTES", "short"}).text, "5");
  ASSERT_EQ(h.q({"4", "1"}).text, "0");
  std::string text;
  for (int i = 0; text.size() < 40003; ++i) text += std::to_string(i) + ' ';
  text.resize(40003);
  auto m = dbt();
  m.resize(512);
  m.insert(m.end(), text.begin(), text.end());
  m.push_back(0x1A);
  m.insert(m.end(), 100, 'X');  // what lies past the end mark belongs to no text
  uint32_t next = uint32_t((m.size() + 511) / 512);
  for (int b = 0; b < 4; ++b) m[size_t(b)] = uint8_t(next >> (8 * b));
  qbt::writeFile(dir.path("T.DBT"), m);
  ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
  ASSERT_EQ(h.q({"10", "1"}).text, "0");

  EXPECT_EQ(h.q({"24", "NOTES"}).text, text.substr(0, 32767));
  struct Case {
    const char* from;
    qbt::Reply reply;
  } cases[] = {
      {"0", {text.substr(0, 32767), "0"}}, {"32767", {text.substr(32767), "0"}}, {"39999", {text.substr(39999), "0"}},
      {"40003", {"", "0"}},  {"40004", {"", "0"}},  {"60000", {"", "0"}},
      {"x", {"-7", "-7"}},   {"-1", {"-7", "-7"}},  {"99999999999", {"-7", "-7"}},
  };
  for (const Case& c : cases) EXPECT_EQ(h.q({"49", "NOTES", c.from}), c.reply) << c.from;
  EXPECT_EQ(h.q({"49", "NAME", "0"}), (qbt::Reply{"-4", "-4"}));
  EXPECT_EQ(h.q({"49", "NOTES"}), (qbt::Reply{"-7", "-7"}));
  // A record without a text gives an empty piece.
  ASSERT_EQ(h.q({"10", "2"}).text, "0");
  EXPECT_EQ(h.q({"49", "NOTES", "0"}), (qbt::Reply{"", "0"}));
}

TEST_F(Memo, PointerAtOrPastNextFreeIsNotReused) {
  ASSERT_EQ(h.q({"25", "NOTES", "for Ann"}).text, "7");
  ASSERT_EQ(h.q({"10", "2"}).text, "0");
  ASSERT_EQ(h.q({"25", "NOTES", "for Bob"}).text, "7");  // block 2, next free 3
  for (const char* damaged : {"         3", "        99"}) {
    SCOPED_TRACE(damaged);
    int32_t next = nextFree();
    damagePointer(2, damaged);
    EXPECT_EQ(h.q({"25", "NOTES", "rewritten"}).text, "9");
    EXPECT_EQ(pointer(2), std::string(10 - std::to_string(next).size(), ' ') + std::to_string(next));
    EXPECT_EQ(nextFree(), next + 1);
    EXPECT_EQ(h.q({"24", "NOTES"}).text, "rewritten");
  }
  ASSERT_EQ(h.q({"10", "1"}).text, "0");
  EXPECT_EQ(h.q({"24", "NOTES"}).text, "for Ann");
}

TEST_F(Memo, PointerWhoseOffsetDoesNotFitIsRefused) {
  for (const char* damaged : {"   4194304", "2147483647", "        -3"}) {
    SCOPED_TRACE(damaged);
    damagePointer(1, damaged);
    EXPECT_EQ(h.q({"24", "NOTES"}), (qbt::Reply{"-140", "-140"}));
    EXPECT_EQ(h.q({"40", "NOTES", "x"}).text, "-140");
  }
}

TEST_F(Memo, DamagedNextFreeNeverLandsOnStoredTexts) {
  ASSERT_EQ(h.q({"25", "NOTES", "for Ann"}).text, "7");  // block 1
  ASSERT_EQ(h.q({"10", "2"}).text, "0");
  ASSERT_EQ(h.q({"4", "1"}).text, "0");
  auto m = dbt();
  m[0] = 1;  // claims block 1 is still free
  qbt::writeFile(dir.path("T.DBT"), m);
  ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
  ASSERT_EQ(h.q({"10", "2"}).text, "0");
  EXPECT_EQ(h.q({"25", "NOTES", "for Bob"}).text, "7");
  EXPECT_EQ(pointer(2), "         2");
  ASSERT_EQ(h.q({"10", "1"}).text, "0");
  EXPECT_EQ(h.q({"24", "NOTES"}).text, "for Ann");

  ASSERT_EQ(h.q({"4", "1"}).text, "0");
  m = dbt();
  m[0] = m[1] = m[2] = m[3] = 0;  // no block can be free
  qbt::writeFile(dir.path("T.DBT"), m);
  ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
  ASSERT_EQ(h.q({"10", "2"}).text, "0");
  EXPECT_EQ(h.q({"25", "NOTES", std::string(600, 'x')}).text, "-140");
  EXPECT_EQ(dbt(), m);
}

TEST_F(Memo, ScrambledTexts) {
  EXPECT_EQ(h.q({"25", "NOTES", "secret", "E", "k"}).text, "6");
  std::string stored = "secret";
  for (char& c : stored) c = char(c + 'k');  // every byte moves by the key's code
  EXPECT_EQ(textAt(1, 6), stored);
  EXPECT_EQ(h.q({"24", "NOTES", "d", "k"}), (qbt::Reply{"secret", "0"}));
  EXPECT_EQ(h.q({"24", "NOTES", "D"}).text, textAt(1, 6));  // option without key: as stored
}

TEST_F(Memo, ArgumentAndFieldErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string reply;
  } cases[] = {
      {{"24"}, "-7"},
      {{"25", "NOTES"}, "-7"},
      {{"24", "NAME"}, "-4"},
      {{"24", "NOPE"}, "-4"},
      {{"25", "NAME", "x"}, "-4"},
      {{"24", "NOTES", "X"}, "-7"},
      {{"25", "NOTES", "x", "X", "k"}, "-7"},
      {{"25", "NOTES", "x", "E"}, "-960"},
      {{"25", "NOTES", "x", "E", ""}, "-960"},
      {{"25", "NOTES", "", "E", "k"}, "-961"},
  };
  auto before = dbt();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 3 ? c.args[3] : c.args.back());
    EXPECT_EQ(h.q(c.args), (qbt::Reply{c.reply, c.reply})) << c.args[0] << " " << c.args.size();
  }
  EXPECT_EQ(dbt(), before);
}

TEST_F(Memo, WriteNeedsACurrentRecord) {
  ASSERT_EQ(h.q({"14", "5"}).text, "3");  // past the end
  EXPECT_EQ(h.q({"25", "NOTES", "x"}), (qbt::Reply{"-5", "-5"}));
  ASSERT_EQ(h.q({"4", "1"}).text, "0");
  EXPECT_EQ(h.q({"25", "NOTES", "x"}), (qbt::Reply{"-5", "-5"}));
}

TEST_F(Memo, MemoFileFoundWhateverTheCaseOfItsName) {
  ASSERT_EQ(h.q({"25", "NOTES", "found"}).text, "5");
  ASSERT_EQ(h.q({"4", "1"}).text, "0");
  std::filesystem::rename(dir.path("T.DBF"), dir.path("t.dbf"));
  std::filesystem::rename(dir.path("T.DBT"), dir.path("t.dbt"));
  ASSERT_EQ(h.q({"3", dir.path("t")}).text, "1");
  EXPECT_EQ(h.q({"24", "NOTES"}).text, "found");
  EXPECT_EQ(h.q({"25", "NOTES", "changed"}).text, "7");
  EXPECT_FALSE(qbt::fileExists(dir.path("T.DBT")));
}

TEST_F(Memo, MissingMemoFile) {
  ASSERT_EQ(h.q({"25", "NOTES", "x"}).text, "1");
  ASSERT_EQ(h.q({"4", "1"}).text, "0");
  std::filesystem::remove(dir.path("T.DBT"));
  ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
  EXPECT_EQ(h.q({"24", "NOTES"}), (qbt::Reply{"-120", "-120"}));
  EXPECT_EQ(h.q({"25", "NOTES", "y"}), (qbt::Reply{"-120", "-120"}));
}

TEST_F(Memo, TextsSurviveTheSession) {
  ASSERT_EQ(h.q({"25", "NOTES", "lasting"}).text, "7");
  ASSERT_EQ(h.q({"2"}).text, "0");
  h.start();
  ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
  EXPECT_EQ(h.q({"24", "NOTES"}).text, "lasting");
}

// Many rewrites of short, block-sized and long texts over several records:
// every record keeps reading back its own last text, also after a reopen.
TEST(MemoRewrites, MemoRewritesNeverTouchAnotherRecordsText) {
  qbt::TempDir dir;
  qbt::Harness h;
  h.start();
  ASSERT_EQ(h.q({"33", dir.path("T"), "2", "NAME,C,10,NOTES,M", "0"}).text, "1");
  const int kRecords = 5;
  for (int r = 0; r < kRecords; ++r) ASSERT_EQ(h.q({"30", "C", "0", "NAME,r"}).text, "0");
  std::vector<std::string> want(kRecords + 1);
  const int lengths[] = {0, 1, 300, 511, 512, 513, 1023, 1024, 1100, 1600, 40, 2047};
  uint32_t seed = 7;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int i = 0; i < 200; ++i) {
    int r = 1 + int(next(kRecords));
    int length = lengths[next(sizeof lengths / sizeof lengths[0])];
    std::string text(size_t(length), char('a' + i % 26));
    if (length > 2) text[size_t(length) / 2] = char('A' + i % 26);
    ASSERT_EQ(h.q({"10", std::to_string(r)}).text, "0");
    ASSERT_EQ(h.q({"25", "NOTES", text}).text, std::to_string(length ? length : 1));
    want[size_t(r)] = length ? text : " ";
    if (i % 50 == 49) {
      ASSERT_EQ(h.q({"6"}).text, "0");
      ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
    }
    for (int k = 1; k <= kRecords; ++k) {
      if (want[size_t(k)].empty()) continue;
      ASSERT_EQ(h.q({"10", std::to_string(k)}).text, "0");
      ASSERT_EQ(h.q({"24", "NOTES"}).text, want[size_t(k)]) << "record " << k << " after write " << i;
    }
  }
}

}  // namespace

// A memo write whose record cannot be written (here: an open index awaits
// its rebuild) fails with -160 and leaves the stored block number in the
// record buffer, so the old text still reads back.
TEST(MemoRefused, RecordNotWrittenKeepsTheOldText) {
  qbt::Harness h;
  qbt::TempDir dir;
  h.start();
  ASSERT_EQ(h.q({"33", dir.path("T"), "2", "NAME,C,10,NOTES,M", "0"}).text, "1");
  ASSERT_EQ(h.q({"30", "", "0", "NAME,Ann"}).text, "0");
  ASSERT_EQ(h.q({"25", "NOTES", "first"}).text, "5");
  ndxfix::Header interrupted;
  interrupted.keysPerNode = 0;
  qbt::writeFile(dir.path("HALF.NDX"), ndxfix::indexFile(interrupted, {}));
  ASSERT_EQ(h.q({"7", dir.path("HALF")}).text, "1");
  // Too long for the old block: appended, so the record would change.
  EXPECT_EQ(h.q({"25", "NOTES", std::string(600, 'x')}), (qbt::Reply{"-160", "-160"}));
  EXPECT_EQ(h.q({"26", "NOTES"}).text, "         1");
  EXPECT_EQ(h.q({"24", "NOTES"}).text, "first");
}
