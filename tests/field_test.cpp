// Field lookups and the shared value conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "field/field.h"
#include "table/engine.h"

using namespace qbx;

namespace {

// A table slot built by hand: descriptors and a record buffer, selected.
class FieldFixture : public ::testing::Test {
 protected:
  // Builds a table without a file. The add calls collect descriptors and advance next_, then the
  // slot is pointed at the two vectors and made current, so the field functions find it through
  // engine.currentTable.
  void SetUp() override {
    // The list is shared engine state that outlives a test: the first fixture to run creates it,
    // later ones take a slot from it.
    if (!engine.tableList) engine.tableList = createSlotList<TableEntry>(5, kTableSlotSize, 2);
    slot_ = allocSlot(*engine.tableList, -1);
    add("NAME", 'C', 5);
    add("AGE", 'N', 5, 1);
    add("BORN", 'D', 8);
    add("PAID", 'L', 1);
    add("NOTES", 'M', 10);
    add("ABCDEFGHIJ", 'C', 3);
    add("LONGTEXT", 'C', 300);
    TableEntry& t = tableAt(slot_);
    t.fieldCount = static_cast<int16_t>(fields_.size());
    // The pointer is taken after the last add, because push_back may move the vector's storage and
    // would leave the slot with a dangling address.
    t.fields = fields_.data();
    // next_ is 1 plus the field lengths, 5 + 5 + 8 + 1 + 10 + 3 + 300, so the record is 333 bytes.
    // The buffer has one byte more for a closing zero.
    t.recordLength = static_cast<int16_t>(next_);
    buffer_.assign(static_cast<size_t>(next_) + 1, ' ');
    buffer_.back() = '\0';
    t.record = buffer_.data();
    engine.currentTable = slot_;
  }
  // The slot holds pointers into this fixture's vectors, so it is given back before they are
  // destroyed, and no table stays selected for the next test.
  void TearDown() override {
    releaseSlot(*engine.tableList, slot_);
    engine.currentTable = -1;
  }
  // Appends a descriptor whose data starts where the previous field ended. With NAME at offset 1
  // and 5 bytes long, AGE gets offset 6 and BORN offset 11.
  void add(const char* name, char type, int16_t length, int16_t decimals = 0) {
    FieldDesc f{};
    std::strncpy(f.name, name, 10);
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    f.offset = static_cast<int16_t>(next_);
    next_ += length;
    fields_.push_back(f);
  }
  // Returns the raw bytes at full width, padding included, without the cut that fieldText makes.
  // The index must be valid: a bad one gives a null pointer and length -1, which as a size_t is a
  // huge count.
  std::string field(int16_t i) {
    return std::string(reinterpret_cast<char*>(fieldData(i)), static_cast<size_t>(fieldLength(i)));
  }

  int16_t slot_ = -1;
  // Field offsets start at 1, so byte 0 of the record belongs to no field.
  int next_ = 1;
  // The fixture owns descriptors and record; the table slot just borrows their addresses.
  std::vector<FieldDesc> fields_;
  std::vector<uint8_t> buffer_;
};

// A name matches without regard to case, ends at its first blank and counts for 10 characters at
// most. So "NAME REST" finds NAME and "abcdefghijKL" finds ABCDEFGHIJ, while a shorter or longer
// name, or one with a blank in front, finds nothing.
TEST_F(FieldFixture, NameLookupRules) {
  struct Case { const char* name; int16_t index; };
  const Case cases[] = {
      {"name", 0},         {"NAME", 0},        {"NAME  ", 0},      {"NAME REST", 0},
      {"NAMEX", -1},       {"NAM", -1},        {"", -1},           {" NAME", -1},
      {"abcdefghijKL", 5}, {"ABCDEFGHIJ", 5},  {"ABCDEFGHI", -1},  {"notes", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(fieldIndexByName(c.name), c.index) << "'" << c.name << "'";
}

TEST_F(FieldFixture, NumberLookupAndBadIndexes) {
  EXPECT_EQ(currentFieldCount(), 7);
  // Field numbers count from 1 and indexes from 0, so the valid numbers here are 1 to 7.
  EXPECT_EQ(fieldIndexByNumber(1), 0);
  EXPECT_EQ(fieldIndexByNumber(7), 6);
  for (int16_t n : {0, -1, 8}) EXPECT_EQ(fieldIndexByNumber(n), -1) << n;
  // The index just below the first and the one just past the last: each accessor answers with its
  // own failure value instead of reading outside the descriptors.
  for (int16_t i : {-1, 7}) {
    EXPECT_EQ(fieldDescriptor(i), nullptr);
    EXPECT_EQ(fieldType(i), '\0');
    EXPECT_EQ(fieldLength(i), -1);
    EXPECT_EQ(fieldDecimals(i), -1);
    EXPECT_EQ(fieldData(i), nullptr);
    EXPECT_EQ(fieldText(i), nullptr);
    EXPECT_EQ(fieldNumber(i), -1.0);
  }
  EXPECT_EQ(fieldDecimals(1), 1);
  EXPECT_EQ(fieldType(2), 'D');
  // Deselecting the table makes the same calls fail as a bad index does. TearDown still frees the
  // slot, as it goes by slot_ and not by the current table.
  engine.currentTable = -1;
  EXPECT_EQ(currentFieldCount(), -1);
  EXPECT_EQ(fieldIndexByName("NAME"), -1);
  EXPECT_EQ(fieldText(0), nullptr);
}

TEST_F(FieldFixture, FieldTextIsCutAt256) {
  // Fills LONGTEXT to its last byte, so no blank or zero inside the field could end the text early
  // and the 256 limit alone does.
  std::memset(fieldData(6), 'x', 300);
  EXPECT_EQ(std::string(fieldText(6)), std::string(256, 'x'));
  // Five bytes fill AGE exactly with no terminator; the number has to end at the field's width.
  std::memcpy(fieldData(1), " 12.5", 5);
  EXPECT_EQ(fieldNumber(1), 12.5);
}

// Trimming works in place and depends on the type: numbers lose the blanks in front, characters
// the blanks behind.
TEST(TrimFieldText, ByType) {
  char n[] = "  12.50", c[] = "ABC   ", l[] = "T";
  trimFieldText(n, 'N');
  trimFieldText(c, 'C');
  trimFieldText(l, 'L');
  EXPECT_STREQ(n, "12.50");
  EXPECT_STREQ(c, "ABC");
  EXPECT_STREQ(l, "T");
}

// The result tells what happened: 0 stored, -2 not a valid date, -3 a number marked as overflow,
// -4 no text or no such field, -5 a memo field. A negative result does not mean the field kept its
// old bytes.
TEST_F(FieldFixture, PutFieldText) {
  EXPECT_EQ(putFieldText(0, "ABCDEFG"), 0);
  EXPECT_EQ(field(0), "ABCDE");
  EXPECT_EQ(putFieldText(0, "AB"), 0);
  EXPECT_EQ(field(0), "AB   ");

  EXPECT_EQ(putFieldText(2, "19960305"), 0);
  EXPECT_EQ(field(2), "19960305");
  // One digit short, one digit over, 29 February in a year that is not a leap year, and blanks.
  // Each is refused and also blanks the field, wiping the date stored before it.
  for (const char* bad : {"1996030", "199603051", "19000229", "        "}) {
    EXPECT_EQ(putFieldText(2, bad), -2) << bad;
    EXPECT_EQ(field(2), "        ") << bad;
  }

  EXPECT_EQ(putFieldText(1, " 12.5"), 0);
  EXPECT_EQ(field(1), " 12.5");
  EXPECT_EQ(putFieldText(1, "7"), 0);  // right-aligned
  EXPECT_EQ(field(1), "    7");
  // A text of asterisks counts as an overflow mark already made: it is stored, right-aligned if
  // short, and still reported as -3.
  EXPECT_EQ(putFieldText(1, "*****"), -3);
  EXPECT_EQ(putFieldText(1, "**"), -3);
  EXPECT_EQ(field(1), "   **");

  // Y and TRUE in either case style shown here store T; other text, the empty one included, stores
  // F and is no error.
  for (auto [text, stored] : {std::pair{"y", 'T'}, {"True", 'T'}, {"N", 'F'}, {"", 'F'}, {"x", 'F'}}) {
    EXPECT_EQ(putFieldText(3, text), 0);
    EXPECT_EQ(field(3)[0], stored) << text;
  }
  // Memo text does not go through this call: the field's ten bytes are still blank afterwards.
  EXPECT_EQ(putFieldText(4, "12"), -5);
  EXPECT_EQ(field(4), std::string(10, ' '));
  EXPECT_EQ(putFieldText(0, nullptr), -4);
  EXPECT_EQ(putFieldText(9, "A"), -4);
}

// AGE is N(5,1). A number is never stored as another number: a text wider
// than the field is its value formatted to the field, or the overflow mark.
TEST_F(FieldFixture, PutNumberWiderThanItsField) {
  // The width of the text picks the path. "123456" has 6 characters, more than 5, so it is
  // formatted to one decimal, and 123456.0 overflows. "-0.04000" is also too wide, but rounds to
  // 0.0 and fits with two blanks in front.
  struct Case {
    const char* text;
    const char* stored;
    int16_t result;
  } cases[] = {
      {"  12.50", " 12.5", 0},       // blanks in front: the value fits
      {"0000012.5", " 12.5", 0},
      {"12.5000000", " 12.5", 0},
      {"3.14159", "  3.1", 0},
      {"-0.04000", "  0.0", 0},      // rounds to zero: no sign left
      {"  -9.96", "-10.0", 0},
      {" 99.95", "100.0", 0},        // exactly half: the double rounds it up
      {"99.949", " 99.9", 0},
      {"-0.001", "  0.0", 0},
      {"123456", "*****", -3},       // 123456.0 needs 8 characters
      {"-999.96", "*****", -3},
      {"12345678901.5", "*****", -3},
      {"12.5", " 12.5", 0},          // narrower: right-aligned as given
      {"123456.7", "*****", -3},
  };
  // Each store rewrites all five bytes, so the cases need no reset between them.
  for (const Case& c : cases) {
    EXPECT_EQ(putFieldText(1, c.text), c.result) << c.text;
    EXPECT_EQ(field(1), c.stored) << c.text;
  }
  // A text of exactly the field's width is the script's own formatting.
  EXPECT_EQ(putFieldText(1, "12345"), 0);
  // With one decimal this would be 12345.0, seven characters and an overflow; at exact width the
  // given characters are kept as they are.
  EXPECT_EQ(field(1), "12345");
}

// The type letter passed in decides, not the field's descriptor: 'M' given for the character field
// NAME stores nothing, and HI stays.
TEST_F(FieldFixture, PutFieldValueByType) {
  putFieldValue(3, 'L', "t");
  EXPECT_EQ(field(3), "T");
  putFieldValue(3, 'L', "Q");
  EXPECT_EQ(field(3), "F");
  putFieldValue(0, 'C', "HI");
  EXPECT_EQ(field(0), "HI   ");
  putFieldValue(0, 'M', "NO");  // types other than C, D, N, L store nothing
  EXPECT_EQ(field(0), "HI   ");
}

// Reading stops at the first character that cannot continue the number, so "1,000" and "1E5" both
// give 1. Blanks, tabs and line feeds in front are skipped, and a text without digits gives 0.
TEST(ParseNumber, Cases) {
  struct Case { const char* text; double value; };
  const Case cases[] = {
      {"  -12.5", -12.5}, {"+3", 3},      {".5", 0.5},        {"1,000", 1},     {"", 0},
      {"1E5", 1},         {"12ABC", 12},  {"\n\t 7", 7},      {"abc", 0},       {"-", 0},
      {"123456789", 123456789},           {"1234.56789", 1234.56789},
      // Past nine significant digits the value keeps its magnitude.
      {"12345678901234567890", 12345678901234567890.0},
      {"0.00000000001", 1e-11},           {"3.14159265358979323846", 3.141592653589793},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(parseNumber(c.text), c.value) << "'" << c.text << "'";
  std::string huge(400, '9');
  // 400 nines exceed the largest double, about 1.8e308, and become infinity rather than an error.
  EXPECT_TRUE(std::isinf(parseNumber(huge.c_str())));
  // The text is 1e-301. A double could hold that, but the reader is expected to give exactly zero.
  std::string tiny = "0." + std::string(300, '0') + "1";
  EXPECT_EQ(parseNumber(tiny.c_str()), 0.0);
}

// The sum reads numbers where they lie in the record: every prefix of every
// text must give the very double (sign of zero included) that parseNumber
// gives for the same bytes as a text of their own.
TEST(NumberFromField, SameDoubleAsTheTextReader) {
  const std::string texts[] = {
      "",
      "          ",
      "  12345.67",
      "    -0.00",
      "-0",
      "+.5",
      "  -  12",
      "**********",
      "   *.**",
      "0000012.50",
      "00000000000000000001",
      "99999999999999999",
      "999999999999999999",
      "9999999999999999.9",
      "0.00000000000000001",
      "12345678901234567890.123",
      "1E5",
      "1.5e-3",
      "1,000",
      "12 34",
      "1..2",
      "\n\t 7",
      std::string("12\0" "34", 5),
      std::string(" \0" "5", 3),
      "123.4567890123456789",
      std::string(300, '9'),
      "0." + std::string(250, '0') + "1",
  };
  // Taking every prefix also tests a field that ends in the middle of a sign, a fraction or a run
  // of blanks, from the empty field up to the full text.
  for (const std::string& t : texts) {
    for (size_t n = 0; n <= t.size(); ++n) {
      std::vector<uint8_t> bytes(t.begin(), t.begin() + long(n));
      bytes.push_back('7');  // a digit past the field is never read
      // The field reader looks at no more than kFieldTextMax bytes, so the text to compare with is
      // cut there too; this matters for the 300 nines. A zero byte inside ends the text for c_str,
      // and so must end the field.
      std::string copy(t.data(), n > kFieldTextMax ? kFieldTextMax : n);
      double expected = parseNumber(copy.c_str());
      double got = numberFromField(bytes.data(), int32_t(n));
      // The bytes are compared because == treats 0.0 and -0.0 as equal and would miss a lost sign.
      EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0)
          << "'" << copy << "' (" << n << " bytes): " << got << " against " << expected;
    }
  }
}

// Numbers fitted to a field on their digits must come out as "%.*f" of the
// double writes them, or be left to the double.
TEST(FixedFromDigits, SameTextAsTheDouble) {
  // The reference result. printf rounds the binary value, so a decimal half can go either way: 2.5
  // is held exactly and goes to the even 2, while 0.51 is clearly above half and gives 1. That is
  // why exact halves are expected to be left to the double.
  auto viaDouble = [](const std::string& text, int decimals) {
    char out[512];
    std::snprintf(out, sizeof out, "%.*f", decimals, parseNumber(text.c_str()));
    return std::string(out);
  };
  struct Case {
    const char* text;
    int decimals;
    const char* fitted;  // nullptr: left to the double
  } cases[] = {
      {"007", 0, "7"},
      {"0012.5", 1, "12.5"},
      {"+3", 0, "3"},
      {"-3", 2, "-3.00"},
      {"  -0.001", 2, "-0.00"},      // a negative zero keeps its sign, as "%f" writes it
      {"-", 0, "-0"},
      {"", 2, "0.00"},
      {".", 1, "0.0"},
      {"9.996", 2, "10.00"},          // rounding up carries into a new digit
      {"-99.9951", 2, "-100.00"},
      {"9.994", 2, "9.99"},
      {"12.50", 1, "12.5"},
      {"0.05", 0, "0"},
      {"0.51", 0, "1"},
      {"9.995", 2, nullptr},          // exactly half: the double says 9.99
      {"0.125", 2, nullptr},
      {"2.5", 0, nullptr},
      {"1E5", 0, "1"},                // no exponent: the reader stops at E
      {"12 34", 0, "12"},
      {"\n\t 7", 1, "7.0"},
      {"123456789012345", 0, "123456789012345"},
      {"1234567890123456", 0, nullptr},  // 16 digits
      {"1234.1", 15, nullptr},           // 4 + 15 places
      {"00000000000000000000012.25", 2, "12.25"},
      {"0.000000000000001", 15, "0.000000000000001"},
  };
  for (const Case& c : cases) {
    char out[32];
    // Returns the length written, or -1 when the digits alone cannot settle the result.
    int n = fixedFromDigits(c.text, c.decimals, out);
    if (!c.fitted) {
      EXPECT_EQ(n, -1) << c.text;
      continue;
    }
    ASSERT_GE(n, 0) << c.text;
    // This check goes by the returned length, the next one by the closing zero, so both ends of
    // the text are covered.
    EXPECT_EQ(std::string(out, size_t(n)), c.fitted) << c.text;
    EXPECT_EQ(std::string(out), viaDouble(c.text, c.decimals)) << c.text;
  }
  // Many more, drawn at random: wherever the digits answer, the double agrees.
  uint64_t seed = 88172645463325252ULL;
  // An xorshift generator with a fixed seed: every run draws the same texts, so a failure can be
  // repeated.
  auto next = [&]() { return seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17; };
  int answered = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    if (next() % 4 == 0) text += next() % 2 ? "-" : "+";
    for (int k = int(next() % 9); k > 0; --k) text += char('0' + next() % 10);
    // About a quarter of the texts have no point. In the others a third of the draws force a 5 and
    // the rest pick any digit, so 5 comes up about 40 percent of the time and halves are met
    // often.
    if (next() % 4 != 0) {
      text += '.';
      for (int k = int(next() % 9); k > 0; --k) text += char('0' + (next() % 3 == 0 ? 5 : next() % 10));
    }
    int decimals = int(next() % 9);
    char out[32];
    // A refusal is allowed for any text, so it is skipped here and limited by the count after the
    // loop.
    if (fixedFromDigits(text.c_str(), decimals, out) < 0) continue;
    ++answered;
    ASSERT_EQ(std::string(out), viaDouble(text, decimals)) << "'" << text << "' with " << decimals;
  }
  // Without this bound the test would also pass if nearly every text were refused.
  EXPECT_GT(answered, 150000);
}

// The sum's reader for numbers as the engine lays them out must give the
// general reader's double for every field, laid out so or not.
TEST(NumberFromAlignedField, SameDoubleAsTheFieldReader) {
  const std::string texts[] = {
      "  12345.67", "    -0.00", "      0.50", "     .50", "    -.50", "-12345.67", "1234567.89", "  -1234567",
      "         0", "        -0", "          ", "     12.5 ", "  12345.6", " +12345.67", "  - 123.45", "\t 12345.67",
      "12 345.67", "  12,45.67", "  12345,67", "**********", "  123.4567", "0000012.50", "9999999999999999",
      "99999999.99999999", "-", "- ", ".", "  1E3.00", std::string("  12\0" "5.67", 10), "12345678901234567",
  };
  for (const std::string& t : texts) {
    // Most of these decimals do not match where the point lies in a given text. The fast reader
    // must notice that and still give the general result, also for 16 and -1, which no text here
    // is laid out for.
    for (int32_t decimals : {0, 1, 2, 4, 8, 15, 16, -1}) {
      std::vector<uint8_t> bytes(t.begin(), t.end());
      bytes.push_back('7');  // a digit past the field is never read
      const int32_t n = int32_t(t.size());
      const double expected = numberFromField(bytes.data(), n);
      const double got = numberFromAlignedField(bytes.data(), n, decimals);
      EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0)
          << "'" << t << "' with " << decimals << " decimals: " << got << " against " << expected;
    }
  }
  // Every layout of the engine's own numbers, sign and width, a value of each
  // digit count.
  for (int32_t width = 1; width <= 17; ++width) {
    // A point and one digit before it take two places, so width 5 allows 0 to 3 decimals. The
    // second condition lets widths 1 and 2 run once with none.
    for (int32_t decimals = 0; decimals <= width - 2 || decimals == 0; ++decimals) {
      // Runs through 0, 7, 77, 777 and so on up to 17 sevens; the next step passes the limit and
      // ends the loop.
      for (int64_t magnitude = 0; magnitude < 100000000000000000; magnitude = magnitude * 10 + 7) {
        for (bool negative : {false, true}) {
          char text[64];
          // Multiplying by -1.0 turns a zero magnitude into -0.0, so texts such as "-0.00" are
          // covered as well.
          const double value = (negative ? -1.0 : 1.0) * double(magnitude) / std::pow(10.0, decimals);
          std::snprintf(text, sizeof text, "%*.*f", int(width), int(decimals), value);
          if (int32_t(std::strlen(text)) != width) continue;  // does not fit the width
          const auto* bytes = reinterpret_cast<const uint8_t*>(text);
          // The expected value is read back from the printed text, not taken from value, so
          // rounding in the division or in printf does not matter.
          const double expected = numberFromField(bytes, width);
          const double got = numberFromAlignedField(bytes, width, decimals);
          EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << "'" << text << "'";
        }
      }
    }
  }
}

// The count limits the reading even where more digits follow: 3 of "12345" gives 123, and a count
// of 0 gives 0.
TEST(NumberFromText, ReadsOnlyItsCount) {
  EXPECT_EQ(numberFromText("12345", 3), 123);
  EXPECT_EQ(numberFromText("  42", 0), 0);
  // The text has 50 characters and the 1 is the 49th, so the 2 is out of reach although the count
  // asks for it.
  std::string longText = std::string(48, ' ') + "12";  // only 49 characters are read
  EXPECT_EQ(numberFromText(longText.c_str(), 50), 1);
}

TEST(IntFromText, Cases) {
  EXPECT_EQ(intFromText(" \t-12x", 6), -12);
  EXPECT_EQ(intFromText("+7", 2), 7);
  EXPECT_EQ(intFromText("1234", 2), 12);
  EXPECT_EQ(intFromText("ab", 2), 0);
  // A value outside the result type stops at its limit instead of wrapping round; longFromText
  // does the same at 32 bits.
  EXPECT_EQ(intFromText("99999999999", 11), INT16_MAX);
  EXPECT_EQ(longFromText("      1234", 10), 1234);
  EXPECT_EQ(longFromText("-99999999999", 12), INT32_MIN);
}

// A positive width pads with blanks, a negative one with zeros. A value that does not fit fills
// the width with asterisks, and so does a negative number under zero padding: -7 at width -4 gives
// "****".
TEST(FormatInteger, Cases) {
  struct Case { int32_t value; int16_t width; const char* text; };
  const Case cases[] = {
      {42, 5, "   42"},   {-42, 5, "  -42"},  {0, 5, "    0"},     {123456, 5, "*****"},
      {7, -4, "0007"},    {-7, -4, "****"},   {-1234, 5, "-1234"}, {-12345, 5, "*****"},
      {INT32_MIN, 11, "-2147483648"},         {5, 1, "5"},
  };
  for (const Case& c : cases) {
    char out[16];
    // The filler shows how far the call writes: exactly the width, with no closing zero, so the
    // next byte must still be '#'.
    std::memset(out, '#', sizeof out);
    formatInteger(c.value, out, c.width);
    size_t w = static_cast<size_t>(std::abs(c.width));
    EXPECT_EQ(std::string(out, w), c.text) << c.value << " " << c.width;
    EXPECT_EQ(out[w], '#');
  }
}

TEST(FormatNumber, Cases) {
  // Decimals are cut, not rounded, and trailing zeros are left out: 123.456 with 2 gives 123.45,
  // 3.99 with 0 gives 3, and 3.5 with 2 stays 3.5. A negative width works like its positive value,
  // and a width of 300 yields 128 characters.
  struct Case { double value; int16_t width, decimals; std::string text; };
  const Case cases[] = {
      {3.5, 6, 2, "   3.5"},        {123.456, 8, 2, "  123.45"},  {123456.7, 5, 1, "*****"},
      {3.5, -6, 2, "   3.5"},       {3.14159, 10, 2, "      3.14"}, {42, 5, 2, "   42"},
      {3.99, 4, 0, "   3"},         {-2.5, 5, 1, " -2.5"},         {1.5e10, 8, 0, "   1E+10"},
      {1.23456e-7, 12, 2, "    1.23E-07"}, {1.5, 3, 9, "1.5"},        {2.25, 0, 2, ""},
      {1.0, 300, 2, std::string(127, ' ') + "1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatNumber(c.value, c.width, c.decimals), c.text) << c.value << " " << c.width << " " << c.decimals;
}

// Results are 0 for a date, -1 for an invalid one and -2 for a blank one, which still sets the day
// to kBlankDateDay. Blanks may stand for leading zeros, as in "1996 3 5".
TEST(Dates, DayNumbers) {
  struct Case { const char* text; int16_t result; double day; };
  const Case cases[] = {
      {"20000101", 0, 2451545},  {"00010101", 0, 1721426}, {"20000229", 0, 2451604},
      {"19000229", -1, 0},       {"1996 3 5", 0, 2450148}, {"        ", -2, kBlankDateDay},
      {"00000101", 0, 1721061},  {"19961301", -1, 0},      {"19960230", -1, 0},
      {"1996", -1, 0},           {"", -1, 0},
  };
  for (const Case& c : cases) {
    // A starting value that no case expects, so a call that returns success without setting the
    // day is caught.
    double day = -5;
    EXPECT_EQ(dateToDayNumber(c.text, &day), c.result) << c.text;
    if (c.result != -1) {
      EXPECT_EQ(day, c.day) << c.text;
    }
  }
  // 2000 is a leap year because it divides by 400, while 1900 in the table above is not.
  EXPECT_EQ(dayOfYear(2000, 12, 31), 366);
  EXPECT_EQ(dayOfYear(1999, 12, 31), 365);
  EXPECT_EQ(dayOfYear(-1, 1, 1), -1);
  EXPECT_EQ(daysBeforeYear(1), 0);
  // 1999 years of 365 days are 729635, plus 484 leap days. Added to 1721426, the day of 1 January
  // of year 1, this gives the 2451545 expected for 20000101.
  EXPECT_EQ(daysBeforeYear(2000), 730119);
}

}  // namespace
