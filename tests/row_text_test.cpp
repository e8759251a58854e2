// The checks import makes of each CSV value before its row is written, and
// the text the engine is given for a number (wider than the field, so that
// it stores the number by its value).
#include <gtest/gtest.h>

#include <string>

#include "row_text.h"

namespace {

// A value is refused when digits would be lost: 12.345 has three decimals for a field of two,
// while 12.300 loses nothing but a zero and passes as 12.30. The sign counts toward the width, so
// -99 fits N(3,0) and -100 does not.
TEST(RowText, NumbersAreGivenByValueOrRefused) {
  struct Case {
    const char* value;
    int width, decimals;
    std::string want;  // "" refused; else what follows the width + 1 blanks
  } cases[] = {
      {"007", 3, 0, "007.0"},  {"+3", 3, 0, "3.0"},        {"0012.5", 6, 1, "0012.5"}, {"12.50", 8, 2, "12.50"},
      {"12.345", 8, 2, ""},    {"12.300", 8, 2, "12.30"},   {"1000", 3, 0, ""},         {"-99", 3, 0, "-99.0"},
      {"-100", 3, 0, ""},      {".5", 3, 1, "0.5"},        {"5.", 3, 0, "5.0"},        {"-", 3, 0, ""},
      {"1 2", 3, 0, ""},       {"1e5", 9, 0, ""},          {"x1", 3, 0, ""},           {"0.5", 19, 16, ""},
      {"12345678901234567", 19, 2, ""}, {"1234567890123", 19, 2, "1234567890123.0"},
  };
  for (const Case& c : cases) {
    std::string got = qbtool::numberInput(c.value, c.width, c.decimals);
    // For 007 in N(3,0) this builds four blanks and then 007.0. A refusal has no blanks in front,
    // so an empty want stays empty.
    std::string want = c.want.empty() ? "" : std::string(size_t(c.width) + 1, ' ') + c.want;
    EXPECT_EQ(got, want) << c.value << " in N(" << c.width << "," << c.decimals << ")";
  }
  // A blank value is no refusal: it gives as many blanks as the field is wide.
  EXPECT_EQ(qbtool::numberInput("  ", 4, 1), "    ");
}

// 2000 is divisible by 400 and has a 29 February; 1900 is not and has none. An empty date gives
// eight blanks, so the empty result can stand for a refusal.
TEST(RowText, Dates) {
  EXPECT_EQ(qbtool::dateInput("2000-02-29"), "20000229");
  EXPECT_EQ(qbtool::dateInput("19000229"), "");
  EXPECT_EQ(qbtool::dateInput("20011301"), "");
  EXPECT_EQ(qbtool::dateInput(""), "        ");
  EXPECT_EQ(qbtool::dateInput("2001-2-3"), "");
}

TEST(RowText, ARowBecomesTheRecordTextOrTheFirstProblem) {
  qbtool::RowLayout layout;
  layout.fields = {{"NAME", 'C', 5, 0}, {"AGE", 'N', 3, 0}, {"PAID", 'L', 1, 0}, {"NOTES", 'M', 10, 0}};
  // Entry i names the field that CSV column i fills: the first column goes to AGE, the second to
  // NAME. The -1 marks the column that says whether the row is deleted.
  layout.columns = {1, 0, 2, 3, -1};
  auto same = [](const std::string& t) { return t; };
  qbtool::RowText row;
  qbtool::rowText({"7", "Ann", "yes", "memo", "true"}, layout, same, "", row);
  EXPECT_EQ(row.problem, "");
  EXPECT_EQ(row.text, "AGE,    7.0\rNAME,Ann\rPAID,T");
  ASSERT_EQ(row.memos.size(), 1u);
  EXPECT_EQ(row.memos[0].second, "memo");
  EXPECT_TRUE(row.deleted);
  EXPECT_EQ(row.values.size(), 4u) << "a row with memo texts goes through globals";
  // The same row object is used again, so rowText must drop the four values left by the first
  // call.
  qbtool::rowText({"7", "Ann", "yes", "", "F"}, layout, same, "", row);
  EXPECT_TRUE(row.values.empty());
  qbtool::rowText({"7", "A\nn", "", "", "F"}, layout, same, "", row);
  EXPECT_EQ(row.values.size(), 4u) << "a line end in a character value goes through globals";
  qbtool::rowText({"7", "Annabel", "maybe", "", ""}, layout, same, "", row);
  EXPECT_EQ(row.problem, "column 2 (NAME): \"Annabel\" is 7 characters long; the field holds 5");
  qbtool::rowText({"7", "Ann", "maybe", "", ""}, layout, same, "", row);
  EXPECT_EQ(row.problem, "column 3 (PAID): \"maybe\" is not a logical (T, F, Y, N, true, false, yes or no)");
  qbtool::rowText({"7", "Ann", "", std::string(1, '\x1a'), ""}, layout, same, "", row);
  EXPECT_EQ(row.problem, "column 4 (NOTES): \"\x1a\" holds the byte 26 (Ctrl-Z), which ends a memo text");
  auto lossy = [](const std::string& t) { return t == "\xe2\x82\xac" ? std::string("?") : t; };
  qbtool::rowText({"7", "\xe2\x82\xac", "", "", ""}, layout, lossy, "cp850", row);
  EXPECT_EQ(row.problem, "column 2 (NAME): \"\xe2\x82\xac\" holds a character that cp850 cannot hold");
}

}  // namespace
