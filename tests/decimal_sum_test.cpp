// The sum's exact reader: which values it takes, and the total it gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "field/decimal_sum.h"

using qbx::DecimalSum;

namespace {

constexpr int32_t kWindow = DecimalSum::kWindowBytes;

// The window of a field holding `text`, with other bytes before it.
struct Window {
  uint8_t bytes[kWindow];
  explicit Window(const std::string& text) {
    std::memset(bytes, '7', sizeof bytes);  // digits of the field before: never read
    std::memcpy(bytes + kWindow - text.size(), text.data(), text.size());
  }
};

}  // namespace

// Every layout the engine writes, each width, sign and number of decimals,
// is taken, and the total is the exact sum rounded once (the values below
// keep it within 2^53 units, where a division gives that rounding).
TEST(DecimalSum, TakesTheEngineLayoutAndSumsExactly) {
  for (int32_t width = 1; width <= kWindow; ++width) {
    for (int32_t decimals = 0; decimals == 0 || decimals <= width - 2; ++decimals) {
      DecimalSum sum(width, decimals);
      ASSERT_TRUE(sum.usable());
      int64_t units = 0;
      for (int64_t magnitude = 0; magnitude < 1000000000000000; magnitude = magnitude * 10 + 7) {
        for (bool negative : {false, true}) {
          if (negative && magnitude > 1000) continue;  // so that the total is not 0
          char text[64];
          const double value = (negative ? -1.0 : 1.0) * double(magnitude) / std::pow(10.0, decimals);
          std::snprintf(text, sizeof text, "%*.*f", int(width), int(decimals), value);
          if (int32_t(std::strlen(text)) != width) continue;
          ASSERT_TRUE(sum.add(Window(text).bytes)) << "'" << text << "'";
          units += negative ? -magnitude : magnitude;
        }
      }
      const double expected = double(units) / std::pow(10.0, decimals);
      EXPECT_EQ(sum.total(), expected) << width << "," << decimals;
    }
  }
  EXPECT_FALSE(DecimalSum(17, 2).usable());
  EXPECT_FALSE(DecimalSum(10, 9).usable());
  EXPECT_FALSE(DecimalSum(0, 0).usable());
}

// Anything else is left to the general reader and adds nothing.
TEST(DecimalSum, LeavesOtherFormsAlone) {
  const std::string refused[] = {"12 345.67", " +1234.50", "  - 123.45", "  12345.6 ", "     .50", "    -.50",
                                 "          ", "  12,45.67", "**********", "\t 1234.56", "12-34.56", "  1E3.00",
                                 "  --12.50", "  12345,67", "  123.4567", std::string("  12\0" "5.67", 10)};
  DecimalSum sum(10, 2);
  ASSERT_TRUE(sum.add(Window("   1234.56").bytes));
  for (const std::string& text : refused) {
    std::string t(text);
    t.resize(10, ' ');
    EXPECT_FALSE(sum.add(Window(t).bytes)) << "'" << t << "'";
  }
  EXPECT_FALSE(DecimalSum(5, 0).add(Window("  1 2").bytes));
  EXPECT_FALSE(DecimalSum(5, 0).add(Window("     ").bytes));
  EXPECT_EQ(sum.total(), 1234.56);
}

// Many values of every digit 9, past what a byte of digit sums holds, and
// as many taken away again.
TEST(DecimalSum, ManyValuesCancelExactly) {
  DecimalSum sum(11, 2);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(sum.add(Window(" 9999999.99").bytes));
  for (int i = 0; i < 999; ++i) ASSERT_TRUE(sum.add(Window("-9999999.99").bytes));
  EXPECT_EQ(sum.total(), 9999999.99);
}
