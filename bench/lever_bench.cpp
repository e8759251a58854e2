// Costs of the engine's inner levers, each measured in process through the
// dispatcher: appends with two indexes as the table grows, an index build,
// exact seeks, a walk in key order, a sum, a filtered scan and a memo search;
// on request (--only built, --only rewrite) appends after a build and
// rewrites of an indexed field.
// Tables are written byte by byte (the data of the side-by-side benchmark:
// splitmix64, seed 1), so a large table costs no appends to make.
//
//   cmake -S . -B build-rel -DQBX_BENCH=ON -DQBX_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-rel -j 6 --target lever_bench
//   build-rel/bench/lever_bench [--records N] [--dir FOLDER] [--only NAME]
//                               [--level full|normal|off] [--warm N] [--window N]
//                               [--sizes 10000,100000,1000000] [--keep 1]
// --keep 1 leaves the files of the last table in place (to compare the bytes
// two builds of the engine leave).
// --level sets gDBDurability before command 1 of each session (full when not
// given); --warm makes that many untimed appends after a build before the
// timed ones, as the side-by-side growth cells do; --window sets how many
// appends after a build are timed (2,000).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "command/command.h"
#include "command/host_services.h"
#include "bench_host.h"
#include "bench_random.h"

namespace {

using SplitMix = SplitMix64;

struct Row {
  std::string name, age, born, amount;
};

Row makeRow(SplitMix& g) {
  Row r;
  int letters = 8 + int(g.below(13));
  for (int i = 0; i < letters; ++i) r.name += char('A' + g.below(26));
  r.age = std::to_string(g.below(100));
  // 1950-01-01 plus a day count up to 2010-12-31, as eight digits.
  int64_t day = int64_t(g.below(22280));
  int y = 1950, m = 1, d = 1;
  static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  while (day > 0) {
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int len = monthDays[m - 1] + (m == 2 && leap);
    if (day >= len - d + 1) {
      day -= len - d + 1;
      d = 1;
      if (++m > 12) m = 1, ++y;
    } else {
      d += int(day);
      day = 0;
    }
  }
  char born[40];
  std::snprintf(born, sizeof born, "%04d%02d%02d", y, m, d);
  r.born = born;
  uint64_t cents = g.below(10000000);
  char amount[48];
  std::snprintf(amount, sizeof amount, "%llu.%02llu", (unsigned long long)(cents / 100), (unsigned long long)(cents % 100));
  r.amount = amount;
  return r;
}

// PEOPLE.DBF: NAME C 20, AGE N 3 0, BORN D, AMOUNT N 10 2 (record 42 bytes).
void writeTable(const std::string& path, int32_t records) {
  struct Field {
    const char* name;
    char type;
    uint8_t length, decimals;
  } fields[] = {{"NAME", 'C', 20, 0}, {"AGE", 'N', 3, 0}, {"BORN", 'D', 8, 0}, {"AMOUNT", 'N', 10, 2}};
  const int recordLength = 1 + 20 + 3 + 8 + 10;
  const int headerLength = 32 * 5 + 1;
  std::vector<uint8_t> header(size_t(headerLength), 0);
  header[0] = 0x03;
  header[1] = 126, header[2] = 1, header[3] = 1;
  for (int i = 0; i < 4; ++i) header[4 + size_t(i)] = uint8_t(uint32_t(records) >> (8 * i));
  header[8] = uint8_t(headerLength), header[9] = uint8_t(headerLength >> 8);
  header[10] = uint8_t(recordLength), header[11] = uint8_t(recordLength >> 8);
  for (int f = 0; f < 4; ++f) {
    uint8_t* d = header.data() + 32 * (f + 1);
    std::memcpy(d, fields[f].name, std::strlen(fields[f].name));
    d[11] = uint8_t(fields[f].type);
    d[16] = fields[f].length;
    d[17] = fields[f].decimals;
  }
  header[size_t(headerLength) - 1] = 0x0D;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
  SplitMix g(1);
  std::string record;
  for (int32_t r = 0; r < records; ++r) {
    Row row = makeRow(g);
    record = " ";
    record += row.name + std::string(20 - row.name.size(), ' ');
    record += std::string(3 - row.age.size(), ' ') + row.age;
    record += row.born;
    record += std::string(10 - row.amount.size(), ' ') + row.amount;
    out.write(record.data(), std::streamsize(record.size()));
  }
  out.put(0x1A);
}

double timed_ = 0;  // seconds of the appends in the window

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct Bench {
  std::string dir;
  std::string only;
  std::string level = "full";
  int32_t warm = 0;
  int32_t window = 2000;  // timed appends after a build
  std::vector<int32_t> sizes{10000, 100000, 1000000};  // tables the appends after a build go into
  bool wants(const char* name) const { return only.empty() || only == name; }
};

std::string tableArg(const Bench& b) { return b.dir + "/PEOPLE"; }

// Command 1 of a session at the bench's durability level.
void startSession(BenchHost& h, const Bench& b) {
  h.writeGlobalText("gDBDurability", b.level.c_str());
  h.q({"1"});
}

// A session on the table with its NAME and AGE indexes built.
void openWithIndexes(BenchHost& h, const Bench& b) {
  startSession(h, b);
  h.q({"3", tableArg(b)});
  h.q({"31", b.dir + "/NAMES", "NAME", "0", "0"});
  h.q({"31", b.dir + "/AGES", "AGE", "0", "0"});
}

// The text of command 30 that appends the row.
std::string appendText(const Row& r) {
  return "NAME," + r.name + "\rAGE," + r.age + "\rBORN," + r.born + "\rAMOUNT," + r.amount;
}

// Appends with a NAME and an AGE index to a table that grows from empty by
// appends alone, as a script fills it: time per append over the 2,000
// appends after 10,000, 100,000 and 1,000,000 records.
void appendGrowth(const Bench& b, int32_t records) {
  writeTable(b.dir + "/PEOPLE.DBF", 0);
  BenchHost h;
  openWithIndexes(h, b);
  SplitMix g(1);
  const int32_t window = 2000;
  int32_t done = 0;
  for (int32_t mark : {10000, 100000, 1000000}) {
    if (mark > records) break;
    for (int32_t step = 0; done < mark + window; ++done, ++step) {
      Row r = makeRow(g);
      std::string in = appendText(r);
      auto t0 = std::chrono::steady_clock::now();
      if (h.q({"30", "", "0", in}) != "0") std::fprintf(stderr, "append failed\n"), std::exit(1);
      if (done >= mark) timed_ += seconds(t0);
    }
    std::printf("append at %8d records, NAME and AGE indexes: %8.2f us per append\n", mark, timed_ * 1e6 / window);
    timed_ = 0;
  }
  h.q({"2"});
}

// Appends with both indexes built over a table of `records` first, as the
// side-by-side benchmark's growth cells make them: a built tree's nodes are
// full, so the first appends split them.
void appendAfterBuild(const Bench& b, int32_t records) {
  writeTable(b.dir + "/PEOPLE.DBF", records);
  BenchHost h;
  openWithIndexes(h, b);
  SplitMix g(99);
  for (int32_t i = 0; i < b.warm; ++i)
    if (h.q({"30", "", "0", appendText(makeRow(g))}) != "0") std::fprintf(stderr, "append failed\n"), std::exit(1);
  const int32_t window = b.window;
  double timed = 0;
  for (int32_t i = 0; i < window; ++i) {
    Row r = makeRow(g);
    std::string in = appendText(r);
    auto t0 = std::chrono::steady_clock::now();
    if (h.q({"30", "", "0", in}) != "0") std::fprintf(stderr, "append failed\n"), std::exit(1);
    timed += seconds(t0);
  }
  std::printf("append after a build over %8d records: %8.2f us per append\n", records, timed * 1e6 / window);
  h.q({"2"});
}

// Rewrites of NAME (command 30 on a record number) in records drawn at
// random, with both indexes built over the table first: the old key goes out
// of the NAME index and the new one in; the AGE index stays as it was.
void rewriteNames(const Bench& b, int32_t records) {
  writeTable(b.dir + "/PEOPLE.DBF", records);
  BenchHost h;
  openWithIndexes(h, b);
  SplitMix pick(6), names(7);
  const int32_t rewrites = 10000;
  std::vector<std::string> inputs;
  std::vector<std::string> numbers;
  for (int32_t i = 0; i < rewrites; ++i) {
    numbers.push_back(std::to_string(1 + pick.below(uint64_t(records))));
    std::string in = "NAME,";
    in += makeRow(names).name;
    inputs.push_back(in);
  }
  auto t0 = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < rewrites; ++i)
    if (h.q({"30", "", numbers[size_t(i)], inputs[size_t(i)]}) != "0") std::fprintf(stderr, "rewrite failed\n"), std::exit(1);
  double s = seconds(t0);
  std::printf("rewrite NAME in %d random records of %d, NAME and AGE indexes: %8.2f us per rewrite\n", rewrites,
              records, s * 1e6 / rewrites);
  h.q({"2"});
}

void run(const Bench& b, int32_t records) {
  if (b.wants("append")) {
    appendGrowth(b, records);
  }
  if (b.only == "rewrite") return rewriteNames(b, records);
  if (b.only == "built") {
    for (int32_t n : b.sizes)
      if (n <= records) appendAfterBuild(b, n);
    return;
  }
  writeTable(b.dir + "/PEOPLE.DBF", records);
  BenchHost h;
  startSession(h, b);
  h.q({"3", tableArg(b)});
  if (b.wants("build") || b.wants("seek") || b.wants("walk")) {
    auto t0 = std::chrono::steady_clock::now();
    std::string reply = h.q({"31", b.dir + "/NAMES", "NAME", "0", "0"});
    double s = seconds(t0);
    std::printf("build NAME index over %d records: %8.3f s (reply %s)\n", records, s, reply.c_str());
  }
  if (b.wants("seek")) {
    SplitMix g(1), pick(3);
    std::vector<std::string> names;
    for (int32_t r = 0; r < records; ++r) names.push_back(makeRow(g).name);
    const int seeks = 100000;
    std::vector<std::string> keys;
    for (int i = 0; i < seeks; ++i) {
      std::string k = names[pick.below(uint64_t(records))];
      k.resize(20, ' ');  // the whole key: an exact match replies 0
      keys.push_back(k);
    }
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& k : keys)
      if (h.q({"13", k}) != "0") std::fprintf(stderr, "seek failed\n"), std::exit(1);
    double s = seconds(t0);
    std::printf("%d exact seeks on NAME: %8.3f s\n", seeks, s);
  }
  if (b.wants("walk")) {
    auto t0 = std::chrono::steady_clock::now();
    h.q({"11"});
    int32_t visited = 0;
    double sum = 0;
    do {
      sum += std::atof(h.q({"26", "AMOUNT"}).c_str());
      ++visited;
    } while (h.q({"14", "1"}) == "0");
    double s = seconds(t0);
    std::printf("walk %d records in NAME order reading AMOUNT: %8.3f s (sum %.2f)\n", visited, s, sum);
  }
  h.q({"9", "-1"});
  h.q({"8", "1"});
  if (b.wants("sum")) {
    for (int i = 0; i < 3; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      std::string reply = h.q({"22", "AMOUNT"});
      double s = seconds(t0);
      std::printf("sum AMOUNT over %d records: %8.3f s (%s)\n", records, s, reply.c_str());
    }
  }
  if (b.wants("filter")) {
    auto t0 = std::chrono::steady_clock::now();
    std::string reply = h.q({"35", "AGE > 98"});
    int32_t passed = reply == "0" ? 1 : 0;
    while (h.q({"14", "1"}) == "0") ++passed;
    double s = seconds(t0);
    std::printf("filtered scan (AGE > 98) over %d records: %8.3f s (%d passed)\n", records, s, passed);
    // A filter most records pass: each skip moves a record or two.
    t0 = std::chrono::steady_clock::now();
    reply = h.q({"35", "AGE > 1"});
    passed = reply == "0" ? 1 : 0;
    while (h.q({"14", "1"}) == "0") ++passed;
    s = seconds(t0);
    std::printf("filtered scan (AGE > 1) over %d records: %8.3f s (%d passed)\n", records, s, passed);
    h.q({"35", " "});
  }
  h.q({"2"});
}

}  // namespace

int main(int argc, char** argv) {
  int32_t records = 1000000;
  Bench b;
  bool keep = false;
  std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--records")) records = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--dir")) base = argv[i + 1];
    else if (!std::strcmp(argv[i], "--only")) b.only = argv[i + 1];
    else if (!std::strcmp(argv[i], "--level")) b.level = argv[i + 1];
    else if (!std::strcmp(argv[i], "--warm")) b.warm = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--window")) b.window = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--keep")) keep = std::strcmp(argv[i + 1], "0") != 0;
    else if (!std::strcmp(argv[i], "--sizes")) {
      b.sizes.clear();
      for (const char* p = argv[i + 1]; *p; ++p) {
        b.sizes.push_back(std::atoi(p));
        while (p[1] && *p != ',') ++p;
      }
    }
  }
  std::string t = base + "/qblever-XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return std::perror("mkdtemp"), 1;
  b.dir = buf.data();
  run(b, records);
  if (keep) std::printf("files kept in %s\n", b.dir.c_str());
  else std::filesystem::remove_all(b.dir);
  return 0;
}
