// The whole state after a crash. For every point where one command calls
// the file layer to change or flush a file, a child process runs the command
// and dies just before that call (or, in further passes, sees that call
// fail, or a write cut short, and goes on). The parent then opens the files afresh and expects exactly
// the state before the command or the state after it: every record with its
// flag and fields, every memo text, no record twice, and no file left over.
// Each index must pass its check (34) or be mended by a rebuild (32), and
// take writes and seeks afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fault_files.h"
#include "harness.h"

namespace {

using qbt::Call;
using qbt::Reply;
using Command = std::vector<std::string>;

// ID N(6,0) with a unique index, NAME C(12) with a plain one, NOTES memo.
const char* kFields = "ID,N,6,0,NAME,C,12,NOTES,M";
const std::set<std::string> kTableFiles = {"T.DBF", "T.DBT", "IDS.NDX", "NAMES.NDX"};

std::string memoText(int r, size_t length) {
  std::string s;
  while (s.size() < length) s += "memo " + std::to_string(r) + " line " + std::to_string(s.size()) + ".\r";
  s.resize(length);
  return s;
}

// The table every scenario starts from: 20 records, records 3-5 and 9
// deleted; memos on every third record, two of them longer than a block.
qbt::Files pristineFiles(qbt::TempDir& dir) {
  qbt::Harness h;
  h.start();
  EXPECT_EQ(h.q({"33", dir.path("T"), "3", kFields, "0"}).text, "1");
  const char* names[] = {"pear", "Fig", "apple", "kiwi", "Plum", "lime", "date", "Pear", "sloe", "yuzu"};
  for (int r = 1; r <= 20; ++r) {
    EXPECT_EQ(h.q({"30", "", "0", "ID," + std::to_string(r * 3) + "\rNAME," + names[r % 10]}).text, "0");
    size_t memo = r == 2 || r == 11 ? 700 : 40;
    if (r % 3 == 2) {
      EXPECT_EQ(h.q({"25", "NOTES", memoText(r, memo)}).text, std::to_string(memo));
    }
  }
  for (const char* r : {"3", "4", "5", "9"}) EXPECT_EQ(h.q({"15", r, r}).text, "0");
  EXPECT_EQ(h.q({"31", dir.path("IDS"), "ID", "1", "0"}).text, "1");
  EXPECT_EQ(h.q({"31", dir.path("NAMES"), "UPPER(NAME)", "0", "0"}).text, "2");
  EXPECT_EQ(h.q({"2"}).text, "0");
  return qbt::takeFiles(dir.dir());
}

struct Scenario {
  const char* name;
  std::vector<Command> setup;  // run before the calls are watched
  Command command;
  const char* newIndex = nullptr;  // the index file that command 31 makes
  // A command over a range of records writes them one by one: a crash may
  // leave the first ones done and the rest as they were.
  bool byRecord = false;
  // The records after the command, each without its number, from those
  // before it: a pack or removal carries the rest over whole, memo included.
  std::vector<std::string> (*expected)(std::vector<std::string>) = nullptr;
  // A run of appends (51) goes in record by record: a crash or a failure
  // may leave the first of its records in and the rest out; its reply
  // counts the records in.
  const char* runReply = nullptr;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

std::vector<std::string> packed(std::vector<std::string> rows) {
  std::erase_if(rows, [](const std::string& r) { return r.starts_with("Y\r"); });
  return rows;
}
std::vector<std::string> twoToFourRemoved(std::vector<std::string> rows) {
  rows.erase(rows.begin() + 1, rows.begin() + 4);
  return rows;
}

Reply openTable(qbt::Harness& h, const qbt::TempDir& dir) {
  Reply r = h.q({"3", dir.path("T")});
  if (r.text != "1") return r;
  if ((r = h.q({"7", dir.path("IDS")})).text != "1") return r;
  return h.q({"7", dir.path("NAMES")});
}

// Every record as command 28 shows it, with its memo text.
std::vector<std::string> readState(qbt::Harness& h) {
  std::vector<std::string> state;
  int count = std::stoi(h.q({"19"}).text);
  for (int r = 1; r <= count; ++r) {
    h.q({"10", std::to_string(r)});
    state.push_back(h.q({"28", "C"}).text + "|" + h.q({"24", "NOTES"}).text);
  }
  return state;
}

std::string idOf(const std::string& recordText) {
  size_t at = recordText.find("ID,N,");
  return at == std::string::npos ? "" : recordText.substr(at + 5, recordText.find('\r', at) - at - 5);
}

// Calls that change or flush a file or the folder: the points where a crash
// leaves a state of its own.
bool isPoint(Call c) { return c != Call::kRead && c != Call::kSize && c != Call::kClose; }

enum class Mode { kCount, kKill, kFail, kCut };

struct ChildResult {
  bool killed = false;
  std::string reply;
  std::vector<Call> points;  // kCount: the points of the command, in order
};

class WholeState {
 public:
  WholeState(qbt::TempDir& dir, const qbt::Files& pristine, Scenario s)
      : dir_(dir), pristine_(pristine), s_(std::move(s)) {}

  void run() {
    before_ = stateNow();
    ChildResult counted = child(Mode::kCount, 0);
    ASSERT_EQ(counted.reply, expectedReply());
    after_ = stateNow();
    if (s_.expected) {
      auto withoutNumbers = [](std::vector<std::string> rows) {
        for (std::string& r : rows) r.erase(0, r.find('\r') + 1);
        return rows;
      };
      ASSERT_EQ(withoutNumbers(after_), s_.expected(withoutNumbers(before_)));
    }
    points_ = counted.points;
    ASSERT_FALSE(points_.empty());
    for (int64_t k = 1; k <= int64_t(points_.size()); ++k) {
      SCOPED_TRACE(std::string(s_.name) + ", killed at point " + std::to_string(k) + " of " +
                   std::to_string(points_.size()));
      ChildResult r = child(Mode::kKill, k);
      ASSERT_TRUE(r.killed) << "the child got past its point";
      check(r);
      if (HasFailure()) return;
    }
    for (int64_t k = 1; k <= int64_t(points_.size()); ++k) {
      SCOPED_TRACE(std::string(s_.name) + ", call " + std::to_string(k) + " of " +
                   std::to_string(points_.size()) + " failed");
      ChildResult r = child(Mode::kFail, k);
      check(r);
      if (HasFailure()) return;
    }
    // A write that puts only its first bytes in the file and then fails, as
    // on a full disk.
    for (int64_t k = 1; k <= int64_t(points_.size()); ++k) {
      if (points_[size_t(k - 1)] != Call::kWrite) continue;
      for (int64_t bytes : {1, 100}) {
        SCOPED_TRACE(std::string(s_.name) + ", call " + std::to_string(k) + " of " +
                     std::to_string(points_.size()) + " cut after " + std::to_string(bytes) + " bytes");
        ChildResult r = child(Mode::kCut, k, bytes);
        check(r);
        if (HasFailure()) return;
      }
    }
  }

  size_t points() const { return points_.size(); }
  int rebuilt() const { return rebuilt_; }

 private:
  static bool HasFailure() { return ::testing::Test::HasFailure(); }

  std::string expectedReply() const {
    const std::string& c = s_.command[0];
    if (s_.runReply) return s_.runReply;
    return c == "25" ? std::to_string(s_.command[2].size()) : c == "31" ? "3" : c == "33" ? "1" : "0";
  }

  std::vector<std::string> stateNow() {
    qbt::Harness h;
    h.start();
    EXPECT_EQ(openTable(h, dir_).text, "2");
    std::vector<std::string> state = readState(h);
    h.q({"2"});
    return state;
  }

  ChildResult child(Mode mode, int64_t k, int64_t cutAfter = 0) {
    qbt::putFiles(dir_.dir(), pristine_);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      qbt::Harness h;
      h.q({"1"});
      if (openTable(h, dir_).text != "2") _exit(3);
      for (const Command& c : s_.setup) h.q(c);
      std::string log;
      {
        qbt::FaultFiles files;
        int64_t seen = 0;
        files.before = [&](Call c, int64_t) {
          if (!isPoint(c)) return;
          ++seen;
          if (mode == Mode::kCount) log += char('a' + int(c));
          if (mode == Mode::kKill && seen == k) {
            if (k % 2) raise(SIGKILL);
            _exit(9);
          }
        };
        if (mode == Mode::kFail || mode == Mode::kCut) {
          Call call = points_[size_t(k - 1)];
          int64_t nth = 0;
          for (int64_t i = 0; i < k; ++i) nth += points_[size_t(i)] == call;
          if (mode == Mode::kFail)
            files.fail(call, nth);
          else
            files.cutWrite(nth, cutAfter);
        }
        std::string reply = h.q(s_.command).text;
        files.before = nullptr;
        log = reply + "\n" + log;
      }
      h.q({"2"});
      if (write(fds[1], log.data(), log.size()) != ssize_t(log.size())) _exit(5);
      _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    ChildResult r;
    r.killed = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 9);
    if (!r.killed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with status " << status;
      size_t eol = out.find('\n');
      r.reply = out.substr(0, eol);
      if (eol != std::string::npos)
        for (char c : out.substr(eol + 1)) r.points.push_back(Call(c - 'a'));
    }
    return r;
  }

  void check(const ChildResult& r) {
    qbt::Harness h;
    h.start();
    ASSERT_EQ(openTable(h, dir_), (Reply{"2", "2"}));
    // Opening the table finished or undid what the command left.
    std::set<std::string> files;
    for (const std::string& f : dir_.files()) files.insert(f);
    std::set<std::string> allowed = kTableFiles;
    // A create cut off before its rename leaves its new file beside the name.
    const std::string cutCreate = s_.newIndex ? s_.newIndex + std::string(".NEW") : "";
    if (s_.newIndex) allowed.insert({s_.newIndex, cutCreate});
    for (const std::string& f : files) EXPECT_TRUE(allowed.count(f)) << "file left behind: " << f;

    std::vector<std::string> state = readState(h);
    bool isBefore = state == before_, isAfter = state == after_ || donePart(state) || appendedPart(state);
    EXPECT_TRUE(isBefore || isAfter) << "neither the state before nor the one after (reply " << r.reply << ")\n"
                                     << describe(state);
    if (!r.killed && r.reply == expectedReply()) {
      EXPECT_TRUE(isAfter) << "a command that succeeded was lost";
    }
    // A run that replied holds exactly the records it counted.
    if (!r.killed && s_.runReply) {
      EXPECT_EQ(state.size(), before_.size() + size_t(std::stoi(r.reply))) << describe(state);
    }
    std::set<std::string> ids;
    for (const std::string& record : state) EXPECT_TRUE(ids.insert(idOf(record)).second) << "twice: " << record;

    int indexes = 2;
    if (s_.newIndex && files.count(s_.newIndex)) {
      // The index the command was making: there, it opens and is mended like
      // the others; not opening is the state before it was made.
      Reply opened = h.q({"7", dir_.path(s_.newIndex)});
      EXPECT_EQ(opened.text, "3") << "a created index in place does not open";
      if (opened.text == "3") indexes = 3;
      // It is put in place only whole: it passes its check unmended.
      if (indexes == 3) { EXPECT_EQ(h.q({"34", "3"}), (Reply{"0", "0"})) << "a created index in place but not whole"; }
    }
    for (int ix = 1; ix <= indexes; ++ix) {
      std::string n = std::to_string(ix);
      if (h.q({"34", n}).text == "0") continue;
      ++rebuilt_;
      EXPECT_EQ(h.q({"32", n}), (Reply{"0", "0"})) << "index " << n;
      EXPECT_EQ(h.q({"34", n}), (Reply{"0", "0"})) << "index " << n;
    }
    // The mended table takes writes and seeks.
    EXPECT_EQ(h.q({"30", "", "0", "ID,999\rNAME,later"}), (Reply{"0", "0"}));
    EXPECT_EQ(h.q({"9", "1"}).text, "0");
    EXPECT_EQ(h.q({"13", "999"}), (Reply{"0", "0"}));
    for (int ix = 1; ix <= indexes; ++ix) EXPECT_EQ(h.q({"34", std::to_string(ix)}), (Reply{"0", "0"}));
    if (files.count(cutCreate)) {
      // The next create of that index removes it, and makes the index.
      EXPECT_EQ(h.q({"31", dir_.path(s_.newIndex), "NAME", "0", "0"}).text, std::to_string(indexes + 1));
      EXPECT_FALSE(qbt::fileExists(dir_.path(cutCreate))) << cutCreate << " outlived the next create";
    }
    h.q({"2"});
  }

  // Records done up to some point, the rest as they were.
  bool donePart(const std::vector<std::string>& state) const {
    if (!s_.byRecord || state.size() != before_.size() || state.size() != after_.size()) return false;
    size_t r = 0;
    while (r < state.size() && state[r] == after_[r]) ++r;
    while (r < state.size() && state[r] == before_[r]) ++r;
    return r == state.size();
  }

  // The records before, then the first of those the run appended.
  bool appendedPart(const std::vector<std::string>& state) const {
    if (!s_.runReply || state.size() < before_.size() || state.size() > after_.size()) return false;
    return std::equal(state.begin(), state.end(), after_.begin()) &&
           std::equal(before_.begin(), before_.end(), state.begin());
  }

  std::string describe(const std::vector<std::string>& state) const {
    std::string s;
    auto line = [](const char* what, const std::vector<std::string>& rows) {
      std::string out = what;
      for (const std::string& r : rows) {
        std::string shown = r.substr(0, r.find('|') + 12);
        for (char& c : shown)
          if (c == '\r') c = ' ';
        out += "\n    " + shown;
      }
      return out + "\n";
    };
    return line(" got", state) + line(" before", before_) + line(" after", after_);
  }

  qbt::TempDir& dir_;
  const qbt::Files& pristine_;
  Scenario s_;
  std::vector<std::string> before_, after_;
  std::vector<Call> points_;
  int rebuilt_ = 0;
};

const Scenario kScenarios[] = {
    {"append", {}, {"30", "", "0", "ID,61\rNAME,quince"}},
    {"rewrite", {}, {"30", "", "7", "ID,62\rNAME,medlar"}},
    {"delete", {}, {"15", "6", "6"}},
    {"recall", {}, {"16", "4", "4"}},
    {"delete_range", {}, {"15", "6", "8"}, nullptr, true},
    {"recall_range", {}, {"16", "3", "5"}, nullptr, true},
    {"memo_write", {{"10", "1"}}, {"25", "NOTES", memoText(1, 300)}},
    {"memo_rewrite_in_its_block", {{"10", "5"}}, {"25", "NOTES", "A shorter text"}},
    {"memo_rewrite_of_two_blocks", {{"10", "2"}}, {"25", "NOTES", memoText(102, 600)}},
    {"memo_rewrite_at_the_end", {{"10", "8"}}, {"25", "NOTES", memoText(108, 1100)}},
    {"pack", {}, {"18"}, nullptr, false, packed},
    {"remove", {}, {"17", "2", "4"}, nullptr, false, twoToFourRemoved},
    {"create_index", {}, {"31", "NEW", "NAME", "0", "0"}, "NEW.NDX"},
    {"rebuild", {}, {"32", "-1"}},
    {"create_replacing", {}, {"33", "T", "3", kFields, "0"}},
    {"append_run", {}, {"51", "ID,61\rNAME,quince\r\rID,62\rNAME,medlar\r\rID,63\rNAME,sloe"}, nullptr, false,
     nullptr, "3"},
};

class WholeStateCrash : public ::testing::TestWithParam<Scenario> {};

TEST_P(WholeStateCrash, BeforeOrAfterAtEveryPoint) {
  qbt::TempDir dir;
  qbt::Files pristine = pristineFiles(dir);
  ASSERT_FALSE(HasFailure());
  Scenario s = GetParam();
  if (s.command[0] == "31" || s.command[0] == "33") s.command[1] = dir.path(s.command[1]);
  WholeState test(dir, pristine, s);
  test.run();
  std::printf("[ crash    ] %s: %zu points, %d index rebuilds needed\n", s.name, test.points(), test.rebuilt());
}

INSTANTIATE_TEST_SUITE_P(Commands, WholeStateCrash, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
