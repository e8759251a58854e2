// The utility commands: scrambling (38, 39), line ends (41), the library
// folder (48) and Lingo globals by name (201, 202).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command/errors.h"
#include "command/utility.h"
#include "harness.h"
#include "table/engine.h"

using qbt::Reply;
using qbt::both;

namespace {

// Checks the scrambling arithmetic byte by byte, then sends the commands by number through the
// harness and compares the reply text and, mostly, the flag. The Scramble tests call scrambleText
// directly on a local buffer and need no fixture. The others go through the harness held here;
// gtest builds a new fixture for each test, so each test that needs a session starts its own
// before the first command.
class UtilityCommands : public ::testing::Test {
 protected:
  qbt::Harness h;
};

}  // namespace

TEST(Scramble, EveryByteBelow128RoundTripsWithEveryKeyByte) {
  // Sums run from 2 to 254, so no scrambled byte is zero. A sum above 127 is negative as a signed
  // char: 100 + 100 is stored as -56, and -56 - 100 = -156 has the low byte 100 again.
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
  // Text and key bytes count as signed, and only the low byte of the result is kept: -382 gives
  // 0x82. The last row is -2 - 127 = -129, which gives 0x7F.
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
    char text[3] = {char(c.t), 'z', 0};
    const char key[2] = {char(c.c), 0};
    EXPECT_EQ(qbx::scrambleText(text, key, c.mode), 0);
    EXPECT_EQ(uint8_t(text[0]), c.result) << int(c.t) << " " << int(c.c) << " mode " << c.mode;
    // The one-character key is used again for the second byte. The rows whose first byte becomes
    // zero also show that the length is not measured again midway, since 'z' is still changed.
    EXPECT_EQ(uint8_t(text[1]), uint8_t(c.mode == qbx::kScramble ? 'z' + c.c : 'z' - c.c) & 0xFF);
  }
}

TEST(Scramble, EmptyKeyIsTestedFirstAndErrorsLeaveTheText) {
  char text[] = "abc";
  EXPECT_EQ(qbx::scrambleText(text, "", qbx::kScramble), qbx::kErrEmptyKey);
  EXPECT_STREQ(text, "abc");
  char empty[] = "";
  // With both strings empty the key's error wins, so the order of the two tests inside
  // scrambleText matters.
  EXPECT_EQ(qbx::scrambleText(empty, "", qbx::kUnscramble), qbx::kErrEmptyKey);
  EXPECT_EQ(qbx::scrambleText(empty, "k", qbx::kUnscramble), qbx::kErrEmptyText);
}

TEST_F(UtilityCommands, ScrambleCommandsRoundTripAndReport) {
  h.start();
  std::string all;
  for (int b = 1; b < 128; ++b) all += char(b);
  // Keys of 1, 12, 127 and 255 characters against 127 characters of text: shorter, equal and
  // longer.
  for (std::string key : {std::string("K"), std::string("a longer key"), all, all + all + "x"}) {
    SCOPED_TRACE(key.size());
    Reply scrambled = h.q({"38", all, key});
    ASSERT_EQ(scrambled.flag, "0");
    ASSERT_EQ(scrambled.text.size(), all.size());
    EXPECT_EQ(h.q({"39", scrambled.text, key}), (Reply{all, "0"}));
  }
  // a + 1, b + 2, then c + 1 again: b, d, d.
  EXPECT_EQ(h.q({"38", "abc", "\x01\x02"}), (Reply{"bdd", "0"})) << "the key wraps after its last character";
  EXPECT_EQ(h.q({"38", "ab", "\x01\x02\x03\x04"}), (Reply{"bd", "0"})) << "a longer key uses its first characters";
  EXPECT_EQ(h.q({"38", "x", ""}), both("-960"));
  EXPECT_EQ(h.q({"39", "", ""}), both("-960"));
  EXPECT_EQ(h.q({"38", "", "key"}), both("-961"));
  EXPECT_EQ(h.q({"39", "", "key"}), both("-961"));
  // 1 + -2 = -1 becomes -256, a zero byte, so the reply is empty although a second character
  // follows. The literal is split because "\x01A" would be read as the single byte 0x1A.
  EXPECT_EQ(h.q({"38", "\x01" "A", "\xFE\x01"}), (Reply{"", "0"})) << "a scrambled zero byte ends the text";
}

// ----------------------------------------------------------------- line ends

TEST_F(UtilityCommands, ConvertLineEnds) {
  h.start();
  struct Case {
    std::vector<std::string> args;
    std::string reply;
  };
  // Without M, a CR becomes CR LF and an LF is dropped, so an existing CR LF comes out unchanged;
  // a CR at position 0 or 1 is dropped. With a second argument starting with M or m, an LF becomes
  // a CR and a CR is dropped.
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
    // Each row expects "0", so without a fresh mark the flag left by the row before could pass for
    // this one's.
    h.markFlag();
    EXPECT_EQ(h.q(args), (Reply{c.reply, "0"}));
  }
}

TEST_F(UtilityCommands, ConvertLineEndsStopsAtTheEndOfItsBuffer) {
  h.start();
  // The output holds 32,766 characters.
  const std::string fits(32766, 'x');
  EXPECT_EQ(h.q({"41", fits}), (Reply{fits, "0"}));
  EXPECT_EQ(h.q({"41", fits + "\n"}), (Reply{fits, "0"})) << "a dropped LF needs no room";
  // 32,764 characters plus CR LF fill the output exactly; one more character, below, leaves room
  // for the CR alone.
  EXPECT_EQ(h.q({"41", std::string(32764, 'x') + "\r"}).text.size(), 32766u);

  EXPECT_EQ(h.q({"41", std::string(32765, 'x') + "\r"}), both("-620")) << "no room for the LF after the CR";
  EXPECT_EQ(h.q({"41", fits + "y"}), both("-620"));
  EXPECT_EQ(h.q({"41", std::string(100000, 'x'), "M"}), both("-620"));
  // M matters here: it turns each LF into a CR that needs room, while without it they would all be
  // dropped and the output would stay empty.
  EXPECT_EQ(h.q({"41", std::string(40000, '\n'), "M"}), both("-620"));
}

// -------------------------------------------------------- library folder, globals

TEST_F(UtilityCommands, LibraryFolderBelowTheHostFolder) {
  h.start();
  struct Case {
    std::string hostFile, reply;
  };
  // In the rows that mix both separators, the added folders take the one standing before the file
  // name. A name without a folder gives a relative path with slashes.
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
    h.markFlag();
    EXPECT_EQ(h.q({"48"}), (Reply{c.reply, "untouched"}));
  }
  // The longest folder the 256-byte host buffer can hold still gets its
  // sub-folder whole.
  const std::string longest = "/" + std::string(253, 'd') + "/";
  h.hostFile = longest + "DIRECTOR.RSR";
  EXPECT_EQ(h.q({"48"}).text, longest + "XTRAS/QBXTRAS/");
}

TEST_F(UtilityCommands, GlobalsByName) {
  // Neither command needs a session.
  h.setInteger("count", -42);
  h.setFloat("ratio", 1.5);
  h.setSymbol("sym", "name");
  h.setList("items");
  h.setString("text", std::string(5000, 'q'));
  h.markFlag();
  EXPECT_EQ(h.q({"201", "COUNT"}), (Reply{"-42", "untouched"})) << "names are case-blind";
  EXPECT_EQ(h.q({"201", "ratio"}).text, "1.5");
  // Symbols, lists and names never set all answer with empty text, so a caller can't tell them
  // apart from an empty string.
  EXPECT_EQ(h.q({"201", "sym"}).text, "");
  EXPECT_EQ(h.q({"201", "items"}).text, "");
  EXPECT_EQ(h.q({"201", "never set"}).text, "");
  EXPECT_EQ(h.q({"201", "text"}).text, std::string(5000, 'q'));
  EXPECT_EQ(h.q({"201", "text"}).flag, "untouched");

  EXPECT_EQ(h.q({"202", "count", "seven"}), both("0"));
  EXPECT_TRUE(h.isString("count")) << "a number is replaced by a string";
  EXPECT_EQ(h.q({"201", "count"}).text, "seven");
  EXPECT_EQ(h.q({"202", "count", ""}), both("0"));
  // Storing empty text keeps the global as a string instead of clearing it.
  EXPECT_TRUE(h.isString("count"));
  // This test never calls start, so a 1 here shows that neither command set up a session on its
  // way.
  EXPECT_EQ(qbx::engine.needsInit, 1);
}
