// What the files look like when the process dies between two writes, and the
// order and number of the writes themselves. The file layer's calls are
// wrapped: a child process runs commands and dies at its k-th write, for
// every k; the parent then opens the files in its own engine state and
// checks them, writes more, and checks again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fault_files.h"
#include "harness.h"
#include "index/index.h"
#include "index/node_cache.h"
#include "table/file_io.h"

namespace {

using qbt::Reply;

// ---- dying at a write --------------------------------------------------------

// Dies before the k-th write, by a signal or an exit, as a killed host would.
void dieAtWrite(qbt::FaultFiles& files, int64_t k) {
  files.before = [k](qbt::Call call, int64_t n) {
    if (call != qbt::Call::kWrite || n != k) return;
    if (n % 2) raise(SIGKILL);
    _exit(9);
  };
}

// ---- the table and its model -----------------------------------------------

// NAME C 60 gives 7 keys per node, so a few dozen records split leaves and
// the root many times; NUM is a numeric key.
const char* kFields = "NAME,C,60,NUM,N,6,0";

struct Row {
  std::string name, num;
  bool deleted = false;
  auto operator<=>(const Row&) const = default;
};
using Rows = std::vector<Row>;

std::string show(const Rows& rows) {
  std::string s;
  for (const Row& r : rows) s += (r.deleted ? "*" : "") + r.name + "/" + r.num + " ";
  return s;
}

// A name that lands anywhere in key order.
std::string nameFor(uint32_t seed) {
  seed = seed * 2654435761u + 12345u;
  std::string s;
  for (int i = 0; i < 6; ++i, seed /= 7) s += char('A' + seed % 7);
  return s + "-" + std::to_string(seed % 100000);
}

struct Op {
  enum Kind { kAppend, kRewrite, kDelete, kPack, kRemove, kRebuild, kRun } kind;
  int32_t a, b;  // record, or first and last
  Row row;
  Rows run = {};  // the records of a run of appends (51)
};
Op appendOp(Row row) { return {Op::kAppend, 0, 0, std::move(row)}; }
Op rewriteOp(int32_t r, Row row) { return {Op::kRewrite, r, 0, std::move(row)}; }
Op rangeOp(Op::Kind kind, int32_t a = 0, int32_t b = 0) { return {kind, a, b, {}}; }
Op runOp(Rows rows) { return {Op::kRun, 0, 0, {}, std::move(rows)}; }

// What a command replies when it succeeds: a run counts its records.
std::string doneReply(const Op& op) { return op.kind == Op::kRun ? std::to_string(op.run.size()) : "0"; }

std::vector<std::string> commandOf(const Op& op) {
  switch (op.kind) {
    case Op::kAppend:
    case Op::kRewrite:
      return {"30", "", std::to_string(op.kind == Op::kAppend ? 0 : op.a),
              "NAME," + op.row.name + "\rNUM," + op.row.num};
    case Op::kDelete: return {"15", std::to_string(op.a), std::to_string(op.b)};
    case Op::kPack: return {"18"};
    case Op::kRemove: return {"17", std::to_string(op.a), std::to_string(op.b)};
    case Op::kRebuild: return {"32", "-1"};
    case Op::kRun: {
      std::string text;
      for (const Row& r : op.run) text += "NAME," + r.name + "\rNUM," + r.num + "\r\r";
      return {"51", text};
    }
  }
  return {};
}

void applyOp(Rows& rows, const Op& op) {
  switch (op.kind) {
    case Op::kAppend: rows.push_back(op.row); break;
    case Op::kRewrite: rows[size_t(op.a - 1)] = {op.row.name, op.row.num, rows[size_t(op.a - 1)].deleted}; break;
    case Op::kDelete:
      for (int32_t r = op.a; r <= op.b; ++r) rows[size_t(r - 1)].deleted = true;
      break;
    case Op::kPack: std::erase_if(rows, [](const Row& r) { return r.deleted; }); break;
    case Op::kRemove: rows.erase(rows.begin() + (op.a - 1), rows.begin() + op.b); break;
    case Op::kRebuild: break;
    case Op::kRun: rows.insert(rows.end(), op.run.begin(), op.run.end()); break;
  }
}

// Every record through the engine: go to it and read it whole.
Rows readTable(qbt::Harness& h) {
  Rows rows;
  int count = std::stoi(h.q({"19"}).text);
  for (int r = 1; r <= count; ++r) {
    EXPECT_EQ(h.q({"10", std::to_string(r)}).text, "0");
    std::string text = h.q({"28", "C"}).text;
    std::vector<std::string> lines;
    for (size_t at = 0, cr; (cr = text.find('\r', at)) != std::string::npos; at = cr + 1)
      lines.push_back(text.substr(at, cr - at));
    if (lines.size() != 4) {
      ADD_FAILURE() << "record " << r << ": " << text;
      return rows;
    }
    rows.push_back({lines[2].substr(7), lines[3].substr(6), lines[1] == "Y"});
  }
  return rows;
}

Reply openAll(qbt::Harness& h, const qbt::TempDir& dir) {
  Reply r = h.q({"3", dir.path("T")});
  if (r.text != "1") return r;
  if ((r = h.q({"7", dir.path("NAMES")})).text != "1") return r;
  return h.q({"7", dir.path("NUMS")});
}

// ---- one crash scenario -----------------------------------------------------

int failureCount() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

struct Tally {
  int killPoints = 0;
  std::vector<int64_t> failing;  // kill points whose files did not hold
  int rebuilt[2] = {0, 0};  // index needed command 32 after the crash
  std::set<std::string> checkCodes;
};

class Crash {
 public:
  Crash(qbt::TempDir& dir, Rows base, std::vector<Op> ops) : dir_(dir), base_(std::move(base)), ops_(std::move(ops)) {}

  // Prepares the files once; each kill point starts again from these bytes.
  void prepare(const std::vector<int>& deleted = {}) {
    qbt::Harness h;
    h.start();
    ASSERT_EQ(h.q({"33", dir_.path("T"), "2", kFields, "0"}).text, "1");
    for (const Row& row : base_) ASSERT_EQ(h.q(commandOf(appendOp(row))).text, "0");
    for (int r : deleted) {
      ASSERT_EQ(h.q({"15", std::to_string(r), std::to_string(r)}).text, "0");
      base_[size_t(r - 1)].deleted = true;
    }
    ASSERT_EQ(h.q({"31", dir_.path("NAMES"), "NAME", "0", "0"}).text, "1");
    ASSERT_EQ(h.q({"31", dir_.path("NUMS"), "NUM", "0", "0"}).text, "2");
    ASSERT_EQ(h.q({"2"}).text, "0");
    for (const char* f : kFiles) pristine_.push_back(qbt::readFile(dir_.path(f)));
  }

  // Kills at write 1, 2, ... until a child gets through all its commands.
  // A few failing kill points are shown in full; the rest only by number.
  // A cap on the sort's memory in the child, so that its builds write sort
  // files (0: none).
  void limitSort(int32_t bytes) { sortLimit_ = bytes; }

  Tally run(const char* level) {
    level_ = level;
    Tally tally;
    for (int64_t k = 1;; ++k) {
      SCOPED_TRACE("kill at write " + std::to_string(k));
      for (size_t f = 0; f < pristine_.size(); ++f) qbt::writeFile(dir_.path(kFiles[f]), pristine_[f]);
      int acked = 0;
      bool killed = false;
      int failures = failureCount();
      runChild(k, &acked, &killed);
      if (failureCount() > failures) return tally;
      if (!killed) break;
      ++tally.killPoints;
      check(acked, tally);
      if (failureCount() > failures) tally.failing.push_back(k);
      if (tally.failing.size() >= 3) return tally;
    }
    return tally;
  }

 private:
  static constexpr const char* kFiles[] = {"T.DBF", "NAMES.NDX", "NUMS.NDX"};

  void runChild(int64_t k, int* acked, bool* killed) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      qbt::Harness h;
      h.setString("gDBDurability", level_);
      h.q({"1"});
      if (openAll(h, dir_).text != "2") _exit(3);
      qbx::setSortBufferLimit(sortLimit_);
      qbt::FaultFiles files;
      dieAtWrite(files, k);
      for (size_t i = 0; i < ops_.size(); ++i) {
        if (h.q(commandOf(ops_[i])).text != doneReply(ops_[i])) _exit(4);
        char done = 1;
        if (write(fds[1], &done, 1) != 1) _exit(5);
      }
      _exit(0);
    }
    close(fds[1]);
    char done;
    while (read(fds[0], &done, 1) == 1) ++*acked;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    *killed = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 9);
    ASSERT_TRUE(*killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "child ended with status " << status << " after " << *acked << " commands";
  }

  // The table as the acknowledged commands left it, allowing for the one in
  // flight to have happened in part.
  void expectTable(const Rows& actual, int acked) {
    Rows before = base_;
    for (int i = 0; i < acked; ++i) applyOp(before, ops_[size_t(i)]);
    if (actual == before) return;
    if (size_t(acked) >= ops_.size()) {
      ADD_FAILURE() << "after all commands\n got  " << show(actual) << "\n want " << show(before);
      return;
    }
    const Op& op = ops_[size_t(acked)];
    Rows after = before;
    applyOp(after, op);
    if (actual == after) return;
    bool ok = false;
    // A run goes in record by record: a first part of it may be in.
    if (op.kind == Op::kRun && actual.size() >= before.size() && actual.size() <= after.size())
      ok = std::equal(actual.begin(), actual.end(), after.begin());
    // A pack or removal replaces the table file in one rename: nothing
    // between before and after.
    if (op.kind == Op::kDelete && actual.size() == before.size()) {
      ok = true;
      for (size_t r = 0; r < actual.size(); ++r)
        ok = ok && (actual[r] == before[r] || actual[r] == after[r]);
    }
    EXPECT_TRUE(ok) << "killed in command " << acked << "\n got    " << show(actual) << "\n before "
                    << show(before) << "\n after  " << show(after);
  }

  void check(int acked, Tally& tally) {
    qbt::Harness h;
    h.start();
    ASSERT_EQ(openAll(h, dir_), (Reply{"2", "2"})) << "after " << acked << " commands";
    // Opening the indexes removed what a build cut off had left.
    for (const std::string& f : dir_.files()) EXPECT_EQ(f.find(".TMP"), std::string::npos) << f << " left behind";
    Rows rows = readTable(h);
    expectTable(rows, acked);

    for (int ix = 0; ix < 2; ++ix) {
      std::string number = std::to_string(ix + 1);
      Reply verdict = h.q({"34", number});
      if (verdict.text == "0") continue;
      tally.checkCodes.insert(verdict.text);
      ++tally.rebuilt[ix];
      ASSERT_EQ(h.q({"32", number}), (Reply{"0", "0"}));
      ASSERT_EQ(h.q({"34", number}), (Reply{"0", "0"}));
    }

    // An index that passed the check must stay sound under further writes:
    // a stale header shows only when the next split reuses a block.
    uint32_t seed = uint32_t(rows.size()) * 31u + uint32_t(acked);
    for (int i = 0; i < 14; ++i) {
      Op op = appendOp({nameFor(seed + i), std::to_string(i * 37 % 500), false});
      if (i % 3 == 2 && !rows.empty())
        op = rewriteOp(int32_t((seed + i) % rows.size()) + 1, {nameFor(seed * 7 + i), std::to_string(i), false});
      ASSERT_EQ(h.q(commandOf(op)), (Reply{"0", "0"})) << "write " << i << " after the crash";
      applyOp(rows, op);
    }
    EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"})) << "names index after more writes";
    EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"})) << "numbers index after more writes";
    EXPECT_EQ(readTable(h), rows);
  }

  qbt::TempDir& dir_;
  Rows base_;
  std::vector<Op> ops_;
  std::vector<std::vector<uint8_t>> pristine_;
  const char* level_ = "full";
  int32_t sortLimit_ = 0;
};

// The levels differ in flushes, which a killed process does not need, and at
// normal in the mark that lets an index trail the table: a killed session
// leaves each index it changed to be rebuilt.
constexpr const char* kLevels[] = {"full", "normal", "off"};

Rows baseRows(int count, uint32_t seed) {
  Rows rows;
  for (int i = 0; i < count; ++i) rows.push_back({nameFor(seed + i), std::to_string(i * 13 % 1000), false});
  return rows;
}

void report(std::string scenario, const char* level, const Tally& t) {
  scenario += std::string(", ") + level;
  std::string codes;
  for (const std::string& c : t.checkCodes) codes += " " + c;
  std::string failing;
  for (int64_t k : t.failing) failing += " " + std::to_string(k);
  std::printf("[ crash    ] %s: %d kill points; rebuilt names %d, numbers %d; check replies before rebuild:%s%s%s\n",
              scenario.c_str(), t.killPoints, t.rebuilt[0], t.rebuilt[1], codes.empty() ? " none" : codes.c_str(),
              failing.empty() ? "" : "; failing kill points:", failing.c_str());
}

// One scenario: the table it starts from, the commands a child runs and is
// killed in, and how many kill points it must reach at each level.
struct Scenario {
  const char* name;
  int rows;
  uint32_t seed;
  std::vector<int> deleted;  // records marked deleted before the child runs
  std::vector<Op> (*ops)();
  // At full; at normal and off an index's changes wait in memory, so a
  // command makes fewer writes there.
  int leastKillPoints, leastTrailingKillPoints;
  int32_t sortLimit = 0;  // see Crash::limitSort
};

std::vector<Op> appendsAndRewrites() {
  std::vector<Op> ops;
  for (int i = 0; i < 45; ++i) {
    Row row{nameFor(1000 + i), std::to_string(i * 7 % 300), false};
    if (i % 3 == 2) {
      if (i % 9 == 2) row.name = nameFor(1000 + i - 1);  // key of another record: duplicates
      if (i % 9 == 5) row.num = "7";
      ops.push_back(rewriteOp(int32_t(i % 11) + 1, row));
    } else {
      ops.push_back(appendOp(row));
    }
  }
  return ops;
}

std::vector<Op> runsOfAppends() {
  std::vector<Op> ops;
  for (int i = 0; i < 3; ++i) {
    Rows run;
    for (int k = 0; k < 12; ++k) run.push_back({nameFor(2000 + i * 12 + k), std::to_string((i * 12 + k) * 11 % 400), false});
    if (i == 1) run[5].name = run[2].name;  // a key twice in one run, in an index that allows it
    ops.push_back(runOp(run));
    ops.push_back(appendOp({nameFor(3000 + i), "5", false}));
  }
  return ops;
}

std::vector<Op> rebuildThenAppend() {
  std::vector<Op> ops = {rangeOp(Op::kRebuild)};
  for (int i = 0; i < 3; ++i) ops.push_back(appendOp({nameFor(500 + i), "1", false}));
  return ops;
}

std::vector<Op> packAndRemove() {
  std::vector<Op> ops = {rangeOp(Op::kPack), rangeOp(Op::kRemove, 3, 6)};
  for (int i = 0; i < 3; ++i) ops.push_back(appendOp({nameFor(900 + i), "2", false}));
  ops.push_back(rangeOp(Op::kDelete, 1, 4));
  ops.push_back(rangeOp(Op::kPack));
  return ops;
}

// The first slot past the packed records holds a deleted record (28), so a
// kill that marks that slot shows whether a deletion can come undone.
const Scenario kScenarios[] = {
    {"AppendsAndRewrites", 12, 1, {}, appendsAndRewrites, 100, 40},
    {"Rebuild", 50, 7, {}, rebuildThenAppend, 20, 10},
    {"RunsOfAppends", 12, 5, {}, runsOfAppends, 60, 6},
    // Runs of 5 items merged two at a time: a rebuild writes several sort files.
    {"RebuildInPasses", 50, 7, {}, rebuildThenAppend, 40, 40, 400},
    {"PackAndRemove", 40, 3, {2, 5, 28, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}, packAndRemove, 40, 30},
    {"PackAndRemoveInPasses", 40, 3, {2, 5, 28, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}, packAndRemove, 80, 80, 400},
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

class CrashSafety : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrashSafety, EveryKillPointLeavesBeforeOrAfter) {
  const Scenario& s = GetParam();
  qbt::TempDir dir;
  Crash crash(dir, baseRows(s.rows, s.seed), s.ops());
  crash.prepare(s.deleted);
  crash.limitSort(s.sortLimit);
  for (const char* level : kLevels) {
    SCOPED_TRACE(level);
    Tally tally = crash.run(level);
    report(s.name, level, tally);
    EXPECT_GT(tally.killPoints, std::string(level) == "full" ? s.leastKillPoints : s.leastTrailingKillPoints);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashSafety, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// ---- indexes trailing the table at normal ------------------------------------

// keysPerNode as block 0 of an index file holds it; 0 opens only to be rebuilt.
int keysPerNodeOnDisk(const std::string& path) {
  std::vector<uint8_t> bytes = qbt::readFile(path);
  return bytes.size() < 16 ? -1 : bytes[14] | bytes[15] << 8;
}

// The table as a closed table's file holds it: the count of its records in
// the header, the end mark after the last, nothing after it.
void expectClosedTable(const std::string& path, size_t records) {
  std::vector<uint8_t> bytes = qbt::readFile(path);
  const size_t header = 32 * 3 + 1, record = 1 + 60 + 6;
  ASSERT_EQ(bytes.size(), header + records * record + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
  EXPECT_EQ(size_t(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24), records);
}

size_t countOnDisk(const std::string& path) {
  std::vector<uint8_t> bytes = qbt::readFile(path);
  return bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24;
}

// A session at normal or off that closes leaves its table and indexes as a
// close at full would: the table's bytes exact, the indexes opening and
// checking sound. One that is killed leaves the header's count behind its
// appends, every acknowledged record in the file, and every index it changed
// marked however its writes ended: the next open counts the records in, each
// index awaits a rebuild, and 32 makes it whole from the table. A node cache
// of 16 nodes makes the changed nodes go to the file part way (and the
// numeric index's in its byte order) before the close writes the rest.
TEST(TrailingIndexes, ACloseCleansThemAndAKillLeavesThemToBeRebuilt) {
  for (const char* level : {"normal", "off"})
    for (int32_t cacheNodes : {0, 16})
      for (bool kill : {false, true}) {
        SCOPED_TRACE(std::string(level) + (kill ? ", killed" : ", closed") +
                     (cacheNodes ? ", small cache" : ""));
        qbt::TempDir dir;
        Crash crash(dir, baseRows(30, 11), {});
        crash.prepare();
        Rows rows = baseRows(30, 11);
        std::vector<Op> ops;
        const int writes = cacheNodes ? 300 : 40;
        for (int i = 0; i < writes; ++i)
          ops.push_back(i % 4 == 3 ? rewriteOp(i / 2 + 1, {nameFor(700 + i), std::to_string(i), false})
                                   : appendOp({nameFor(300 + i), std::to_string(i * 11 % 400), false}));
        for (const Op& op : ops) applyOp(rows, op);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          qbx::ndx::setNodeCacheLimit(cacheNodes);
          qbt::Harness h;
          h.setString("gDBDurability", level);
          h.q({"1"});
          if (openAll(h, dir).text != "2") _exit(3);
          for (const Op& op : ops)
            if (h.q(commandOf(op)).text != "0") _exit(4);
          if (kill) raise(SIGKILL);
          _exit(h.q({"2"}).text == "0" ? 0 : 5);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (kill)
          ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        else
          ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (const char* f : {"NAMES.NDX", "NUMS.NDX"}) {
          if (kill)
            EXPECT_EQ(keysPerNodeOnDisk(dir.path(f)), 0) << f;
          else
            EXPECT_GT(keysPerNodeOnDisk(dir.path(f)), 0) << f;
        }
        if (kill)
          EXPECT_EQ(countOnDisk(dir.path("T.DBF")), 30u);
        else
          expectClosedTable(dir.path("T.DBF"), rows.size());

        qbt::Harness h;
        h.start();
        ASSERT_EQ(openAll(h, dir), (Reply{"2", "2"}));
        EXPECT_EQ(readTable(h), rows);
        for (const char* ix : {"1", "2"}) {
          if (kill) {
            EXPECT_EQ(h.q({"34", ix}), (Reply{"-8", "-8"})) << ix;
            h.q({"9", ix});
            EXPECT_EQ(h.q({"11"}), (Reply{"-950", "-950"})) << ix;
            EXPECT_EQ(h.q({"32", ix}), (Reply{"0", "0"})) << ix;
          }
          EXPECT_EQ(h.q({"34", ix}), (Reply{"0", "0"})) << ix;
        }
        // Every record is found under its name.
        h.q({"9", "1"});
        for (size_t r = 0; r < rows.size(); ++r) {
          std::string key = rows[r].name + std::string(60 - rows[r].name.size(), ' ');
          ASSERT_EQ(h.q({"13", key}).text, "0") << rows[r].name;
          EXPECT_EQ(h.q({"21"}).text, std::to_string(r + 1)) << rows[r].name;
        }
        ASSERT_EQ(h.q({"2"}), (Reply{"0", "0"}));
        expectClosedTable(dir.path("T.DBF"), rows.size());
      }
}

// A changed node that cannot be written when the cache lets it go is lost
// to the file: its index is marked to be rebuilt, in memory and in block 0,
// and never reads the stale tree as sound. Each of the first writes of a few
// appends fails in turn, with a cache of 8 nodes so that appends evict.
TEST(TrailingIndexes, ANodeTheCacheCannotWriteBackLeavesItsIndexToBeRebuilt) {
  struct Reset {
    ~Reset() { qbx::ndx::setNodeCacheLimit(0); }
  } reset;
  qbx::ndx::setNodeCacheLimit(8);
  int marked = 0;
  for (int64_t k = 1; k <= 12; ++k) {
    SCOPED_TRACE("failing write " + std::to_string(k));
    qbt::TempDir dir;
    Rows rows;
    {
      qbt::Harness h;
      h.setString("gDBDurability", "off");
      h.start();
      ASSERT_EQ(h.q({"33", dir.path("T"), "2", kFields, "0"}).text, "1");
      ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "0", "0"}).text, "1");
      for (int i = 0; i < 80; ++i) {
        Row row{nameFor(uint32_t(i)), std::to_string(i), false};
        ASSERT_EQ(h.q(commandOf(appendOp(row))).text, "0");
        rows.push_back(row);
      }
      qbt::FaultFiles files;
      files.fail(qbt::Call::kWrite, k);
      for (int i = 0; i < 6; ++i) {
        Row row{nameFor(uint32_t(500 + i)), std::to_string(i), false};
        if (h.q(commandOf(appendOp(row))).text == "0") rows.push_back(row);
      }
      h.q({"2"});
    }
    qbt::Harness h;
    h.start();
    ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
    ASSERT_EQ(h.q({"7", dir.path("NAMES")}).text, "1");
    EXPECT_EQ(readTable(h), rows);
    if (h.q({"34", "1"}).text != "0") {
      ++marked;
      EXPECT_EQ(h.q({"11"}), (Reply{"-950", "-950"}));
      ASSERT_EQ(h.q({"32", "1"}), (Reply{"0", "0"}));
    }
    EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  }
  EXPECT_GT(marked, 0);
}

// ---- the writes themselves ---------------------------------------------------

// A write as (file, bytes); files are the wrapper's numbers for them.
using Writes = std::vector<std::pair<int, int64_t>>;

class WriteFaults : public ::testing::Test {
 protected:
  qbt::Harness h;
  qbt::TempDir dir;

  void SetUp() override {
    h.start();
    ASSERT_EQ(h.q({"33", dir.path("T"), "2", kFields, "0"}).text, "1");
    for (const Row& row : baseRows(20, 5)) ASSERT_EQ(h.q(commandOf(appendOp(row))).text, "0");
    ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "0", "0"}).text, "1");
    ASSERT_EQ(h.q({"31", dir.path("NUMS"), "NUM", "0", "0"}).text, "2");
  }
  // The writes of one command.
  Writes writesOf(const std::vector<std::string>& command, Reply want) {
    qbt::FaultFiles files;
    files.record(dir.dir());
    EXPECT_EQ(h.q(command), want);
    Writes writes;
    for (const qbt::FileEvent& e : files.events())
      if (e.kind == qbt::FileEvent::kWrite) writes.push_back({e.file, int64_t(e.bytes.size())});
    return writes;
  }
  std::set<int> handles(const Writes& writes, size_t from) {
    std::set<int> s;
    for (size_t i = from; i < writes.size(); ++i) s.insert(writes[i].first);
    return s;
  }
};

TEST_F(WriteFaults, AppendWritesRecordWithEndMarkAndCountBeforeTheIndexesNewestFirst) {
  // A new number alone touches the number index only: that tells its handle.
  auto probe = writesOf({"30", "", "1", "NUM,777"}, {"0", "0"});
  ASSERT_EQ(handles(probe, 1).size(), 1u);
  int numbers = *handles(probe, 1).begin();

  auto writes = writesOf({"30", "", "0", "NAME,Zed\rNUM,5"}, {"0", "0"});
  ASSERT_GE(writes.size(), 4u);
  int table = writes[0].first;
  EXPECT_EQ(writes[0].second, 68);  // the record and its end mark
  EXPECT_EQ(writes[1], std::make_pair(table, int64_t(4)));
  std::set<int> rest = handles(writes, 2);
  EXPECT_EQ(rest.size(), 2u);
  EXPECT_FALSE(rest.count(table));
  for (size_t i = 2; i < writes.size(); ++i) EXPECT_EQ(writes[i].second, 512);
  // The number index was opened last, so it is kept current first.
  EXPECT_EQ(writes[2].first, numbers);
  EXPECT_NE(writes.back().first, numbers);
}

TEST_F(WriteFaults, RewriteTouchesOnlyWhatChanged) {
  ASSERT_EQ(h.q({"10", "4"}).text, "0");
  std::string text = h.q({"28", "C"}).text;
  std::string name = text.substr(text.find("NAME,C,") + 7);
  name = name.substr(0, name.find('\r'));

  EXPECT_TRUE(writesOf({"30", "", "4", "NAME," + name}, {"0", "0"}).empty());
  EXPECT_TRUE(writesOf({"30", "", "4", ""}, {"0", "0"}).empty());

  auto numOnly = writesOf({"30", "", "4", "NUM,999"}, {"0", "0"});
  auto nameOnly = writesOf({"30", "", "4", "NAME,Other"}, {"0", "0"});
  ASSERT_GE(numOnly.size(), 2u);
  ASSERT_GE(nameOnly.size(), 2u);
  EXPECT_EQ(numOnly[0].second, 67);
  EXPECT_EQ(nameOnly[0].second, 67);
  std::set<int> numIndex = handles(numOnly, 1), nameIndex = handles(nameOnly, 1);
  EXPECT_EQ(numIndex.size(), 1u);
  EXPECT_EQ(nameIndex.size(), 1u);
  EXPECT_NE(numIndex, nameIndex);
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
}

TEST_F(WriteFaults, FailedAppendLeavesTheTableAsItWas) {
  std::vector<uint8_t> before = qbt::readTableFile(dir.path("T.DBF"));
  for (int64_t failing : {1, 2}) {  // record with its end mark, count
    SCOPED_TRACE(failing);
    {
      qbt::FaultFiles files;
      files.fail(qbt::Call::kWrite, failing);
      EXPECT_EQ(h.q({"30", "", "0", "NAME,Lost\rNUM,1"}), (Reply{"-160", "-160"}));
    }
    EXPECT_EQ(qbt::readTableFile(dir.path("T.DBF")), before);
    EXPECT_EQ(h.q({"19"}).text, "20");
  }
  ASSERT_EQ(h.q({"30", "", "0", "NAME,Kept\rNUM,2"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"19"}).text, "21");
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
}

TEST_F(WriteFaults, IndexOfAFailedBuildIsMendedByARebuild) {
  std::vector<uint8_t> table = qbt::readTableFile(dir.path("T.DBF"));
  {
    qbt::FaultFiles files;
    files.fail(qbt::Call::kWrite, 3);  // a node of the new tree
    EXPECT_EQ(h.q({"32", "1"}), (Reply{"-160", "-160"}));
  }
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"-8", "-8"}));
  // No record is written that the index could not take.
  EXPECT_EQ(h.q({"30", "", "0", "NAME,New\rNUM,1"}), (Reply{"-950", "-950"}));
  EXPECT_EQ(h.q({"30", "", "2", "NAME,New\rNUM,1"}), (Reply{"-950", "-950"}));
  EXPECT_EQ(qbt::readTableFile(dir.path("T.DBF")), table);
  EXPECT_EQ(h.q({"32", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"30", "", "0", "NAME,New\rNUM,1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
}

TEST_F(WriteFaults, FailedPackWriteIsReported) {
  ASSERT_EQ(h.q({"15", "1", "1"}).text, "0");
  {
    qbt::FaultFiles files;
    files.fail(qbt::Call::kWrite, 1);
    EXPECT_EQ(h.q({"18"}), (Reply{"-160", "-160"}));
  }
  EXPECT_EQ(h.q({"19"}).text, "20");
  EXPECT_EQ(h.q({"18"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"19"}).text, "19");
}

}  // namespace
