// The engine spine end to end: the dispatcher and its number reading, the
// session block and gDBGlobalPtr1030, slot lists, and the utility commands
// (scrambling, line ends, library folder, globals by name).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command/errors.h"
#include "command/utility.h"
#include "harness.h"
#include "table/engine.h"

using qbt::Reply;

namespace {

// The reply to a first argument that selects no command. The number-reading tests compare with it
// to tell "not recognised" from a command's own answer.
const std::string kBanner = "Quillbox: dBASE III tables, memos and indexes for Lingo";

// Many commands give their result code both as the reply text and in the error flag; this builds
// that pair from one code.
Reply both(const std::string& text) { return {text, text}; }

// No session is running when a test begins. Tests that need one call h.start(), and those that
// claim to need none check that engine.needsInit is still 1 afterwards.
class Spine : public ::testing::Test {
 protected:
  // A flag value no command writes, to see that a command leaves it alone.
  void markFlag() { h.setString("gDBErrorFlag", "untouched"); }
  qbt::Harness h;
};

}  // namespace

// ---------------------------------------------------------------- dispatcher

TEST_F(Spine, FixedRepliesOfTheDispatcher) {
  EXPECT_EQ(h.q({"0"}), (Reply{"2.0L-WIN/DIR5", "0"}));
  markFlag();
  EXPECT_EQ(h.q({"42"}), (Reply{"QBWIN", "0"}));
  // Command 42 has just set the flag to 0, so it is marked again; only then does "untouched" prove
  // that command 23 leaves it alone.
  markFlag();
  EXPECT_EQ(h.q({"23"}), (Reply{"-570", "untouched"}));
  // None of them needs a session.
  EXPECT_EQ(qbx::engine.needsInit, 1);
}

TEST_F(Spine, CommandNumbersAreReadAsLongIntegers) {
  struct Case {
    const char* text;
    const char* reply;
  };
  // Reading skips leading white space, takes a sign and a 0x prefix, and stops at the first
  // character that is no digit. 0x2A is 2 x 16 + 10 = 42. A bare "0x" still reads as 0 and selects
  // command 0, and so does 65536, whose low 16 bits are zero.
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

TEST_F(Spine, TextsThatSelectNoCommandReplyTheBannerAndKeepTheFlag) {
  // A text without a number, such as "" or "abc", is not taken for command 0. 4294967338 is 2^32 +
  // 42: its low 16 bits are 42, yet it must not run command 42, so a number too large for a long
  // is not cut down the way 65578 is.
  for (const char* text : {"37", "-5", "-1", "", "abc", "- 42", "x42", "47", "200", "203", "4294967338"}) {
    SCOPED_TRACE(text);
    markFlag();
    EXPECT_EQ(h.q({text}), (Reply{kBanner, "untouched"}));
  }
  markFlag();
  EXPECT_EQ(h.q(std::vector<std::string>{}), (Reply{kBanner, "untouched"})) << "a frame with no argument";
}

TEST_F(Spine, LeadingZeroIsDecimalNotOctal) {
  // Read as octal, "012" would be 10 and "08" would end at 0. 65548 is 65536 + 12. The last check
  // rules out that the replies agree merely because both are the banner.
  h.start();
  // With a session and no table, command 12 and command 8 answer with their own codes.
  EXPECT_EQ(h.q({"012"}), h.q({"12"}));
  EXPECT_EQ(h.q({"012"}), h.q({"65548"}));
  EXPECT_EQ(h.q({"08"}), h.q({"8"}));
  EXPECT_NE(h.q({"012"}).text, kBanner);
}

TEST_F(Spine, TooFewArguments) {
  h.start();
  // Each row is short of arguments: 38 and 39 take a text and a key, 202 a name and a value, 41
  // and 201 at least one argument. The reply is -7 in text and flag, before any work is done on
  // the arguments given.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"38", "text"}, {"39"}, {"41"}, {"201"}, {"202", "name"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(h.q(args), both("-7"));
  }
}

// ------------------------------------------------------------------ sessions

TEST_F(Spine, StartTwiceKeepsTheSessionGoing) {
  qbt::TempDir dir;
  EXPECT_EQ(h.q({"1"}), both("0"));
  EXPECT_EQ(h.q({"36"}), both("-240"));
  // The table gives the session something to lose. Command 36 replies its number, 1, later on,
  // where a session begun afresh would reply -240.
  ASSERT_EQ(h.q({"33", dir.path("T"), "1", "NAME,C,10", "0"}).text, "1");
  std::string firstBlock = h.globalText("gDBGlobalPtr1030");

  EXPECT_EQ(h.q({"1"}), both("-1"));
  EXPECT_NE(h.globalText("gDBGlobalPtr1030"), firstBlock) << "the session goes on in a new block";
  EXPECT_EQ(h.q({"36"}), (Reply{"1", "0"})) << "the table opened before is still open and selected";

  // The block the script held before is retired, not left naming the same lists.
  std::string secondBlock = h.globalText("gDBGlobalPtr1030");
  h.setString("gDBGlobalPtr1030", firstBlock);
  EXPECT_EQ(h.q({"36"}), both("-950"));
  // The current text has to be back in the global before command 2, which would otherwise answer
  // -950 like command 36 above and leave the session running.
  h.setString("gDBGlobalPtr1030", secondBlock);
  EXPECT_EQ(h.q({"2"}), both("0"));
}

TEST_F(Spine, StartEndStartBeginsClean) {
  qbt::TempDir dir;
  h.start();
  ASSERT_EQ(h.q({"33", dir.path("T"), "1", "NAME,C,10", "0"}).text, "1");
  EXPECT_EQ(h.q({"2"}), both("0"));
  EXPECT_EQ(qbx::engine.needsInit, 1);
  EXPECT_EQ(h.q({"1"}), both("0"));
  EXPECT_EQ(h.q({"36"}), both("-240"));
  // -1 marks an empty chain: the table opened before the end must not turn up in the new session.
  EXPECT_EQ(qbx::engine.openTables, -1);
}

TEST_F(Spine, EndingCountsSessionsInPassTest) {
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the harness is handed in as
    // an argument.
    void (*set)(qbt::Harness&);
    const char* after;
  };
  // Anything that does not read as a number counts as 0, so the first end makes it 1. The count is
  // kept in 16 bits: 32767 + 1 becomes -32768. This row must stay last, because the check after
  // the loop goes on from its result.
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
    c.set(h);
    EXPECT_EQ(h.q({"2"}), both("0"));
    // The count is written back as a string even where the script had put an integer there.
    EXPECT_TRUE(h.isString("gDBPassTest"));
    EXPECT_EQ(h.globalText("gDBPassTest"), c.after);
  }
  // Consecutive sessions keep counting.
  h.start();
  EXPECT_EQ(h.q({"2"}).text, "0");
  EXPECT_EQ(h.globalText("gDBPassTest"), "-32767");
}

TEST_F(Spine, CurrentTableRightAfterStart) {
  h.start();
  EXPECT_EQ(h.q({"36"}), both("-240"));
}

// An engine command whose gDBGlobalPtr1030 names no live session block runs
// no engine code: it answers -950 and the session (if any) is untouched.
TEST_F(Spine, SessionAddressTextIsNeverTrusted) {
  qbt::TempDir dir;
  h.start();
  // Kept from a session that ends on the next line, so that it is a once valid text that names
  // nothing now.
  std::string stale = h.globalText("gDBGlobalPtr1030");
  EXPECT_EQ(h.q({"2"}).text, "0");

  h.start();
  ASSERT_EQ(h.q({"33", dir.path("T"), "1", "NAME,C,10", "0"}).text, "1");
  const std::string live = h.globalText("gDBGlobalPtr1030");
  ASSERT_NE(live, stale) << "a new session never takes an ended session's text";
  const std::string passes = h.globalText("gDBPassTest");

  struct Case {
    const char* name;
    void (*set)(qbt::Harness&, const std::string& live, const std::string& stale);
  };
  // The rows go from values of the wrong type, through near misses of the live text, to plain
  // rubbish. The near misses matter most: a lookup that ignored trailing characters or read just a
  // number from the text would accept some of them.
  const Case cases[] = {
      {"void", [](qbt::Harness& h, const std::string&, const std::string&) { h.setVoid("gDBGlobalPtr1030"); }},
      {"empty", [](qbt::Harness& h, const std::string&, const std::string&) { h.setString("gDBGlobalPtr1030", ""); }},
      {"symbol", [](qbt::Harness& h, const std::string&, const std::string&) { h.setSymbol("gDBGlobalPtr1030", "x"); }},
      {"integer", [](qbt::Harness& h, const std::string&, const std::string&) { h.setInteger("gDBGlobalPtr1030", 4096); }},
      {"stale", [](qbt::Harness& h, const std::string&, const std::string& stale) { h.setString("gDBGlobalPtr1030", stale); }},
      {"one more digit", [](qbt::Harness& h, const std::string& live, const std::string&) { h.setString("gDBGlobalPtr1030", live + "0"); }},
      {"last digit changed", [](qbt::Harness& h, const std::string& live, const std::string&) {
         std::string edited = live;
         // Choosing between two digits guarantees a change whatever the last character is; a fixed
         // digit might happen to be the one already there.
         edited.back() = edited.back() == '8' ? '0' : '8';
         h.setString("gDBGlobalPtr1030", edited);
       }},
      {"trailing blank", [](qbt::Harness& h, const std::string& live, const std::string&) { h.setString("gDBGlobalPtr1030", live + " "); }},
      {"segment form", [](qbt::Harness& h, const std::string&, const std::string&) { h.setString("gDBGlobalPtr1030", "1A2B:0010"); }},
      {"zero", [](qbt::Harness& h, const std::string&, const std::string&) { h.setString("gDBGlobalPtr1030", "0"); }},
      {"garbage", [](qbt::Harness& h, const std::string&, const std::string&) { h.setString("gDBGlobalPtr1030", "\x01\xff%s%n"); }},
      {"very long", [](qbt::Harness& h, const std::string&, const std::string&) { h.setString("gDBGlobalPtr1030", std::string(100000, '7')); }},
  };
  // Command 2 is in the list on purpose: refused, it must neither end the session nor add to
  // gDBPassTest.
  const std::vector<std::vector<std::string>> commands = {
      {"36"}, {"3", dir.path("T")}, {"4"}, {"6"}, {"12"}, {"19"}, {"29"}, {"38", "a", "b"}, {"41", "a"}, {"48"}, {"2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(h, live, stale);
    for (const auto& cmd : commands) {
      SCOPED_TRACE(cmd[0]);
      markFlag();
      EXPECT_EQ(h.q(cmd), both("-950"));
    }
    // Nothing of the session changed, nothing was counted.
    EXPECT_EQ(h.globalText("gDBPassTest"), passes);
    // The live text goes back so that command 36 can look into the session. Reply 1 shows the
    // session running with its table still selected after a whole round of refused commands.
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
  EXPECT_EQ(h.q({"202", "g", "v"}), both("0"));
}

// --------------------------------------------------------------- slot lists

namespace {

// Next and prev hold slot numbers, with -1 as the end of a chain in use. The payload shows whether
// a slot's contents were kept or cleared.
struct Slot {
  int16_t next, prev;
  int32_t payload;
};

// The slots on the free chain, in chain order.
std::vector<int16_t> freeChain(const qbx::SlotList<Slot>& list) {
  std::vector<int16_t> chain;
  // Free slots link up to a number equal to capacity, not to -1 as used chains do. The size bound
  // lets a looping chain end one entry too long, which the comparisons then report.
  for (int16_t s = list.firstFree; s < list.capacity && chain.size() <= size_t(list.capacity); s = list[s].next)
    chain.push_back(s);
  return chain;
}

class SlotLists : public ::testing::Test {
 protected:
  void SetUp() override { qbx::engine.lastError = 0; }
  void TearDown() override { qbx::freeSlotList(list); }
  qbx::SlotList<Slot>* list = nullptr;
};

}  // namespace

TEST_F(SlotLists, CreatePutsEverySlotOnTheFreeChainInOrder) {
  list = qbx::createSlotList<Slot>(0, -3, 0);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->capacity, 1);
  EXPECT_EQ(list->slotSize, 1);
  EXPECT_EQ(list->growth, 1);
  // TearDown knows only the last list, so the first is released before the pointer is overwritten.
  qbx::freeSlotList(list);

  list = qbx::createSlotList<Slot>(4, 8, 2);
  EXPECT_EQ(list->firstFree, 0);
  EXPECT_EQ(freeChain(*list), (std::vector<int16_t>{0, 1, 2, 3}));
  EXPECT_EQ((*list)[3].next, 4) << "the last free slot points at capacity";
}

TEST_F(SlotLists, GrowingKeepsSlotsAndTheirContents) {
  list = qbx::createSlotList<Slot>(5, 8, 2);
  int16_t last = -1;
  for (int i = 0; i < 5; ++i) {
    last = qbx::allocSlot(*list, last);
    ASSERT_EQ(last, i);
    (*list)[last].payload = 100 + i;
  }
  EXPECT_EQ(list->firstFree, 5);
  // No slot is free, so this call first enlarges the list from 5 to 7. The payloads checked below
  // show that growth carries over the slots already in use.
  int16_t sixth = qbx::allocSlot(*list, last);
  EXPECT_EQ(sixth, 5);
  EXPECT_EQ(list->capacity, 7);
  EXPECT_EQ(list->firstFree, 6);
  EXPECT_EQ((*list)[6].next, 7);
  for (int16_t i = 0; i < 5; ++i) EXPECT_EQ((*list)[i].payload, 100 + i);
  // The chain runs 0 .. 5 through prev from the newest.
  std::vector<int16_t> walk;
  for (int16_t s = sixth; s >= 0; s = (*list)[s].prev) walk.push_back(s);
  EXPECT_EQ(walk, (std::vector<int16_t>{5, 4, 3, 2, 1, 0}));
}

TEST_F(SlotLists, AllocationInsertsAfterAndZeroesTheSlot) {
  list = qbx::createSlotList<Slot>(4, 8, 2);
  int16_t a = qbx::allocSlot(*list, -1);
  int16_t c = qbx::allocSlot(*list, a);
  (*list)[c].payload = 7;
  // The payload was set to 7 before this release, so the 0 found after the slot is taken again
  // proves that allocation clears it.
  qbx::releaseSlot(*list, c);
  int16_t again = qbx::allocSlot(*list, a);
  EXPECT_EQ(again, c) << "a released slot is the first free one";
  EXPECT_EQ((*list)[again].payload, 0);
  int16_t b = qbx::allocSlot(*list, a);  // between a and c
  EXPECT_EQ((*list)[a].next, b);
  EXPECT_EQ((*list)[b].prev, a);
  EXPECT_EQ((*list)[b].next, c);
  EXPECT_EQ((*list)[c].prev, b);
  EXPECT_EQ((*list)[c].next, -1);
}

TEST_F(SlotLists, ReleaseResults) {
  list = qbx::createSlotList<Slot>(5, 8, 2);
  int16_t a = qbx::allocSlot(*list, -1);
  int16_t b = qbx::allocSlot(*list, a);
  EXPECT_EQ(qbx::releaseSlot(*list, a), b) << "head of two: the other slot (its next)";
  EXPECT_EQ((*list)[b].prev, -1);
  EXPECT_EQ(qbx::releaseSlot(*list, b), -1) << "the only slot of a chain";
  EXPECT_EQ(list->firstFree, b);
  EXPECT_EQ((*list)[b].next, a) << "released slots go to the front of the free chain";

  // Slot 1 was released last and slot 0 before it, so x is 1, y is 0 and z is 2. The links are
  // therefore checked against the variables, not against rising numbers.
  int16_t x = qbx::allocSlot(*list, -1);
  int16_t y = qbx::allocSlot(*list, x);
  int16_t z = qbx::allocSlot(*list, y);
  EXPECT_EQ(qbx::releaseSlot(*list, y), x) << "a middle slot gives its prev";
  EXPECT_EQ((*list)[x].next, z);
  EXPECT_EQ((*list)[z].prev, x);
}

TEST_F(SlotLists, ReleaseChainFromTheMiddle) {
  list = qbx::createSlotList<Slot>(5, 8, 2);
  int16_t last = -1;
  for (int i = 0; i < 4; ++i) last = qbx::allocSlot(*list, last);
  int16_t other = qbx::allocSlot(*list, -1);  // a second chain
  // Starting at slot 2 of 0 to 3 tests both directions: 0 and 1 are reached through prev, 3
  // through next. Slot 4, a chain of its own, must not appear among the free ones.
  qbx::releaseChain(*list, 2);
  std::vector<int16_t> chain = freeChain(*list);
  EXPECT_EQ(chain.size(), 4u);
  for (int16_t s : {0, 1, 2, 3}) EXPECT_NE(std::find(chain.begin(), chain.end(), s), chain.end()) << s;
  EXPECT_EQ(std::find(chain.begin(), chain.end(), other), chain.end()) << "another chain is left alone";
  EXPECT_EQ(qbx::engine.lastError, 0);
}

TEST_F(SlotLists, ANumberOutsideTheListIsInternal) {
  list = qbx::createSlotList<Slot>(5, 8, 2);
  qbx::allocSlot(*list, -1);
  // The first number past the end, the end mark and the largest 16-bit value. Each must be refused
  // before any link is read or changed, so firstFree and capacity stay as they were.
  for (int16_t bad : {int16_t(5), int16_t(-1), int16_t(32767)}) {
    SCOPED_TRACE(bad);
    qbx::engine.lastError = 0;
    int16_t firstFree = list->firstFree;
    EXPECT_EQ(qbx::releaseSlot(*list, bad), -2);
    EXPECT_EQ(qbx::engine.lastError, qbx::kErrInternal);
    EXPECT_EQ(list->firstFree, firstFree);
    EXPECT_EQ(list->capacity, 5);
  }
}

TEST_F(SlotLists, AListNeverPassesTheBlockLimit) {
  // Node slots: 8 + n x 522 bytes stays within 65,535 up to n = 125; grown
  // from 18 by 5 that is 123 slots.
  list = qbx::createSlotList<Slot>(18, qbx::kNodeSlotSize, 5);
  int16_t got = 0;
  while (qbx::allocSlot(*list, -1) >= 0) ++got;
  EXPECT_EQ(got, 123);
  EXPECT_EQ(list->capacity, 123);
  EXPECT_EQ(qbx::engine.lastError, qbx::kErrNoMemory);
  EXPECT_EQ(list->firstFree, 123) << "the failed growth left the list as it was";
  qbx::freeSlotList(list);

  qbx::engine.lastError = 0;
  // One slot more than the 125 that fit: 65,780 bytes, refused at creation with the same code as a
  // failed growth.
  list = qbx::createSlotList<Slot>(126, qbx::kNodeSlotSize, 5);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(qbx::engine.lastError, qbx::kErrNoMemory);
}

TEST_F(Spine, SixthTableGrowsTheTableList) {
  qbt::TempDir dir;
  h.start();
  // A new session has room for five tables. The sixth adds two slots, hence 7 below, and selecting
  // each table in turn shows that all six survived the growth.
  EXPECT_EQ(qbx::engine.tableList->capacity, 5);
  for (int i = 1; i <= 6; ++i)
    ASSERT_EQ(h.q({"33", dir.path("T" + std::to_string(i)), "1", "NAME,C,10", "0"}).text, std::to_string(i));
  EXPECT_EQ(qbx::engine.tableList->capacity, 7);
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    h.q({"5", std::to_string(i)});
    EXPECT_EQ(h.q({"36"}), (Reply{std::to_string(i), "0"}));
  }
  EXPECT_EQ(h.q({"2"}), both("0"));
}

// ---------------------------------------------------------------- scrambling

TEST(Scramble, EveryByteBelow128RoundTripsWithEveryKeyByte) {
  // Zero is left out on both sides because it ends the text and the key. The largest sum is 127 +
  // 127 = 254, so it fits in one byte, never becomes 0 and can be undone exactly.
  for (int t = 1; t < 128; ++t)
    for (int c = 1; c < 128; ++c) {
      char text[2] = {char(t), 0};
      const char key[2] = {char(c), 0};
      ASSERT_EQ(qbx::scrambleText(text, key, qbx::kScramble), 0);
      ASSERT_EQ(uint8_t(text[0]), t + c) << "one key character moves by its code";
      ASSERT_EQ(qbx::scrambleText(text, key, qbx::kUnscramble), 0);
      ASSERT_EQ(text[0], char(t)) << t << " with key " << c;
    }
}

TEST(Scramble, SignedByteArithmetic) {
  struct Case {
    uint8_t t, c;
    qbx::ScrambleMode mode;
    uint8_t result;
  };
  // Both bytes count as signed. Scrambling adds them and takes 255 more from a negative sum: 0x80
  // and 0x01 give -128 + 1 = -127, then -382, whose low byte is 0x82. Unscrambling subtracts and
  // alters only a result of exactly 0: 0xFE and 0x7F give -2 - 127 = -129, low byte 0x7F.
  const Case cases[] = {
      {0x80, 0x01, qbx::kScramble, 0x82},    // -127 is negative: -127 - 255
      {0x61, 0xFF, qbx::kScramble, 0x60},    // key -1
      {0x01, 0xFE, qbx::kScramble, 0x00},    // -1 - 255 = -256: a zero byte
      {0xFF, 0x01, qbx::kScramble, 0x00},    // -1 + 1 = 0
      {0x7F, 0x7F, qbx::kScramble, 0xFE},
      {0x41, 0x41, qbx::kUnscramble, 0xFF},  // exactly 0 becomes 255
      {0x01, 0x7F, qbx::kUnscramble, 0x82},  // negative stays
      {0xFE, 0x7F, qbx::kUnscramble, 0x7F},
  };
  for (const Case& c : cases) {
    // The z after the tested byte shows that work goes on when the first result is a zero byte:
    // the length is settled before the text is changed.
    char text[3] = {char(c.t), 'z', 0};
    const char key[2] = {char(c.c), 0};
    EXPECT_EQ(qbx::scrambleText(text, key, c.mode), 0);
    EXPECT_EQ(uint8_t(text[0]), c.result) << int(c.t) << " " << int(c.c) << " mode " << c.mode;
    // No row makes the z sum negative or its difference zero, so plain arithmetic gives the
    // expected byte: 122 + 0xFE = 376, low byte 120.
    EXPECT_EQ(uint8_t(text[1]), uint8_t(c.mode == qbx::kScramble ? 'z' + c.c : 'z' - c.c) & 0xFF);
  }
}

TEST(Scramble, EmptyKeyIsTestedFirstAndErrorsLeaveTheText) {
  // Arrays, not literals, because scrambleText works in place. With text and key both empty the
  // key error wins.
  char text[] = "abc";
  EXPECT_EQ(qbx::scrambleText(text, "", qbx::kScramble), qbx::kErrEmptyKey);
  EXPECT_STREQ(text, "abc");
  char empty[] = "";
  EXPECT_EQ(qbx::scrambleText(empty, "", qbx::kUnscramble), qbx::kErrEmptyKey);
  EXPECT_EQ(qbx::scrambleText(empty, "k", qbx::kUnscramble), qbx::kErrEmptyText);
}

TEST_F(Spine, ScrambleCommandsRoundTripAndReport) {
  h.start();
  std::string all;
  for (int b = 1; b < 128; ++b) all += char(b);
  // The keys are shorter than the text, as long as it and longer: 1, 12, 127 and 255 characters
  // against 127.
  for (std::string key : {std::string("K"), std::string("a longer key"), all, all + all + "x"}) {
    SCOPED_TRACE(key.size());
    Reply scrambled = h.q({"38", all, key});
    ASSERT_EQ(scrambled.flag, "0");
    // Equal length proves that no zero byte arose, since one would cut the reply short. Sums of
    // two codes from 1 to 127 lie between 2 and 254.
    ASSERT_EQ(scrambled.text.size(), all.size());
    EXPECT_EQ(h.q({"39", scrambled.text, key}), (Reply{all, "0"}));
  }
  // Traced: a + 1 = b, b + 2 = d, then the key starts over and c + 1 = d.
  EXPECT_EQ(h.q({"38", "abc", "\x01\x02"}), (Reply{"bdd", "0"})) << "the key wraps after its last character";
  EXPECT_EQ(h.q({"38", "ab", "\x01\x02\x03\x04"}), (Reply{"bd", "0"})) << "a longer key uses its first characters";
  EXPECT_EQ(h.q({"38", "x", ""}), both("-960"));
  EXPECT_EQ(h.q({"39", "", ""}), both("-960"));
  EXPECT_EQ(h.q({"38", "", "key"}), both("-961"));
  EXPECT_EQ(h.q({"39", "", "key"}), both("-961"));
  // 1 + (-2) = -1, less 255 is -256, a zero byte, so the A behind it is lost from the reply. The
  // literal is split because A is a hex digit and would otherwise join the escape before it.
  EXPECT_EQ(h.q({"38", "\x01" "A", "\xFE\x01"}), (Reply{"", "0"})) << "a scrambled zero byte ends the text";
}

// ----------------------------------------------------------------- line ends

TEST_F(Spine, ConvertLineEnds) {
  h.start();
  struct Case {
    std::vector<std::string> args;
    std::string reply;
  };
  // Without M a LF is dropped and a CR becomes CR LF, but a CR at position 0 or 1 is dropped, so
  // "\rab\r" gives "ab\r\n". With M it is the other way about: a CR is dropped and a LF becomes
  // CR. An argument beginning with M in either case selects this; W, x or an empty one act as if
  // absent.
  const Case cases[] = {
      {{"ab\rcd"}, "ab\r\ncd"},
      {{"ab\r\ncd"}, "ab\r\ncd"},
      {{"ab\ncd"}, "abcd"},
      {{"a\r\nb"}, "ab"},  // the CR stands at position 1
      {{"\rab\r"}, "ab\r\n"},
      {{"ab\r\r"}, "ab\r\n\r\n"},
      {{"", "M"}, ""},
      {{"ab\rcd", "W"}, "ab\r\ncd"},
      {{"ab\rcd", "x"}, "ab\r\ncd"},
      {{"ab\rcd", ""}, "ab\r\ncd"},
      {{"a\r\nb", "M"}, "a\rb"},
      {{"a\nb", "M"}, "a\rb"},
      {{"a\rb", "M"}, "ab"},
      {{"a\nb", "mac"}, "a\rb"},
      {{"\n\n", "m"}, "\r\r"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"41"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    markFlag();
    EXPECT_EQ(h.q(args), (Reply{c.reply, "0"}));
  }
}

TEST_F(Spine, ConvertLineEndsStopsAtTheEndOfItsBuffer) {
  h.start();
  // The output holds 32,766 characters.
  const std::string fits(32766, 'x');
  EXPECT_EQ(h.q({"41", fits}), (Reply{fits, "0"}));
  EXPECT_EQ(h.q({"41", fits + "\n"}), (Reply{fits, "0"})) << "a dropped LF needs no room";
  // 32,764 characters and the pair CR LF fill the buffer exactly. One x more, tested next, leaves
  // room for the CR but not for its LF, and the whole conversion is refused.
  EXPECT_EQ(h.q({"41", std::string(32764, 'x') + "\r"}).text.size(), 32766u);

  EXPECT_EQ(h.q({"41", std::string(32765, 'x') + "\r"}), both("-620")) << "no room for the LF after the CR";
  EXPECT_EQ(h.q({"41", fits + "y"}), both("-620"));
  EXPECT_EQ(h.q({"41", std::string(100000, 'x'), "M"}), both("-620"));
  // With M each LF turns into a CR, so 40,000 of them overflow the buffer; without M they would be
  // dropped and take no room.
  EXPECT_EQ(h.q({"41", std::string(40000, '\n'), "M"}), both("-620"));
}

// -------------------------------------------------------- library folder, globals

TEST_F(Spine, LibraryFolderBelowTheHostFolder) {
  h.start();
  struct Case {
    std::string hostFile, reply;
  };
  // The folder is what stands before the last separator of either kind, and that separator is also
  // used in the part added: "C:\\A/B\\" goes on with backslashes. A name without a folder gets the
  // sub-folder alone, with slashes.
  const Case cases[] = {
      {"C:\\HOST\\DIRECTOR.RSR", "C:\\HOST\\XTRAS\\QBXTRAS\\"},
      {"/opt/host/DIRECTOR.RSR", "/opt/host/XTRAS/QBXTRAS/"},
      {"C:\\A/B\\DIRECTOR.RSR", "C:\\A/B\\XTRAS\\QBXTRAS\\"},
      {"/a\\b/DIRECTOR.RSR", "/a\\b/XTRAS/QBXTRAS/"},
      {"/DIRECTOR.RSR", "/XTRAS/QBXTRAS/"},
      {"DIRECTOR.RSR", "XTRAS/QBXTRAS/"},
      {"", "XTRAS/QBXTRAS/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostFile);
    h.hostFile = c.hostFile;
    markFlag();
    EXPECT_EQ(h.q({"48"}), (Reply{c.reply, "untouched"}));
  }
  // The longest folder the 256-byte host buffer can hold still gets its
  // sub-folder whole.
  const std::string longest = "/" + std::string(253, 'd') + "/";
  h.hostFile = longest + "DIRECTOR.RSR";
  EXPECT_EQ(h.q({"48"}).text, longest + "XTRAS/QBXTRAS/");
}

TEST_F(Spine, GlobalsByName) {
  // Neither command needs a session.
  h.setInteger("count", -42);
  h.setFloat("ratio", 1.5);
  h.setSymbol("sym", "name");
  h.setList("items");
  h.setString("text", std::string(5000, 'q'));
  // Command 201 leaves the flag alone whatever it finds, while 202 sets it to 0; the marked value
  // separates the two.
  markFlag();
  EXPECT_EQ(h.q({"201", "COUNT"}), (Reply{"-42", "untouched"})) << "names are case-blind";
  EXPECT_EQ(h.q({"201", "ratio"}).text, "1.5");
  // A symbol, a list and a global that was never set all read as an empty text without an error,
  // so the caller can't tell them apart.
  EXPECT_EQ(h.q({"201", "sym"}).text, "");
  EXPECT_EQ(h.q({"201", "items"}).text, "");
  EXPECT_EQ(h.q({"201", "never set"}).text, "");
  EXPECT_EQ(h.q({"201", "text"}).text, std::string(5000, 'q'));
  EXPECT_EQ(h.q({"201", "text"}).flag, "untouched");

  EXPECT_EQ(h.q({"202", "count", "seven"}), both("0"));
  EXPECT_TRUE(h.isString("count")) << "a number is replaced by a string";
  EXPECT_EQ(h.q({"201", "count"}).text, "seven");
  EXPECT_EQ(h.q({"202", "count", ""}), both("0"));
  // Storing an empty text makes an empty string; it does not clear the global.
  EXPECT_TRUE(h.isString("count"));
  EXPECT_EQ(qbx::engine.needsInit, 1);
}
