// The dispatcher: its fixed replies, how it reads command numbers, the banner
// for texts that select no command, and the argument count check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "table/engine.h"

using qbt::Reply;
using qbt::both;

namespace {

const std::string kBanner = "Quillbox: dBASE III tables, memos and indexes for Lingo";

class Dispatcher : public ::testing::Test {
 protected:
  qbt::Harness h;
};

}  // namespace

TEST_F(Dispatcher, FixedRepliesOfTheDispatcher) {
  EXPECT_EQ(h.q({"0"}), (Reply{"2.0L-WIN/DIR5", "0"}));
  h.markFlag();
  EXPECT_EQ(h.q({"42"}), (Reply{"QBWIN", "0"}));
  h.markFlag();
  EXPECT_EQ(h.q({"23"}), (Reply{"-570", "untouched"}));
  // None of them needs a session.
  EXPECT_EQ(qbx::engine.needsInit, 1);
}

TEST_F(Dispatcher, CommandNumbersAreReadAsLongIntegers) {
  struct Case {
    const char* text;
    const char* reply;
  };
  const Case cases[] = {
      {"42", "QBWIN"},    {"042", "QBWIN"},      {"0x2A", "QBWIN"},  {"0X2a", "QBWIN"},
      {" 42", "QBWIN"},   {"\t\r\n42", "QBWIN"}, {"+42", "QBWIN"},   {"42abc", "QBWIN"},
      {"65578", "QBWIN"},  // 65536 + 42: the low 16 bits count
      {"00", "2.0L-WIN/DIR5"}, {"0x", "2.0L-WIN/DIR5"}, {"65536", "2.0L-WIN/DIR5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(h.q({c.text}), (Reply{c.reply, "0"}));
  }
}

TEST_F(Dispatcher, TextsThatSelectNoCommandReplyTheBannerAndKeepTheFlag) {
  for (const char* text : {"37", "-5", "-1", "", "abc", "- 42", "x42", "52", "200", "203", "4294967338"}) {
    SCOPED_TRACE(text);
    h.markFlag();
    EXPECT_EQ(h.q({text}), (Reply{kBanner, "untouched"}));
  }
  h.markFlag();
  EXPECT_EQ(h.q(std::vector<std::string>{}), (Reply{kBanner, "untouched"})) << "a frame with no argument";
}

TEST_F(Dispatcher, LeadingZeroIsDecimalNotOctal) {
  h.start();
  // With a session and no table, command 12 and command 8 answer with their own codes.
  EXPECT_EQ(h.q({"012"}), h.q({"12"}));
  EXPECT_EQ(h.q({"012"}), h.q({"65548"}));
  EXPECT_EQ(h.q({"08"}), h.q({"8"}));
  EXPECT_NE(h.q({"012"}).text, kBanner);
}

TEST_F(Dispatcher, TooFewArguments) {
  h.start();
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"38", "text"}, {"39"}, {"41"}, {"201"}, {"202", "name"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(h.q(args), both("-7"));
  }
}
