// What each durability level promises, shown on every state a power failure
// (or, at off, a killed process) can leave. A workload on a table with memos
// and two indexes (one unique) runs once with every change and flush
// recorded; then, for every point of the record and every choice of the
// unflushed changes that reached the disk (torn writes among them), the
// files are laid out as they would be, opened in a fresh engine, mended as a
// script would (check each index, rebuild one that fails), and compared with
// the table as the replied commands left it.
//
// An open table grows its file by a chunk of fill at a time; here the chunk
// is small and the start table ends near a 512-byte boundary, so that the
// first append grows the file across that boundary, the next one lands in
// the fill and is torn at the boundary, and the third passes the fill's end
// by one byte: lost, with its count kept, it leaves a file that ends where
// its record would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fault_files.h"
#include "harness.h"
#include "table/file_io.h"

namespace {

using qbt::Call;
using qbt::FaultFiles;
using qbt::Files;
using qbt::putFiles;
using qbt::Reply;

struct Row {
  std::string name, age, note;
  bool deleted = false;
  bool operator==(const Row&) const = default;
};
using Rows = std::vector<Row>;

std::string show(const Rows& rows) {
  std::string s;
  for (const Row& r : rows) {
    std::string note = r.note.size() > 12 ? r.note.substr(0, 3) + "..(" + std::to_string(r.note.size()) + ")" : r.note;
    s += (r.deleted ? "*" : "") + r.name + "/" + r.age + "/" + note + " ";
  }
  return s;
}

// One step of the workload: the commands a script sends, and what the
// table holds once they replied.
struct Step {
  std::string what;
  std::vector<std::vector<std::string>> commands;
  void (*apply)(Rows&, const Step&);
  int record = 0;
  Row row;
};

void appendRow(Rows& rows, const Step& s) { rows.push_back(s.row); }
void rewriteRow(Rows& rows, const Step& s) {
  Row& r = rows[size_t(s.record - 1)];
  r.name = s.row.name;
  r.age = s.row.age;
}
void writeNote(Rows& rows, const Step& s) { rows[size_t(s.record - 1)].note = s.row.note; }
void deleteRow(Rows& rows, const Step& s) { rows[size_t(s.record - 1)].deleted = true; }
void nothing(Rows&, const Step&) {}
void packRows(Rows& rows, const Step&) { std::erase_if(rows, [](const Row& r) { return r.deleted; }); }
void removeRow(Rows& rows, const Step& s) { rows.erase(rows.begin() + (s.record - 1)); }

Step append(const std::string& name, const std::string& age) {
  return {"append " + name, {{"30", "", "0", "NAME," + name + "\rAGE," + age}}, appendRow, 0, {name, age, "", false}};
}
Step rewrite(int r, const std::string& name, const std::string& age) {
  return {"rewrite " + std::to_string(r),
          {{"30", "", std::to_string(r), "NAME," + name + "\rAGE," + age}},
          rewriteRow, r, {name, age, "", false}};
}
Step note(int r, const std::string& text) {
  return {"memo " + std::to_string(r), {{"10", std::to_string(r)}, {"25", "NOTE", text}}, writeNote, r, {"", "", text, false}};
}
Step remove(int r) {
  return {"delete " + std::to_string(r), {{"15", std::to_string(r), std::to_string(r)}}, deleteRow, r, {}};
}
Step pack() { return {"pack", {{"18"}}, packRows, 0, {}}; }
Step removeRecord(int r) {
  return {"remove " + std::to_string(r), {{"17", std::to_string(r), std::to_string(r)}}, removeRow, r, {}};
}
Step createIndex(const std::string& path) {
  return {"create index", {{"31", path, "UPPER(NAME)", "0", "0"}}, nothing, 0, {}};
}
Step rebuild(int index) {
  return {"rebuild " + std::to_string(index), {{"32", std::to_string(index)}}, nothing, 0, {}};
}

// A command that did not fail (a memo write replies its length).
bool fine(const Reply& r) { return !r.flag.empty() && r.flag[0] != '-' && r.flag != "<void>"; }

const char* kFields = "NAME,C,20,AGE,N,3,0,NOTE,M";

// Records of 34 bytes after a header of 129: ten start records end at 469,
// and the first append (469 to 504 with its end mark) grows the file to 571.
constexpr int kStartRecords = 10;
constexpr int32_t kGrowthChunk = 67;

class PowerFailure : public ::testing::Test {
 protected:
  void SetUp() override { qbx::fileSetGrowthChunk(kGrowthChunk); }
  void TearDown() override { qbx::fileSetGrowthChunk(0); }

  // The table before the workload: ten records, two with memos, and the
  // indexes NAMES (unique) and AGES.
  void makeStart() {
    qbt::Harness h;
    h.start();
    ASSERT_EQ(h.q({"33", dir.path("T"), "3", kFields, "0"}).text, "1");
    for (int i = 0; i < kStartRecords; ++i) {
      Step s = append("START" + std::to_string(i), std::to_string(20 + i % 2));
      ASSERT_EQ(h.q(s.commands[0]), (Reply{"0", "0"}));
      s.apply(start, s);
    }
    for (int r : {1, 3}) {
      Step s = note(r, std::string(600, char('a' + r)));  // two memo blocks each
      for (auto& c : s.commands) ASSERT_TRUE(fine(h.q(c)));
      s.apply(start, s);
    }
    ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "1", "0"}).text, "1");
    ASSERT_EQ(h.q({"31", dir.path("AGES"), "AGE", "0", "0"}).text, "2");
    ASSERT_EQ(h.q({"2"}).text, "0");
  }

  std::vector<Step> workload() {
    return {
        append("ANN", "31"),
        rewrite(2, "BOB", "20"),           // both keys change
        note(2, "a short note"),           // a new memo
        note(1, std::string(1100, 'z')),   // a longer text for a memo that has one
        note(3, std::string(550, 'y')),    // a shorter one of several blocks, written anew
        append("CAROL", "20"),
        remove(3),
        rewrite(4, "START3", "44"),        // only the age changes
        rebuild(2),
        createIndex(dir.path("UP")),
        append("DAVE", "20"),
        pack(),
        removeRecord(2),
    };
  }

  Reply openAll(qbt::Harness& h) {
    Reply r = h.q({"3", dir.path("T")});
    if (r.text != "1") return r;
    if ((r = h.q({"7", dir.path("NAMES")})).text != "1") return r;
    return h.q({"7", dir.path("AGES")});
  }

  // Runs the workload at `level` with everything recorded. ends[i] is the
  // number of events when step i replied; the close of the session follows.
  void runRecorded(const std::string& level, FaultFiles& files) {
    qbt::Harness h;
    h.setString("gDBDurability", level);
    h.start();
    files.record(dir.dir());
    ASSERT_EQ(openAll(h), (Reply{"2", "2"}));
    opened = files.events().size();
    for (const Step& s : workload()) {
      for (const auto& c : s.commands) ASSERT_TRUE(fine(h.q(c))) << s.what << " " << c[0];
      ends.push_back(files.events().size());
    }
    ASSERT_EQ(h.q({"2"}), (Reply{"0", "0"}));
    files.stopRecording();
    syncsPerStep = double(files.count(Call::kSync)) / double(workload().size());
  }

  // Opens the files in a fresh engine, mends the indexes, and reads the
  // table whole. Empty `problem` when it opened.
  // `made`: the step that creates UP has replied, so UP must open.
  Rows mendAndRead(std::string& problem, bool made) {
    qbt::Harness h;
    h.start();
    Reply r = openAll(h);
    if (r.text != "2") {
      problem = "open replied " + r.text;
      return {};
    }
    std::vector<std::string> indexes = {"1", "2"};
    if (qbt::fileExists(dir.path("UP.NDX"))) {
      // Made by the workload: it opens, perhaps only to be rebuilt. Before
      // its create replied it may be unfinished; the script makes it again.
      r = h.q({"7", dir.path("UP")});
      if (r.text == "3")
        indexes.push_back("3");
      else if (made)
        problem += "UP opened with " + r.text + "; ";
    } else if (made) {
      problem += "UP is gone; ";
    }
    for (const std::string& ix : indexes) {
      if (h.q({"34", ix}).text == "0") continue;
      ++rebuilt;
      if (h.q({"32", ix}).text != "0" || h.q({"34", ix}).text != "0") problem += "index " + ix + " not mended; ";
    }
    Rows rows;
    int count = std::stoi(h.q({"19"}).text);
    for (int n = 1; n <= count; ++n) {
      if (h.q({"10", std::to_string(n)}).text != "0") problem += "record " + std::to_string(n) + " unreadable; ";
      rows.push_back({h.q({"26", "NAME"}).text, h.q({"26", "AGE"}).text, h.q({"24", "NOTE"}).text,
                      h.q({"20", std::to_string(n)}).text == "Y"});
    }
    // The mended files take more writes and stay sound.
    if (h.q({"30", "", "0", "NAME,AFTER\rAGE,1"}) != Reply{"0", "0"}) problem += "no append after; ";
    for (const std::string& ix : indexes)
      if (h.q({"34", ix}).text != "0") problem += "index " + ix + " unsound after an append; ";
    if (h.q({"30", "", "0", "NAME,AFTER\rAGE,2"}).text != "-340") problem += "unique index lets a duplicate in; ";
    return rows;
  }

  // The table after the first `n` steps.
  Rows after(size_t n) {
    Rows rows = start;
    std::vector<Step> steps = workload();
    for (size_t i = 0; i < n && i < steps.size(); ++i) steps[i].apply(rows, steps[i]);
    return rows;
  }

  // Checks the state laid out for a cut after `events` events.
  void check(size_t events, const Files& files, const std::string& what) {
    putFiles(dir.dir(), files);
    size_t replied = size_t(std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= events; }));
    bool inFlight = replied < ends.size() && events > (replied ? ends[replied - 1] : opened);
    std::string problem;
    size_t create = 0;
    while (workload()[create].what != "create index") ++create;
    Rows rows = mendAndRead(problem, replied > create);
    bool whole = problem.empty() && (rows == after(replied) || (inFlight && rows == after(replied + 1)));
    ++states;
    if (whole) return;
    if (++failures <= 5)
      ADD_FAILURE() << what << ": " << replied << " steps replied" << (inFlight ? " and one in flight" : "") << "\n "
                    << problem << "\n got    " << show(rows) << "\n before " << show(after(replied))
                    << "\n after  " << show(after(replied + 1));
  }

  void report(const char* level, int64_t points) {
    std::printf("[ power    ] %s: %d states at %lld cut points, %.1f syncs per step, %d index rebuilds, %d failing\n",
                level, states, (long long)points, syncsPerStep, rebuilt, failures);
  }

  qbt::TempDir dir;
  Rows start;
  std::vector<size_t> ends;
  size_t opened = 0;
  double syncsPerStep = 0;
  int states = 0, rebuilt = 0, failures = 0;
};

// full and normal: a power failure keeps every replied step whole, and one
// in flight comes out before or after.
TEST_F(PowerFailure, FullAndNormalKeepEveryRepliedCommand) {
  for (const char* level : {"full", "normal"}) {
    SCOPED_TRACE(level);
    ends.clear();
    start.clear();
    states = rebuilt = failures = 0;
    Files empty;
    putFiles(dir.dir(), empty);
    makeStart();
    Files before = qbt::takeFiles(dir.dir());
    FaultFiles files;
    runRecorded(level, files);
    size_t total = files.events().size();
    for (size_t p = 0; p <= total; ++p)
      files.forEachPowerCut(p, 64, [&](const Files& state, const std::string& what) { check(p, state, what); });
    report(level, int64_t(total) + 1);
    putFiles(dir.dir(), before);
  }
}

// off: nothing is flushed, so only a killed process is promised for: every
// change made reached the system, in order.
TEST_F(PowerFailure, OffKeepsEveryRepliedCommandWhenTheProcessDies) {
  makeStart();
  FaultFiles files;
  runRecorded("off", files);
  EXPECT_EQ(files.count(Call::kSync), 0);
  EXPECT_EQ(files.count(Call::kSyncFolder), 0);
  size_t total = files.events().size();
  for (size_t p = 0; p <= total; ++p) {
    std::vector<size_t> all = files.unsynced(p);
    check(p, files.stateAt(p, {all.begin(), all.end()}), "killed after event " + std::to_string(p));
  }
  report("off", int64_t(total) + 1);
}

}  // namespace
