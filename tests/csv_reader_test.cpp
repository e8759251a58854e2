// The CSV reader of import: records, lines and problems the same however the
// bytes are cut into reads, since the file comes in pieces of 64 KiB and a
// CR, a doubled quote or the byte order mark may fall on a cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv_pieces.h"

namespace {

using Read = qbtest::CsvRead;

// Every record of `text`, fed `step` bytes at a time.
std::vector<Read> readAll(const std::string& text, size_t step, size_t limit = 100, size_t most = 10) {
  return qbtest::readCsvInPieces(text, {step}, limit, most);
}

TEST(CsvReader, RecordsAndLinesWhateverTheCuts) {
  const std::string text =
      "\xEF\xBB\xBFNAME,AGE\r\n"      // 1: the mark is no part of the first name
      "\"a,\"\"b\"\"\",1\r"              // 2: a lone CR ends a line
      "\"two\r\nlines\",2\n"            // 3 and 4
      "\n"                              // 5: one empty value
      "x\"y,3\r\n"                      // 6: a quote inside an unquoted value is kept
      "\"q\" z,4\n"                     // 7: text after a closing quote: the rest of the line goes
      "last,5";                         // 8: no line end
  const std::vector<Read> want = {
      {{"NAME", "AGE"}, 2, 1, 1, ""},
      {{"a,\"b\"", "1"}, 2, 2, 2, ""},
      {{"two\r\nlines", "2"}, 2, 3, 4, ""},
      {{""}, 1, 5, 5, ""},
      {{"x\"y", "3"}, 2, 6, 6, ""},
      {{}, 0, 7, 7, "text follows the closing quote of value 1 (a quote inside a quoted value is doubled)"},
      {{"last", "5"}, 2, 8, 8, ""},
  };
  for (size_t step : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(1000)}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(readAll(text, step), want);
  }
}

TEST(CsvReader, AQuoteThatNeverClosesNamesItsLine) {
  const std::string text = "a,b\n\"c\nd\",\"e\nf\ng\n";
  for (size_t step : {size_t(1), size_t(1000)}) {
    auto got = readAll(text, step);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].first, 2);
    EXPECT_EQ(got[1].last, 5);
    EXPECT_EQ(got[1].problem, "the quote that opens value 2 on line 3 never closes");
  }
}

TEST(CsvReader, LongValuesAndExtraValuesAreNotKept) {
  auto got = readAll("abcdef,\"" + std::string(50, 'q') + "\"\n1,2,3,4\nok\n", 4, 5, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].problem, "value 1 is longer than 5 bytes, more than any field of the table holds");
  EXPECT_EQ(got[0].values[1].size(), 5u);
  EXPECT_EQ(got[1].values, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(got[1].count, 4u);
  EXPECT_EQ(got[2], (Read{{"ok"}, 1, 3, 3, ""}));
}

}  // namespace
