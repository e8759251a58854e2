#include <gtest/gtest.h>

#include "harness.h"

// The harness runs commands through the dispatcher and sees the flag.
TEST(Harness, VersionAndSession) {
  qbt::Harness h;
  EXPECT_EQ(h.q({"0"}), (qbt::Reply{"2.0L-WIN/DIR5", "0"}));
  EXPECT_EQ(h.q({"1"}).text, "0");
  EXPECT_EQ(h.q({"36"}), (qbt::Reply{"-240", "-240"}));
}
