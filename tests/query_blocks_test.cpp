// The sum and the filtered skip read a table of many blocks (64 KiB each) as
// a record at a time would: the same sums, the same records reached in both
// directions, the same ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf_fixture.h"
#include "harness.h"

using qbt::Reply;

namespace {

constexpr int kRecords = 9000;  // 14-byte records: two blocks and a part

std::string num(int v, int width) {
  std::string s = std::to_string(v);
  return std::string(size_t(width) - s.size(), ' ') + s;
}

int age(int r) { return r * 37 % 100; }
bool deleted(int r) { return r % 11 == 0; }

class QueryBlocks : public ::testing::Test {
 protected:
  qbt::Harness h;
  qbt::TempDir dir;

  void SetUp() override {
    h.start();
    fixture::Table t;
    t.fields = {{"AGE", 'N', 3}, {"AMOUNT", 'N', 10, 2}};
    for (int r = 1; r <= kRecords; ++r) {
      std::string amount = r % 50 == 0 ? std::string(10, ' ') : num(r % 977, 7) + ".25";
      t.records.push_back(std::string(deleted(r) ? "*" : " ") + num(age(r), 3) + amount);
    }
    qbt::writeFile(dir.path("T.DBF"), t.bytes());
    ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
  }

  std::vector<int> passing(bool (*test)(int)) const {
    std::vector<int> r;
    for (int i = 1; i <= kRecords; ++i)
      if (test(i)) r.push_back(i);
    return r;
  }
  int current() { return std::stoi(h.q({"21"}).text); }
};

TEST_F(QueryBlocks, SumCountsEveryRecordDeletedOrBlank) {
  double want = 0;
  for (int r = 1; r <= kRecords; ++r)
    if (r % 50 != 0) want += r % 977 + 0.25;
  char text[64];
  std::snprintf(text, sizeof text, "%G", want);
  ASSERT_EQ(h.q({"10", "4321"}).text, "0");
  EXPECT_EQ(h.q({"22", "AMOUNT"}), (Reply{text, "0"}));
  EXPECT_EQ(current(), 4321) << "the table stays where it was";
  EXPECT_EQ(h.q({"26", "AGE"}).text, std::to_string(age(4321)));
}

TEST_F(QueryBlocks, FilteredSkipsReachTheSameRecordsBothWays) {
  struct Case {
    const char* filter;
    bool (*test)(int);
  } cases[] = {
      {"AGE > 96", [](int r) { return age(r) > 96; }},
      {"RECNO() > 8990 .OR. RECNO() < 4", [](int r) { return r > 8990 || r < 4; }},
      {"DELETED() .AND. AGE < 5", [](int r) { return deleted(r) && age(r) < 5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<int> want = passing(c.test);
    ASSERT_GE(want.size(), 3u);
    ASSERT_EQ(h.q({"35", c.filter}).text, "0");
    std::vector<int> forward{current()};
    while (h.q({"14", "1"}) == Reply{"0", "0"}) forward.push_back(current());
    EXPECT_EQ(forward, want);
    EXPECT_EQ(h.q({"21"}).text, "-1") << "past the end";
    std::vector<int> backward;
    while (h.q({"14", "-1"}) == Reply{"0", "0"}) backward.push_back(current());
    EXPECT_EQ(std::vector<int>(backward.rbegin(), backward.rend()), want);
    // Before the first: status 1 on the first record, which need not pass.
    EXPECT_EQ(current(), 1);
    ASSERT_EQ(h.q({"10", std::to_string(want[1])}).text, "0");
    EXPECT_EQ(h.q({"14", std::to_string(int(want.size()) - 2)}), (Reply{"0", "0"}));
    EXPECT_EQ(current(), want.back());
    EXPECT_EQ(h.q({"14", "-2"}), (Reply{"0", "0"}));
    EXPECT_EQ(current(), want[want.size() - 3]);
  }
}

}  // namespace

namespace {

// Memo texts at blocks 1 to 3 of T.DBT, named by three of many records.
TEST(MemoSearchBlocks, FindsTextsAcrossBlocksOfRecords) {
  qbt::Harness h;
  qbt::TempDir dir;
  h.start();
  const int records = 14000;  // 11-byte records: more than two blocks
  const std::vector<std::pair<int, std::string>> memos = {{5, "alpha"}, {6500, "Hello World"}, {13999, "world again"}};
  fixture::Table t;
  t.fields = {{"NOTE", 'M', 10}};
  std::vector<uint8_t> dbt(512, 0);
  dbt[0] = uint8_t(memos.size() + 1);
  for (int r = 1; r <= records; ++r) {
    std::string note(10, ' ');
    for (size_t m = 0; m < memos.size(); ++m) {
      if (memos[m].first != r) continue;
      note = num(int(m) + 1, 10);
      std::vector<uint8_t> block(512, 0);
      std::copy(memos[m].second.begin(), memos[m].second.end(), block.begin());
      block[memos[m].second.size()] = 0x1A;
      block[memos[m].second.size() + 1] = 0x1A;
      dbt.insert(dbt.end(), block.begin(), block.end());
    }
    t.records.push_back(" " + note);
  }
  t.version = 0x83;
  qbt::writeFile(dir.path("T.DBF"), t.bytes());
  qbt::writeFile(dir.path("T.DBT"), dbt);
  ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
  auto current = [&] { return h.q({"21"}).text; };

  EXPECT_EQ(h.q({"40", "NOTE", "world"}), (Reply{"0", "0"}));
  EXPECT_EQ(current(), "6500");
  EXPECT_EQ(h.q({"24", "NOTE"}).text, "Hello World");
  EXPECT_EQ(h.q({"40", "NOTE", "world"}), (Reply{"0", "0"})) << "the current record is searched first";
  EXPECT_EQ(current(), "6500");
  ASSERT_EQ(h.q({"10", "6501"}).text, "0");
  EXPECT_EQ(h.q({"40", "NOTE", "AGAIN"}), (Reply{"0", "0"}));
  EXPECT_EQ(current(), "13999");
  ASSERT_EQ(h.q({"10", "6"}).text, "0");
  EXPECT_EQ(h.q({"40", "NOTE", "alpha"}), (Reply{"3", "0"}));
  // As a go to past the last record leaves the table: on the last record
  // by number, the buffer blank.
  EXPECT_EQ(current(), std::to_string(records));
  EXPECT_EQ(h.q({"24", "NOTE"}).text, "");
}

}  // namespace
