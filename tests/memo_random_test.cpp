// Random appends, rewrites, deletes, removals, packs and memo writes on a
// table with a memo field and two indexes (one unique), against a model of
// the table. After every step each record's fields and memo text, the
// table's bytes outside the memo field, the sum, a seek and command 34 on
// both indexes are compared with the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "model_writes.h"

namespace {

using qbt::Reply;

// NAME C 6, ID C 4, NOTE M, NUM N 5 0: header 161, records of 26 bytes.
constexpr int kHeader = 161;
constexpr int kRecord = 26;
constexpr int kNoteAt = 11;

struct Row {
  std::string name, id, num, note;
  bool deleted = false;
};

std::string padded(std::string s, size_t w) { return s.resize(w, ' '), s; }

class MemoModel {
 public:
  MemoModel(qbt::Harness& h, qbt::TempDir& dir, uint32_t seed) : h_(h), dir_(dir), random_(seed) {}

  void setUp() {
    ASSERT_EQ(h_.q({"33", dir_.path("M"), "4", "NAME,C,6,ID,C,4,NOTE,M,NUM,N,5,0", "0"}).text, "1");
    ASSERT_EQ(h_.q({"31", dir_.path("NAMES"), "NAME", "0", "0"}).text, "1");
    ASSERT_EQ(h_.q({"31", dir_.path("IDS"), "ID", "1", "0"}).text, "2");
  }

  void step() {
    int32_t count = int32_t(rows_.size());
    int pick = pickIn(0, 99);
    if (pick < 30 || count == 0) return write(0);
    if (pick < 50) return write(pickIn(1, count));
    if (pick < 75) return memo(pickIn(1, count));
    if (pick < 85) return mark(count);
    if (pick < 90) return remove(count);
    if (pick < 96) return pack();
    reopen();
  }

  void check() {
    std::vector<uint8_t> file = qbt::readTableFile(dir_.path("M.DBF"));
    ASSERT_EQ(file.size(), size_t(kHeader) + rows_.size() * kRecord + 1);
    ASSERT_EQ(file.back(), 0x1A);
    for (size_t r = 0; r < rows_.size(); ++r) {
      const Row& row = rows_[r];
      std::string stored(file.begin() + kHeader + long(r) * kRecord, file.begin() + kHeader + long(r + 1) * kRecord);
      std::string want = std::string(row.deleted ? "*" : " ") + padded(row.name, 6) + padded(row.id, 4);
      ASSERT_EQ(stored.substr(0, kNoteAt), want) << "record " << r + 1;
      std::string num = stored.substr(kNoteAt + 10);
      ASSERT_EQ(num, std::string(5 - row.num.size(), ' ') + row.num) << "record " << r + 1;
      ASSERT_EQ(h_.q({"10", std::to_string(r + 1)}), (Reply{"0", "0"}));
      ASSERT_EQ(h_.q({"24", "NOTE"}), (Reply{row.note, "0"})) << "record " << r + 1;
    }
    for (const char* ix : {"1", "2"}) ASSERT_EQ(h_.q({"34", ix}), (Reply{"0", "0"})) << "index " << ix;
    if (!rows_.empty()) {
      long sum = 0;
      for (const Row& row : rows_) sum += std::stol(row.num);
      char total[64];
      std::snprintf(total, sizeof total, "%G", double(sum));
      ASSERT_EQ(h_.q({"22", "NUM"}), (Reply{total, "0"}));
      // The unique index finds each ID on its record.
      const Row& row = rows_[size_t(pickIn(0, int32_t(rows_.size()) - 1))];
      ASSERT_EQ(h_.q({"9", "2"}).flag, "1");
      ASSERT_EQ(h_.q({"13", padded(row.id, 4)}).text, "0") << row.id;
      ASSERT_EQ(h_.q({"26", "ID"}).text, row.id);
      ASSERT_EQ(h_.q({"9", "1"}).flag, "0");
      ASSERT_NO_FATAL_FAILURE(filteredSkips());
    }
  }

  // Under a filter on NUM, skips of 2 and -1 from the first record that
  // passes reach the records the model picks, in the order of the IDs.
  void filteredSkips() {
    std::vector<int32_t> passing;
    for (size_t r = 0; r < rows_.size(); ++r)
      if (std::stol(rows_[r].num) > 4000) passing.push_back(int32_t(r + 1));
    std::sort(passing.begin(), passing.end(),
              [&](int32_t a, int32_t b) { return padded(rows_[size_t(a - 1)].id, 4) < padded(rows_[size_t(b - 1)].id, 4); });
    ASSERT_EQ(h_.q({"9", "2"}).flag, "1");
    ASSERT_EQ(h_.q({"35", "NUM > 4000"}).text, passing.empty() ? "3" : "0");
    if (!passing.empty()) {
      ASSERT_EQ(h_.q({"21"}).text, std::to_string(passing[0]));
      size_t at = std::min<size_t>(2, passing.size());
      if (at < passing.size()) {
        ASSERT_EQ(h_.q({"14", "2"}).text, "0");
        ASSERT_EQ(h_.q({"21"}).text, std::to_string(passing[at]));
        ASSERT_EQ(h_.q({"14", "-1"}).text, "0");
        ASSERT_EQ(h_.q({"21"}).text, std::to_string(passing[at - 1]));
      } else {
        ASSERT_EQ(h_.q({"14", "2"}).text, "3");
      }
    }
    ASSERT_EQ(h_.q({"35", " "}).text, "0");
    ASSERT_EQ(h_.q({"9", "1"}).flag, "0");
  }

 private:
  int32_t pickIn(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random_); }

  std::string randomText() {
    static const int32_t kLengths[] = {0, 1, 10, 510, 511, 512, 513, 600, 1023, 1024, 1100, 3000};
    int32_t length = pickIn(0, 3) == 0 ? kLengths[pickIn(0, 11)] : pickIn(1, 1500);
    std::string s;
    char c = char('a' + pickIn(0, 25));
    for (int32_t i = 0; i < length; ++i) s += char(c + i % 7 > 'z' ? 'A' + i % 7 : c + i % 7);
    return s;
  }

  void write(int32_t record) {
    Row row = record ? rows_[size_t(record - 1)] : Row{};
    qbt::WriteInput input;
    bool all = record == 0 || pickIn(0, 3) == 0;
    if (all || pickIn(0, 1)) input.add("NAME", row.name, std::string(size_t(pickIn(1, 6)), "abAB"[pickIn(0, 3)]));
    if (all || pickIn(0, 1)) input.add("NUM", row.num, std::to_string(pickIn(-999, 9999)));
    if (all || pickIn(0, 2) == 0) input.add("ID", row.id, "I" + std::to_string(pickIn(0, 60)));
    qbt::writeToModel(h_, rows_, record, row, input);
  }

  void memo(int32_t record) {
    std::string text = randomText();
    ASSERT_EQ(h_.q({"10", std::to_string(record)}), (Reply{"0", "0"}));
    std::string written = text.empty() ? " " : text;
    std::string n = std::to_string(written.size());
    ASSERT_EQ(h_.q({"25", "NOTE", text}), (Reply{n, n}));
    rows_[size_t(record - 1)].note = written;
  }

  void mark(int32_t count) {
    bool deleting = pickIn(0, 2) != 0;
    int32_t first = pickIn(1, count), last = std::min(count, first + pickIn(0, 3));
    for (int32_t r = first; r <= last; ++r) rows_[size_t(r - 1)].deleted = deleting;
    ASSERT_EQ(h_.q({deleting ? "15" : "16", std::to_string(first), std::to_string(last)}), (Reply{"0", "0"}));
  }

  void remove(int32_t count) {
    int32_t first = pickIn(1, count), last = first + pickIn(0, 2);
    rows_.erase(rows_.begin() + (first - 1), rows_.begin() + std::min(last, count));
    ASSERT_EQ(h_.q({"17", std::to_string(first), std::to_string(last)}), (Reply{"0", "0"}));
  }

  void pack() {
    std::erase_if(rows_, [](const Row& r) { return r.deleted; });
    ASSERT_EQ(h_.q({"18"}), (Reply{"0", "0"}));
  }

  // Everything closed (command 6) and opened again: what the engine keeps
  // per handle must not outlive the files it was kept for.
  void reopen() {
    ASSERT_EQ(h_.q({"6"}), (Reply{"0", "0"}));
    ASSERT_EQ(h_.q({"3", dir_.path("M")}).text, "1");
    ASSERT_EQ(h_.q({"7", dir_.path("NAMES")}).text, "1");
    ASSERT_EQ(h_.q({"7", dir_.path("IDS")}).text, "2");
  }

  qbt::Harness& h_;
  qbt::TempDir& dir_;
  std::mt19937 random_;
  std::vector<Row> rows_;
};

class MemoRandom : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MemoRandom, RecordsMemosAndIndexesFollowTheModel) {
  qbt::Harness h;
  qbt::TempDir dir;
  // Every other seed flushes once per command instead of at every write.
  if (GetParam() % 2) h.setString("gDBDurability", "normal");
  h.start();
  MemoModel run(h, dir, GetParam());
  ASSERT_NO_FATAL_FAILURE(run.setUp());
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(run.step());
    ASSERT_NO_FATAL_FAILURE(run.check());
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, MemoRandom, ::testing::Range(1u, 9u));

}  // namespace
