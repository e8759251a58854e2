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
