// Failing file calls, injected at run time under the file layer: a refused
// call fails with -1 and leaves the file as it was, and the callers report it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <vector>

#include "fault_files.h"
#include "harness.h"
#include "table/engine.h"
#include "table/file_io.h"

using qbt::Reply;

using qbt::Call;
using qbt::FaultFiles;

TEST(FileFaults, RefusedWriteFailsWithoutTouchingTheFile) {
  qbt::TempDir dir;
  std::string path = dir.path("F.DAT");
  int16_t h = qbx::fileOpen(path.c_str(), qbx::kCreateNew);
  ASSERT_GE(h, 0);
  {
    FaultFiles faults;
    faults.fail(Call::kWrite, 2);
    EXPECT_EQ(qbx::fileWrite(h, "ab", 2), 2);
    EXPECT_EQ(qbx::fileWrite(h, "cd", 2), -1);
    EXPECT_EQ(qbx::fileWrite(h, "ef", 2), 2);
    EXPECT_EQ(faults.count(Call::kWrite), 3);
  }
  EXPECT_EQ(qbx::fileWrite(h, "gh", 2), 2);
  qbx::fileClose(h);
  EXPECT_EQ(qbt::readFile(path), (std::vector<uint8_t>{'a', 'b', 'e', 'f', 'g', 'h'}));
}

TEST(FileFaults, CreateReportsAShortHeaderOrMemoWrite) {
  qbt::TempDir dir;
  qbt::Harness h;
  h.start();
  for (int64_t k : {1, 2}) {
    {
      FaultFiles faults;
      faults.fail(Call::kWrite, k);
      EXPECT_EQ(h.q({"33", dir.path("t"), "1", "M,M", "0"}), (Reply{"-160", "-160"})) << k;
    }
    EXPECT_EQ(h.q({"36"}), (Reply{"-240", "-240"}));
  }
}

TEST(FileFaults, CloseReportsAFailedDateWriteAndStillCloses) {
  qbt::TempDir dir;
  qbt::Harness h;
  h.start();
  ASSERT_EQ(h.q({"33", dir.path("t"), "1", "A,C,1", "0"}), (Reply{"1", "1"}));
  std::vector<uint8_t> before = qbt::readFile(dir.path("T.DBF"));
  qbx::tableAt(0).headerCopy[1] = 250;  // a later year than the file's
  {
    FaultFiles faults;
    faults.fail(Call::kWrite, 1);
    EXPECT_EQ(h.q({"4", "1"}), (Reply{"-160", "-160"}));
  }
  EXPECT_EQ(h.q({"36"}), (Reply{"-240", "-240"}));
  EXPECT_EQ(qbt::readFile(dir.path("T.DBF")), before);
}

// ---- one failing call in the middle of a command ---------------------------

namespace {

// A table with memos and two indexes, NAMES unique; the order is NAMES.
class MidCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    qbt::Harness h;
    h.start();
    ASSERT_EQ(h.q({"33", dir.path("T"), "3", "NAME,C,20,AGE,N,3,0,NOTE,M", "0"}).text, "1");
    for (int i = 0; i < 40; ++i) {
      std::string name = "N" + std::to_string(1000 + (i * 37) % 100);
      ASSERT_EQ(h.q({"30", "", "0", "NAME," + name + "\rAGE," + std::to_string(i % 7)}).text, "0");
      if (i % 5 == 0) {
        ASSERT_EQ(h.q({"25", "NOTE", std::string(300 + i * 20, char('a' + i % 26))}).flag, std::to_string(300 + i * 20));
      }
    }
    ASSERT_EQ(h.q({"15", "3", "4"}).text, "0");
    ASSERT_EQ(h.q({"31", dir.path("AGES"), "AGE", "0", "0"}).text, "1");
    ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "1", "0"}).text, "2");
    ASSERT_EQ(h.q({"2"}).text, "0");
    pristine = qbt::takeFiles(dir.dir());
    h.start();
    openAll(h);
    start = readAll(h);
  }

  // Every record as deletion mark, fields and memo text.
  static std::vector<std::string> readAll(qbt::Harness& h) {
    std::vector<std::string> rows;
    int count = std::stoi(h.q({"19"}).text);
    for (int r = 1; r <= count; ++r) {
      std::string n = std::to_string(r);
      EXPECT_EQ(h.q({"10", n}).flag, "0") << "record " << n;
      rows.push_back(h.q({"20", n}).text + "|" + h.q({"26", "NAME"}).text + "|" + h.q({"26", "AGE"}).text + "|" +
                     h.q({"24", "NOTE"}).text);
    }
    return rows;
  }

  // The table as the failed command left it: as before or after it, or for
  // a command that changes records one by one, each record as either.
  void expectBeforeOrAfter(const std::vector<std::string>& rows) {
    if (rows == start || rows == finished) return;
    bool each = rows.size() == start.size() && rows.size() == finished.size();
    for (size_t i = 0; each && i < rows.size(); ++i) each = rows[i] == start[i] || rows[i] == finished[i];
    EXPECT_TRUE(each) << "the table is neither as before nor as after the command";
  }

  void openAll(qbt::Harness& h) {
    ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
    ASSERT_EQ(h.q({"7", dir.path("AGES")}).text, "1");
    ASSERT_EQ(h.q({"7", dir.path("NAMES")}).text, "2");
  }

  // From the pristine files, a session at normal whose first append has
  // marked both indexes to trail the table.
  void startTrailing(qbt::Harness& h) {
    qbt::putFiles(dir.dir(), pristine);
    h.setString("gDBDurability", "normal");
    h.start();
    openAll(h);
    ASSERT_EQ(h.q({"30", "", "0", "NAME,NEW\rAGE,5"}), (Reply{"0", "0"}));
  }

  // After a failed command: every record reads, each index checks sound or
  // refuses until rebuilt (and is then rebuilt), and the files take more
  // writes. Then the same in a fresh session.
  void expectUsable(qbt::Harness& h, const std::string& what) {
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(what + (pass ? ", reopened" : ""));
      for (const char* ix : {"1", "2"}) {
        Reply check = h.q({"34", ix});
        if (check.text == "0") continue;
        EXPECT_EQ(check, (Reply{"-8", "-8"})) << "index " << ix;
        EXPECT_EQ(h.q({"32", ix}), (Reply{"0", "0"}));
      }
      if (pass == 0) expectBeforeOrAfter(readAll(h));
      EXPECT_EQ(h.q({"30", "", "0", "NAME,LATER" + std::to_string(pass) + "\rAGE,9"}), (Reply{"0", "0"}));
      EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
      EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
      if (pass == 0) {
        ASSERT_EQ(h.q({"2"}).text, "0");
        h.start();
        openAll(h);
      }
    }
  }

  // Runs `command` once for each call of kind `call` it makes, with that
  // call failing, from the pristine files each time; the command must fail
  // with a negative flag (or, where it reads the same bytes again, answer
  // as it does without the fault) and leave usable files.
  // error 0: the write is cut short after its first byte (a disk that fills).
  void failEachCall(Call call, const std::vector<std::string>& command, const std::vector<std::string>& before = {},
                    int error = EIO, const char* level = "full") {
    int64_t calls = 0;
    Reply clean;
    // Round 0 runs without a fault and counts the calls.
    for (int64_t k = 0; k == 0 || k <= calls; ++k) {
      std::string what = "command " + command[0] + ", call " + std::to_string(k) + " of " + std::to_string(calls);
      SCOPED_TRACE(what);
      qbt::putFiles(dir.dir(), pristine);
      qbt::Harness h;
      h.setString("gDBDurability", level);
      h.start();
      openAll(h);
      if (!before.empty()) h.q(before);
      Reply r;
      {
        FaultFiles faults;
        if (k > 0 && error == 0) faults.cutWrite(k, 1);
        else if (k > 0) faults.fail(call, k, error);
        r = h.q(command);
        if (k == 0) calls = faults.count(call);
      }
      if (k == 0) {
        clean = r;
        EXPECT_FALSE(clean.flag.starts_with("-")) << "without faults";
        finished = readAll(h);
        continue;
      }
      EXPECT_TRUE(r.flag.starts_with("-") || r == clean) << "reply " << r.text << ", flag " << r.flag;
      expectUsable(h, what);
      if (::testing::Test::HasFailure()) break;
    }
  }

  qbt::TempDir dir;
  qbt::Files pristine;
  std::vector<std::string> start, finished;  // the table before and after the command
};

const std::vector<std::vector<std::string>> kWriting = {
    {"30", "", "0", "NAME,NEW\rAGE,5"},  // append
    {"30", "", "7", "NAME,NEWER\rAGE,6"},  // both keys change
    {"15", "5", "9"},
    {"18"},
    {"17", "2", "5"},
    {"32", "2"},
};

TEST_F(MidCommand, AFailingReadFailsTheCommandAndLeavesUsableFiles) {
  std::vector<std::vector<std::string>> reading = kWriting;
  reading.push_back({"13", "N1050"});
  reading.push_back({"14", "5"});
  reading.push_back({"22", "AGE"});
  reading.push_back({"40", "NOTE", "zzz"});
  reading.push_back({"24", "NOTE"});
  reading.push_back({"34", "2"});
  for (const auto& command : reading) failEachCall(Call::kRead, command, {"10", "11"});
}

// (A memo write does not look at the result of lengthening its file, as the
// text written next lengthens it anyway; so it is left out here.)
TEST_F(MidCommand, AFailingSyncFailsTheCommandAndLeavesUsableFiles) {
  for (const auto& command : kWriting) failEachCall(Call::kSync, command, {"10", "11"});
}

// At normal the first change of each index marks it with a flush of its
// own, and every later write of it trails: a failing flush at any of those
// points, or at the table's, leaves files as usable.
TEST_F(MidCommand, AFailingSyncAtNormalFailsTheCommandAndLeavesUsableFiles) {
  for (const auto& command : kWriting) failEachCall(Call::kSync, command, {"10", "11"}, EIO, "normal");
}

TEST_F(MidCommand, AWriteCutShortFailsTheCommandAndLeavesUsableFiles) {
  std::vector<std::vector<std::string>> writing = kWriting;
  writing.push_back({"25", "NOTE", std::string(900, 'q')});
  for (const auto& command : writing) failEachCall(Call::kWrite, command, {"10", "11"}, 0);
}

TEST_F(MidCommand, AFailingCutFailsTheCommandAndLeavesUsableFiles) {
  for (const auto& command : kWriting) failEachCall(Call::kSetSize, command, {"10", "11"}, ENOSPC);
}

}  // namespace

// ---- flushes per command at each level ---------------------------------------

TEST_F(MidCommand, EachLevelFlushesAsItPromises) {
  struct Op {
    const char* what;
    std::vector<std::string> command;
  } ops[] = {
      {"append", {"30", "", "0", "NAME,NEW\rAGE,5"}},
      {"append again", {"30", "", "0", "NAME,NEXT\rAGE,4"}},
      {"rewrite both keys", {"30", "", "7", "NAME,NEWER\rAGE,6"}},
      {"rewrite one key", {"30", "", "7", "NAME,NEWER\rAGE,1"}},
      {"memo", {"25", "NOTE", std::string(900, 'q')}},
      {"delete", {"15", "5", "9"}},
      {"pack", {"18"}},
      {"rebuild", {"32", "2"}},
      {"create index", {"31", dir.path("UP"), "UPPER(NAME)", "0", "0"}},
  };
  std::string figures;
  for (const char* level : {"full", "normal", "off"}) {
    SCOPED_TRACE(level);
    figures += std::string("\n[ syncs    ] ") + level + ":";
    qbt::putFiles(dir.dir(), pristine);
    qbt::Harness h;
    h.setString("gDBDurability", level);
    h.start();
    openAll(h);
    ASSERT_EQ(h.q({"10", "11"}).text, "0");
    for (const Op& op : ops) {
      FaultFiles files;
      files.record(dir.dir());
      ASSERT_FALSE(h.q(op.command).flag.starts_with("-")) << op.what;
      // Files written, and how many times the writing moved to another file.
      std::set<int> written;
      int runs = 0, last = -1;
      for (const qbt::FileEvent& e : files.events()) {
        if (e.kind != qbt::FileEvent::kWrite && e.kind != qbt::FileEvent::kSetSize) continue;
        if (e.path.find(".TMP") != std::string::npos) continue;
        written.insert(e.file);
        if (e.file != last) ++runs;
        last = e.file;
      }
      int64_t syncs = files.count(Call::kSync);
      figures += std::string(" ") + op.what + " " + std::to_string(syncs) + ",";
      if (std::string(level) == "off") {
        EXPECT_EQ(syncs + files.count(Call::kSyncFolder), 0) << op.what;
      } else if (std::string(level) == "normal" && (op.command[0] == "30" || op.command[0] == "15")) {
        // The indexes trail the table: the first change marks each of them
        // (a flush each, once a session); after that only the table is flushed.
        EXPECT_EQ(syncs, &op == &ops[0] ? 3 : 1) << op.what;
      } else if (std::string(level) == "normal" && op.command[0] != "31" && op.command[0] != "32" &&
                 op.command[0] != "18") {
        // A build, and the pack that rebuilds every index, flush at their own
        // points (before and after the real header), so they are not bound here.
        // Once per file, or once more for each return to a file already flushed.
        EXPECT_GE(syncs, int64_t(written.size())) << op.what;
        EXPECT_LE(syncs, runs) << op.what;
      }
    }
  }
  std::printf("%s\n", figures.c_str());
}

TEST_F(MidCommand, AFlushThatFailsBeforeTheReplyFailsTheCommand) {
  qbt::putFiles(dir.dir(), pristine);
  qbt::Harness h;
  h.setString("gDBDurability", "NORMAL");
  h.start();
  openAll(h);
  // The first append marks both indexes; the second flushes only the
  // table, at the end of the command.
  ASSERT_EQ(h.q({"30", "", "0", "NAME,FIRST\rAGE,4"}), (Reply{"0", "0"}));
  {
    FaultFiles files;
    files.fail(Call::kSync, 1);
    EXPECT_EQ(h.q({"30", "", "0", "NAME,NEW\rAGE,5"}), (Reply{"-160", "-160"}));
    EXPECT_EQ(files.count(Call::kSync), 1);
  }
  // The next command's end flushes what is still unflushed.
  {
    FaultFiles files;
    EXPECT_EQ(h.q({"19"}).text, "42");
    EXPECT_EQ(files.count(Call::kSync), 1);
  }
  finished = start;
  finished.push_back("N|FIRST|4|");
  finished.push_back("N|NEW|5|");  // written, though not known to be durable
  expectUsable(h, "after the failed flush");
}

// At normal an index is made clean at its close: a flush that fails there
// (of its nodes, or of its real header) fails the close, and the index stays
// open and in use until a close gets through.
TEST_F(MidCommand, ATrailingIndexWhoseCloseCannotFlushStaysOpen) {
  for (int64_t k : {1, 2}) {
    SCOPED_TRACE(k);
    {
      qbt::Harness h;
      startTrailing(h);
      {
        FaultFiles files;
        files.fail(Call::kSync, k);
        EXPECT_EQ(h.q({"8", "1"}), (Reply{"-310", "-310"}));
        EXPECT_GE(files.count(Call::kSync), k);
      }
      EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
      ASSERT_EQ(h.q({"30", "", "0", "NAME,NEWER\rAGE,6"}), (Reply{"0", "0"}));
      EXPECT_EQ(h.q({"8", "1"}), (Reply{"0", "0"}));
      ASSERT_EQ(h.q({"2"}).text, "0");
    }
    qbt::Harness h;
    h.start();
    openAll(h);
    EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
    EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
    finished = start;
    finished.push_back("N|NEW|5|");
    finished.push_back("N|NEWER|6|");
    EXPECT_EQ(readAll(h), finished);
  }
}

// A record visit costs at most one read: the table's length is known without
// asking, and a long walk reads its records a block at a time after its
// first 32 steps.
TEST_F(MidCommand, WalkingTheTableReadsEachRecordOnce) {
  qbt::putFiles(dir.dir(), pristine);
  qbt::Harness h;
  h.start();
  ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
  ASSERT_EQ(h.q({"11"}).text, "0");
  FaultFiles files;
  int visits = 0;
  while (h.q({"14", "1"}).text == "0") ++visits;
  EXPECT_EQ(visits, 39);
  EXPECT_EQ(files.count(Call::kRead), 33);
  EXPECT_EQ(files.count(Call::kSize), 0);
}

// Closing a table closes its indexes whatever happens: an index whose close
// cannot flush goes with the table (its file still marked to be rebuilt), so
// no index is left naming a table slot that a later open hands to another
// table.
TEST_F(MidCommand, ATableCloseThatCannotFlushAnIndexStillLetsItGo) {
  // Each of the close's four flushes: nodes and header of both indexes.
  for (int64_t k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    qbt::Harness h;
    startTrailing(h);
    {
      FaultFiles files;
      files.fail(Call::kSync, k);
      EXPECT_TRUE(h.q({"4", "1"}).flag.starts_with("-"));
    }
    EXPECT_EQ(h.q({"36"}).text, "-240");
    openAll(h);
    finished = start;
    finished.push_back("N|NEW|5|");
    expectUsable(h, "after the failed close");
  }
}
