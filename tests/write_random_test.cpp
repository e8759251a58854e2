// Random appends, rewrites, deletes, recalls, removals and packs on a table
// with five indexes, against a model of the table. At every checkpoint the
// table file holds the model, command 34 passes on every index, and each index
// holds the same key and record pairs in the same key order as a fresh build
// (command 32) of it; records of equal keys may stand in another order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "model_writes.h"

namespace {

using qbt::Reply;

// NAME C 6, NUM N 5 0, DAY D, ID C 4: header 161, records of 24 bytes.
constexpr int kHeader = 161;
constexpr int kRecord = 24;
const char* kIndexes[][3] = {
    {"NAMES", "NAME", "0"},
    {"NUMS", "NUM", "0"},
    {"DAYS", "DAY", "0"},
    {"MIXED", "UPPER(NAME)+STR(NUM,5)", "0"},
    {"IDS", "ID", "1"},
};
constexpr int kIndexCount = 5;
constexpr int kIdIndex = 4;

struct Row {
  std::string name, num, day, id;
  bool deleted = false;
  // The stored record: flag, then each field at its width.
  std::string bytes() const {
    auto left = [](std::string s, size_t w) { return s.resize(w, ' '), s; };
    auto right = [](const std::string& s, size_t w) { return std::string(w - s.size(), ' ') + s; };
    return std::string(deleted ? "*" : " ") + left(name, 6) + right(num, 5) + left(day, 8) + left(id, 4);
  }
};

uint32_t u32(const std::vector<uint8_t>& f, size_t at) {
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
}

// The entries of an index file in key order, read straight from its nodes.
std::vector<std::pair<std::string, int32_t>> indexEntries(const std::string& path) {
  std::vector<uint8_t> f = qbt::readFile(path);
  std::vector<std::pair<std::string, int32_t>> out;
  if (f.size() < 512) {
    ADD_FAILURE() << path << " has no header";
    return out;
  }
  size_t keyLength = f[12] | f[13] << 8, entrySize = f[18] | f[19] << 8;
  auto visit = [&](auto& self, uint32_t block, int depth) -> void {
    if (depth > 20 || (size_t(block) + 1) * 512 > f.size()) {
      ADD_FAILURE() << path << ": bad block " << block;
      return;
    }
    size_t node = size_t(block) * 512;
    uint32_t keys = u32(f, node);
    bool leaf = u32(f, node + 4) == 0;
    for (uint32_t i = 0; i < keys + (leaf ? 0 : 1); ++i) {
      size_t entry = node + 4 + i * entrySize;
      if (leaf)
        out.push_back({std::string(f.begin() + entry + 8, f.begin() + entry + 8 + keyLength), int32_t(u32(f, entry + 4))});
      else
        self(self, u32(f, entry), depth + 1);
    }
  };
  visit(visit, u32(f, 0), 0);
  return out;
}

// Equal keys form groups; within a group the record order is free.
std::vector<std::pair<std::string, std::vector<int32_t>>> grouped(std::vector<std::pair<std::string, int32_t>> pairs) {
  std::vector<std::pair<std::string, std::vector<int32_t>>> groups;
  for (auto& [key, record] : pairs) {
    if (groups.empty() || groups.back().first != key) groups.push_back({key, {}});
    groups.back().second.push_back(record);
  }
  for (auto& g : groups) std::sort(g.second.begin(), g.second.end());
  return groups;
}

class RandomWrites {
 public:
  RandomWrites(qbt::Harness& h, qbt::TempDir& dir, uint32_t seed) : h_(h), dir_(dir), random_(seed) {}

  void setUp() {
    ASSERT_EQ(h_.q({"33", dir_.path("R"), "4", "NAME,C,6,NUM,N,5,0,DAY,D,ID,C,4", "0"}).text, "1");
    for (int i = 0; i < kIndexCount; ++i)
      ASSERT_EQ(h_.q({"31", dir_.path(kIndexes[i][0]), kIndexes[i][1], kIndexes[i][2], "0"}).text,
                std::to_string(i + 1));
  }

  void step() {
    int32_t count = int32_t(rows_.size());
    int pick = pickIn(0, 99);
    if (pick < 45 || count == 0) return write(0);
    if (pick < 75) return write(pickIn(1, count));
    if (pick < 85) return mark(true, count);
    if (pick < 90) return mark(false, count);
    if (pick < 95) return remove(count);
    pack();
  }

  void checkpoint() {
    std::vector<uint8_t> file = qbt::readTableFile(dir_.path("R.DBF"));
    std::string stored(file.begin() + kHeader, file.end());
    std::string want;
    for (const Row& r : rows_) want += r.bytes();
    ASSERT_EQ(stored, want + "\x1A");

    std::vector<std::vector<std::pair<std::string, int32_t>>> walked;
    for (int i = 0; i < kIndexCount; ++i) {
      ASSERT_EQ(h_.q({"34", std::to_string(i + 1)}), (Reply{"0", "0"})) << kIndexes[i][1];
      walked.push_back(indexEntries(dir_.path(std::string(kIndexes[i][0]) + ".NDX")));
      ASSERT_EQ(walked.back().size(), rows_.size());
    }
    ASSERT_EQ(h_.q({"32", "-1"}), (Reply{"0", "0"}));
    for (int i = 0; i < kIndexCount; ++i) {
      auto rebuilt = indexEntries(dir_.path(std::string(kIndexes[i][0]) + ".NDX"));
      EXPECT_EQ(grouped(walked[size_t(i)]), grouped(rebuilt)) << kIndexes[i][1];
    }
  }

 private:
  int32_t pickIn(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random_); }

  std::string randomName() {
    std::string s;
    for (int n = pickIn(0, 6); n > 0; --n) s += "abAB"[pickIn(0, 3)];
    return s;
  }
  std::string randomDay() {
    if (pickIn(0, 9) == 0) return "";
    char text[9];
    std::snprintf(text, sizeof text, "%04d%02d%02d", pickIn(1890, 2090), pickIn(1, 12), pickIn(1, 28));
    return text;
  }

  // Appends (record 0) or rewrites some fields of a record.
  void write(int32_t record) {
    Row row = record ? rows_[size_t(record - 1)] : Row{};
    qbt::WriteInput input;
    bool all = record == 0 || pickIn(0, 3) == 0;
    if (all || pickIn(0, 1)) input.add("NAME", row.name, randomName());
    if (all || pickIn(0, 1)) input.add("NUM", row.num, std::to_string(pickIn(-999, 9999)));
    if (all || pickIn(0, 2) == 0) input.add("DAY", row.day, randomDay());
    if (all || pickIn(0, 4) == 0) input.add("ID", row.id, "I" + std::to_string(pickIn(0, 300)));
    qbt::writeToModel(h_, rows_, record, row, input);
  }

  // Deletes or recalls a short range, sometimes running past the last record.
  void mark(bool deleting, int32_t count) {
    int32_t first = pickIn(1, count), last = first + pickIn(-1, 4);
    int32_t stop = std::min(last, count);
    for (int32_t r = first; r <= stop; ++r) rows_[size_t(r - 1)].deleted = deleting;
    std::string reply = last > count ? "-5" : "0";
    ASSERT_EQ(h_.q({deleting ? "15" : "16", std::to_string(first), std::to_string(last)}), (Reply{reply, reply}));
  }

  void remove(int32_t count) {
    int32_t first = pickIn(0, count + 1), last = first + pickIn(-1, 3);
    int32_t from = std::max(first, 1), to = std::min(last, count);
    if (to >= from) rows_.erase(rows_.begin() + (from - 1), rows_.begin() + to);
    ASSERT_EQ(h_.q({"17", std::to_string(first), std::to_string(last)}), (Reply{"0", "0"}));
  }

  void pack() {
    std::erase_if(rows_, [](const Row& r) { return r.deleted; });
    ASSERT_EQ(h_.q({"18"}), (Reply{"0", "0"}));
  }

  qbt::Harness& h_;
  qbt::TempDir& dir_;
  std::mt19937 random_;
  std::vector<Row> rows_;
};

class WriteRandom : public ::testing::TestWithParam<uint32_t> {};

TEST_P(WriteRandom, IndexesMatchTheTableAndAFreshBuild) {
  qbt::Harness h;
  qbt::TempDir dir;
  h.start();
  RandomWrites run(h, dir, GetParam());
  ASSERT_NO_FATAL_FAILURE(run.setUp());
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 120; ++i) ASSERT_NO_FATAL_FAILURE(run.step());
    ASSERT_NO_FATAL_FAILURE(run.checkpoint());
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, WriteRandom, ::testing::Values(1u, 2u, 3u));

}  // namespace
