// Engine sessions: start and end, gDBGlobalPtr1030 and gDBPassTest, a session
// address that names no live block, and the table list growing within one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command/errors.h"
#include "harness.h"
#include "table/engine.h"

using qbt::Reply;
using qbt::both;

namespace {

// GoogleTest builds a new fixture for every test, so each test gets its own harness. The tests
// also read qbx::engine directly, which is not a member of it.
class Session : public ::testing::Test {
 protected:
  qbt::Harness h;
};

}  // namespace

TEST_F(Session, StartTwiceKeepsTheSessionGoing) {
  qbt::TempDir dir;
  EXPECT_EQ(h.q({"1"}), both("0"));
  // With a session running but no table opened yet, asking for the current table answers -240.
  EXPECT_EQ(h.q({"36"}), both("-240"));
  ASSERT_EQ(h.q({"33", dir.path("T"), "1", "NAME,C,10", "0"}).text, "1");
  // Saved now because the second start puts a different text in the global.
  std::string firstBlock = h.globalText("gDBGlobalPtr1030");

  // The second start answers -1, yet it still publishes a new block, and table 1 carries over into
  // it.
  EXPECT_EQ(h.q({"1"}), both("-1"));
  EXPECT_NE(h.globalText("gDBGlobalPtr1030"), firstBlock) << "the session goes on in a new block";
  EXPECT_EQ(h.q({"36"}), (Reply{"1", "0"})) << "the table opened before is still open and selected";

  // The block the script held before is retired, not left naming the same lists.
  std::string secondBlock = h.globalText("gDBGlobalPtr1030");
  h.setString("gDBGlobalPtr1030", firstBlock);
  EXPECT_EQ(h.q({"36"}), both("-950"));
  // The live address has to go back before command 2, which would otherwise be refused with -950
  // as well.
  h.setString("gDBGlobalPtr1030", secondBlock);
  EXPECT_EQ(h.q({"2"}), both("0"));
}

TEST_F(Session, StartEndStartBeginsClean) {
  qbt::TempDir dir;
  h.start();
  // An assertion, since the -240 after the restart proves nothing unless a table was really open
  // before it.
  ASSERT_EQ(h.q({"33", dir.path("T"), "1", "NAME,C,10", "0"}).text, "1");
  EXPECT_EQ(h.q({"2"}), both("0"));
  EXPECT_EQ(qbx::engine.needsInit, 1);
  EXPECT_EQ(h.q({"1"}), both("0"));
  EXPECT_EQ(h.q({"36"}), both("-240"));
  // With no table open, openTables reads -1, not 0.
  EXPECT_EQ(qbx::engine.openTables, -1);
}

// Ending a session adds one to gDBPassTest. Void, empty or non-numeric content counts as 0 and so
// gives "1", while 9 gives "10" whether it was a string or an integer. The sum is kept to 16
// signed bits: 32767 + 1 becomes -32768.
TEST_F(Session, EndingCountsSessionsInPassTest) {
  struct Case {
    const char* name;
    void (*set)(qbt::Harness&);
    const char* after;
  };
  const Case cases[] = {
      {"void", [](qbt::Harness& h) { h.setVoid("gDBPassTest"); }, "1"},
      {"empty", [](qbt::Harness& h) { h.setString("gDBPassTest", ""); }, "1"},
      {"not a number", [](qbt::Harness& h) { h.setString("gDBPassTest", "many"); }, "1"},
      {"string 9", [](qbt::Harness& h) { h.setString("gDBPassTest", "9"); }, "10"},
      {"integer 9", [](qbt::Harness& h) { h.setInteger("gDBPassTest", 9); }, "10"},
      {"16-bit wrap", [](qbt::Harness& h) { h.setString("gDBPassTest", "32767"); }, "-32768"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.start();
    // Set between start and end, so the end command is what reads and replaces the value.
    c.set(h);
    EXPECT_EQ(h.q({"2"}), both("0"));
    // The count is stored back as a string even when the global held an integer or was void.
    EXPECT_TRUE(h.isString("gDBPassTest"));
    EXPECT_EQ(h.globalText("gDBPassTest"), c.after);
  }
  // Consecutive sessions keep counting.
  h.start();
  EXPECT_EQ(h.q({"2"}).text, "0");
  // Continues from the last row of the table, which left -32768. A row added after the wrap case
  // changes this number.
  EXPECT_EQ(h.globalText("gDBPassTest"), "-32767");
}

TEST_F(Session, CurrentTableRightAfterStart) {
  h.start();
  EXPECT_EQ(h.q({"36"}), both("-240"));
}

// An engine command whose gDBGlobalPtr1030 names no live session block runs
// no engine code: it answers -950 and the session (if any) is untouched.
TEST_F(Session, SessionAddressTextIsNeverTrusted) {
  qbt::TempDir dir;
  h.start();
  std::string stale = h.globalText("gDBGlobalPtr1030");
  EXPECT_EQ(h.q({"2"}).text, "0");

  h.start();
  ASSERT_EQ(h.q({"33", dir.path("T"), "1", "NAME,C,10", "0"}).text, "1");
  const std::string live = h.globalText("gDBGlobalPtr1030");
  // If both texts were equal, the "stale" case would put the live address back and its commands
  // would be accepted.
  ASSERT_NE(live, stale) << "a new session never takes an ended session's text";
  const std::string passes = h.globalText("gDBPassTest");

  struct Case {
    const char* name;
    // Both addresses come in as parameters because only a lambda without captures converts to a
    // plain function pointer.
    void (*set)(qbt::Harness&, const std::string& live, const std::string& stale);
  };
  const Case cases[] = {
      {"void", [](qbt::Harness& h, const std::string&, const std::string&) { h.setVoid("gDBGlobalPtr1030"); }},
      {"empty", [](qbt::Harness& h, const std::string&, const std::string&) { h.setString("gDBGlobalPtr1030", ""); }},
      {"symbol", [](qbt::Harness& h, const std::string&, const std::string&) { h.setSymbol("gDBGlobalPtr1030", "x"); }},
      {"integer", [](qbt::Harness& h, const std::string&, const std::string&) { h.setInteger("gDBGlobalPtr1030", 4096); }},
      {"stale", [](qbt::Harness& h, const std::string&, const std::string& stale) { h.setString("gDBGlobalPtr1030", stale); }},
      {"one more digit", [](qbt::Harness& h, const std::string& live, const std::string&) { h.setString("gDBGlobalPtr1030", live + "0"); }},
      {"last digit changed", [](qbt::Harness& h, const std::string& live, const std::string&) {
         std::string edited = live;
         // The replacement always differs from the original digit: a text ending in 6 then ends in
         // 8, and one ending in 8 ends in 0.
         edited.back() = edited.back() == '8' ? '0' : '8';
         h.setString("gDBGlobalPtr1030", edited);
       }},
      {"trailing blank", [](qbt::Harness& h, const std::string& live, const std::string&) { h.setString("gDBGlobalPtr1030", live + " "); }},
      {"segment form", [](qbt::Harness& h, const std::string&, const std::string&) { h.setString("gDBGlobalPtr1030", "1A2B:0010"); }},
      {"zero", [](qbt::Harness& h, const std::string&, const std::string&) { h.setString("gDBGlobalPtr1030", "0"); }},
      {"garbage", [](qbt::Harness& h, const std::string&, const std::string&) { h.setString("gDBGlobalPtr1030", "\x01\xff%s%n"); }},
      {"very long", [](qbt::Harness& h, const std::string&, const std::string&) { h.setString("gDBGlobalPtr1030", std::string(100000, '7')); }},
  };
  // Command 2 is among them, so a refused end must leave both the session and the pass count
  // alone. It stands last, after the commands that would need the session.
  const std::vector<std::vector<std::string>> commands = {
      {"36"}, {"3", dir.path("T")}, {"4"}, {"6"}, {"12"}, {"19"}, {"29"}, {"38", "a", "b"}, {"41", "a"}, {"48"}, {"2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(h, live, stale);
    for (const auto& cmd : commands) {
      SCOPED_TRACE(cmd[0]);
      // Every command here expects the same -950, so the flag is marked first to keep the previous
      // reply's value from passing as a new one.
      h.markFlag();
      EXPECT_EQ(h.q(cmd), both("-950"));
    }
    // Nothing of the session changed, nothing was counted.
    EXPECT_EQ(h.globalText("gDBPassTest"), passes);
    // With the live text back, table 1 must still be open and selected, which shows that none of
    // the refused commands reached the session. It also gives the next case a working start.
    h.setString("gDBGlobalPtr1030", live);
    EXPECT_EQ(h.q({"36"}), (Reply{"1", "0"}));
  }
  EXPECT_EQ(h.q({"2"}), both("0"));

  // With no session at all, the address it last published is refused too.
  h.setString("gDBGlobalPtr1030", live);
  EXPECT_EQ(h.q({"36"}), both("-950"));
  EXPECT_EQ(h.q({"2"}), both("-950"));
  // Commands that do not touch the session still work.
  EXPECT_EQ(h.q({"0"}), (Reply{"2.0L-WIN/DIR5", "0"}));
  // gDBGlobalPtr1030 still holds the ended session's address here, and these two commands succeed
  // regardless.
  EXPECT_EQ(h.q({"202", "g", "v"}), both("0"));
}

TEST_F(Session, SixthTableGrowsTheTableList) {
  qbt::TempDir dir;
  h.start();
  EXPECT_EQ(qbx::engine.tableList->capacity, 5);
  for (int i = 1; i <= 6; ++i)
    ASSERT_EQ(h.q({"33", dir.path("T" + std::to_string(i)), "1", "NAME,C,10", "0"}).text, std::to_string(i));
  // Five tables fit the initial capacity; opening six takes it from 5 to 7, a step of two.
  EXPECT_EQ(qbx::engine.tableList->capacity, 7);
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    // The reply to the selection is not checked itself; the query after it shows whether it
    // worked. Going through all six numbers proves that the entries made before the growth
    // survived it.
    h.q({"5", std::to_string(i)});
    EXPECT_EQ(h.q({"36"}), (Reply{std::to_string(i), "0"}));
  }
  EXPECT_EQ(h.q({"2"}), both("0"));
}
