// A record write that replies a negative code changes nothing: not the table,
// not any index. An index whose tree cannot be walked refuses the key before
// the record is written, whichever of the table's indexes it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf_fixture.h"
#include "harness.h"
#include "ndx_fixture.h"

using qbt::Reply;

namespace {

Reply both(int n) { return {std::to_string(n), std::to_string(n)}; }

std::string key(const std::string& k) { return ndxfix::textKey(k, 10); }

class RefusedWrite : public ::testing::Test {
 protected:
  qbt::Harness h;
  qbt::TempDir dir;
  std::vector<uint8_t> table, cycle, sound;

  void SetUp() override {
    h.start();
    fixture::Table t;
    t.fields = {{"NAME", 'C', 10}};
    for (const char* n : {"A", "B", "C"}) t.records.push_back(" " + key(n));
    table = t.bytes();
    qbt::writeFile(dir.path("T.DBF"), table);

    ndxfix::Header hd;
    hd.next = 3;
    cycle = ndxfix::indexFile(hd, {ndxfix::branch(hd, {{2, key("C")}}, 2), ndxfix::branch(hd, {{1, key("C")}}, 1)});
    qbt::writeFile(dir.path("CYCLE.NDX"), cycle);
    hd.next = 2;
    sound = ndxfix::indexFile(hd, {ndxfix::leaf(hd, {{1, key("A")}, {2, key("B")}, {3, key("C")}})});
    qbt::writeFile(dir.path("SOUND.NDX"), sound);
    ASSERT_EQ(h.q({"3", dir.path("T")}), both(1));
  }

  void expectUnchanged() {
    EXPECT_EQ(qbt::readFile(dir.path("T.DBF")), table);
    EXPECT_EQ(qbt::readFile(dir.path("CYCLE.NDX")), cycle);
    EXPECT_EQ(qbt::readFile(dir.path("SOUND.NDX")), sound);
    EXPECT_EQ(h.q({"19"}), both(3));
    EXPECT_EQ(h.q({"10", "2"}), both(0));
    EXPECT_EQ(h.q({"26", "NAME"}), (Reply{"B", "0"}));
  }
};

TEST_F(RefusedWrite, AnIndexWithANodeCycleRefusesAppendAndRewrite) {
  // The damaged index is opened first and the sound one after it, and the
  // other way round: the newest index is kept current first, so in one order
  // the sound index would be written before the cycle is met.
  for (bool cycleFirst : {true, false}) {
    SCOPED_TRACE(cycleFirst);
    std::string first = h.q({"7", dir.path(cycleFirst ? "CYCLE" : "SOUND")}).text;
    std::string second = h.q({"7", dir.path(cycleFirst ? "SOUND" : "CYCLE")}).text;
    ASSERT_GT(std::stoi(first), 0);
    ASSERT_GT(std::stoi(second), 0);
    EXPECT_EQ(h.q({"30", "", "0", "NAME,D"}), both(-950));
    expectUnchanged();
    EXPECT_EQ(h.q({"30", "", "2", "NAME,BB"}), both(-950));
    expectUnchanged();
    ASSERT_EQ(h.q({"8", first}), both(0));
    ASSERT_EQ(h.q({"8", second}), both(0));
  }
}

TEST_F(RefusedWrite, TheSameWritesSucceedOnceTheIndexIsRebuilt) {
  ASSERT_EQ(h.q({"7", dir.path("CYCLE")}), both(1));
  ASSERT_EQ(h.q({"7", dir.path("SOUND")}), both(2));
  ASSERT_EQ(h.q({"30", "", "0", "NAME,D"}), both(-950));
  ASSERT_EQ(h.q({"32", "1"}), both(0));
  EXPECT_EQ(h.q({"30", "", "0", "NAME,D"}), both(0));
  EXPECT_EQ(h.q({"30", "", "2", "NAME,BB"}), both(0));
  EXPECT_EQ(h.q({"34", "1"}), both(0));
  EXPECT_EQ(h.q({"34", "2"}), both(0));
  EXPECT_EQ(h.q({"19"}), both(4));
}

}  // namespace
