// Index builds at scale, beside SQLite's CREATE INDEX on the same rows, and
// what a kill at normal leaves: the table of W2 (NAME C 20, AGE N 3, BORN D,
// AMOUNT N 10,2) with N records, written straight to its file; then
//   31 NAMES on NAME, timed, and 34 on it;
//   SQLite's CREATE INDEX on the same rows (its default setup, and single-user:
//   locking_mode=EXCLUSIVE, a memory map and a cache as large as the table);
//   a session at normal that appends to the indexed table and is killed, and
//   one killed part way through a rebuild (32): the next open finds the index
//   awaiting its rebuild, 32 mends it, 34 passes, and no sort file is left.
// Every step runs in a child process of its own, so its peak memory is its own.
//
//   build-bench/bench/qbx_build_scale [--records N] [--dir DIR] [--key NAME|AGE]
//                                     [--table people|codes] [--no-sqlite] [--no-kill] [--no-check]
//                                     [--keep] [--reuse]
// --keep leaves the tables in DIR, --reuse builds on the ones left there.
//
// --table codes is one field CODE C 10 (11-byte records), which keeps a table of
// 100 million records inside the 2 GiB a file may take.
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_random.h"
#include "bench_host.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "qbx_build_scale: %s\n", why.c_str());
  std::exit(1);
}

struct Options {
  int64_t records = 1'000'000;
  std::string dir = "/dev/shm/qbx-build-scale";
  std::string key = "NAME";
  std::string table = "people";
  bool sqlite = true, kill = true, check = true;
  bool reuse = false;  // keep the tables of an earlier run with --keep
  bool keep = false;
};

struct Field {
  const char* name;
  char type;
  int length, decimals;
};

std::vector<Field> fieldsOf(const Options& o) {
  if (o.table == "codes") return {{"CODE", 'C', 10, 0}};
  return {{"NAME", 'C', 20, 0}, {"AGE", 'N', 3, 0}, {"BORN", 'D', 8, 0}, {"AMOUNT", 'N', 10, 2}};
}

// One record's field texts, as SQLite gets them too.
struct Row {
  std::string name, born, amount;
  int age = 0;
};

class Rows {
 public:
  Row next() {
    Row row;
    row.name.assign(8 + r_.below(13), ' ');
    for (char& c : row.name) c = char('A' + r_.below(26));
    row.age = int(r_.below(100));
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", 1950 + int(r_.below(60)), 1 + int(r_.below(12)), 1 + int(r_.below(28)));
    row.born = buf;
    uint64_t cents = r_.below(10'000'000);
    std::snprintf(buf, sizeof buf, "%llu.%02llu", (unsigned long long)(cents / 100), (unsigned long long)(cents % 100));
    row.amount = buf;
    return row;
  }

 private:
  SplitMix64 r_{1};
};

void put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, v), put16(p + 2, v >> 16); }

// The table file written whole: header, descriptors, records, end mark.
void writeTable(const Options& o, const std::string& path) {
  std::vector<Field> fields = fieldsOf(o);
  int recordLength = 1;
  for (const Field& f : fields) recordLength += f.length;
  const int headerLength = 32 + 32 * int(fields.size()) + 1;
  std::vector<uint8_t> header(size_t(headerLength), 0);
  header[0] = 0x03, header[1] = 126, header[2] = 1, header[3] = 4;
  put32(&header[4], uint32_t(o.records));
  put16(&header[8], uint32_t(headerLength));
  put16(&header[10], uint32_t(recordLength));
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = &header[32 + 32 * i];
    std::strncpy(reinterpret_cast<char*>(d), fields[i].name, 10);
    d[11] = uint8_t(fields[i].type);
    d[16] = uint8_t(fields[i].length);
    d[17] = uint8_t(fields[i].decimals);
  }
  header[size_t(headerLength - 1)] = 0x0D;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fail("cannot write " + path);
  std::fwrite(header.data(), 1, header.size(), f);
  Rows rows;
  std::vector<char> block;
  block.reserve(size_t(recordLength) * 4096);
  for (int64_t r = 0; r < o.records; ++r) {
    Row row = rows.next();
    char record[64];
    std::memset(record, ' ', sizeof record);
    if (o.table == "codes") {
      std::memcpy(record + 1, row.name.data(), std::min<size_t>(row.name.size(), 10));
    } else {
      std::memcpy(record + 1, row.name.data(), row.name.size());
      std::snprintf(record + 21, 4, "%3d", row.age);
      std::memcpy(record + 24, row.born.data(), 8);
      char amount[16];
      std::snprintf(amount, sizeof amount, "%10s", row.amount.c_str());
      std::memcpy(record + 32, amount, 10);
    }
    block.insert(block.end(), record, record + recordLength);
    if (block.size() >= size_t(recordLength) * 4096) {
      std::fwrite(block.data(), 1, block.size(), f);
      block.clear();
    }
  }
  block.push_back(0x1A);
  std::fwrite(block.data(), 1, block.size(), f);
  if (std::fclose(f) != 0) fail("cannot write " + path);
}

void sqliteExec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) fail(sql + ": " + (message ? message : "?"));
}

void writeSqlite(const Options& o, const std::string& path) {
  fs::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("cannot open " + path);
  sqliteExec(db, "PRAGMA journal_mode=off");
  sqliteExec(db, "PRAGMA synchronous=off");
  if (o.table == "codes") sqliteExec(db, "CREATE TABLE people(code TEXT)");
  else sqliteExec(db, "CREATE TABLE people(name TEXT, age INTEGER, born TEXT, amount INTEGER)");
  sqlite3_stmt* insert = nullptr;
  const char* sql = o.table == "codes" ? "INSERT INTO people VALUES(?)" : "INSERT INTO people VALUES(?,?,?,?)";
  if (sqlite3_prepare_v2(db, sql, -1, &insert, nullptr) != SQLITE_OK) fail("prepare");
  sqliteExec(db, "BEGIN");
  Rows rows;
  for (int64_t r = 0; r < o.records; ++r) {
    Row row = rows.next();
    sqlite3_reset(insert);
    if (o.table == "codes") {
      sqlite3_bind_text(insert, 1, row.name.data(), int(std::min<size_t>(row.name.size(), 10)), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_text(insert, 1, row.name.data(), int(row.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 2, row.age);
      sqlite3_bind_text(insert, 3, row.born.data(), int(row.born.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 4, std::llround(std::strtod(row.amount.c_str(), nullptr) * 100));
    }
    if (sqlite3_step(insert) != SQLITE_DONE) fail("insert");
  }
  sqliteExec(db, "COMMIT");
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

// ---- steps, each in a child process -----------------------------------------

struct Step {
  bool ok = false;
  double seconds = 0, peakMB = 0;
  std::string text;  // what the child printed
};

// Runs `body` in a child; it prints its result and returns its exit status.
Step inChild(const std::function<int(std::string&)>& body, double killAfter = 0) {
  int out[2];
  if (pipe(out) != 0) fail("pipe");
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string text;
    double start = now();
    int status = body(text);
    char line[64];
    std::snprintf(line, sizeof line, "%.6f ", now() - start);
    text = line + text;
    if (write(out[1], text.data(), text.size()) < 0) _exit(3);
    _exit(status);
  }
  close(out[1]);
  if (killAfter > 0) {
    usleep(useconds_t(killAfter * 1e6));
    kill(pid, SIGKILL);
  }
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Step s;
  s.peakMB = double(usage.ru_maxrss) / 1024.0;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!text.empty()) {
    s.seconds = std::strtod(text.c_str(), nullptr);
    s.text = text.substr(text.find(' ') + 1);
  }
  return s;
}

BenchHost* host() {
  static BenchHost h;
  return &h;
}

std::string q(std::initializer_list<std::string> args) { return host()->q(args); }

// A session with the table (and the index when it exists) open.
void openSession(const Options& o, const char* level, bool withIndex) {
  host()->setString("gDBDurability", level);
  q({"1"});
  if (q({"3", o.dir + "/T"}) != "1") fail("cannot open the table");
  if (withIndex && q({"7", o.dir + "/IX"}) != "1") fail("cannot open the index");
}

int sortFilesLeft(const Options& o) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(o.dir)) {
    std::string name = entry.path().filename().string();
    if (name.size() == 12 && name.rfind("QB", 0) == 0 && name.substr(8) == ".TMP") ++n;
  }
  return n;
}

void report(const char* what, const Step& s, const std::string& extra = "", bool killed = false) {
  if (killed) {
    std::printf("%-44s %9s    %7.1f MB peak  killed%s\n", what, "", s.peakMB, extra.c_str());
  } else {
    std::printf("%-44s %9.3f s  %7.1f MB peak  %s%s\n", what, s.seconds, s.peakMB, s.ok ? "" : "FAILED ",
                (s.text + extra).c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--records") o.records = std::stoll(value());
    else if (a == "--dir") o.dir = value();
    else if (a == "--key") o.key = value();
    else if (a == "--table") o.table = value();
    else if (a == "--no-sqlite") o.sqlite = false;
    else if (a == "--no-kill") o.kill = false;
    else if (a == "--no-check") o.check = false;
    else if (a == "--keep") o.keep = true;
    else if (a == "--reuse") o.reuse = true;
    else fail("unknown option " + a);
  }
  if (o.table == "codes" && o.key == "NAME") o.key = "CODE";
  if (!o.reuse) fs::remove_all(o.dir);
  fs::create_directories(o.dir);
  std::printf("%lld records, table %s, key %s, in %s\n", (long long)o.records, o.table.c_str(), o.key.c_str(),
              o.dir.c_str());

  double t0 = now();
  if (!o.reuse || !fs::exists(o.dir + "/T.DBF")) writeTable(o, o.dir + "/T.DBF");
  std::printf("%-44s %9.3f s\n", "table written (setup)", now() - t0);
  if (o.sqlite && (!o.reuse || !fs::exists(o.dir + "/s.db"))) {
    t0 = now();
    writeSqlite(o, o.dir + "/s.db");
    std::printf("%-44s %9.3f s\n", "SQLite table written (setup)", now() - t0);
  }

  bool failed = false;
  Step build = inChild([&](std::string& text) {
    openSession(o, "full", false);
    std::string r = q({"31", o.dir + "/IX", o.key, "0", "0"});
    text = "reply " + r;
    return r == "1" ? 0 : 1;
  });
  report("31 create index, full", build);
  failed |= !build.ok;

  if (o.check) {
  Step check = inChild([&](std::string& text) {
    openSession(o, "full", true);
    std::string r = q({"34", "1"});
    text = "reply " + r;
    return r == "0" ? 0 : 1;
  });
  report("34 check index", check);
  failed |= !check.ok;
  }

  if (o.sqlite) {
    std::string column = o.key == "AGE" ? "age" : o.table == "codes" ? "code" : "name";
    for (bool best : {false, true}) {
      Step s = inChild([&](std::string&) {
        sqlite3* db = nullptr;
        if (sqlite3_open((o.dir + "/s.db").c_str(), &db) != SQLITE_OK) return 1;
        sqliteExec(db, "DROP INDEX IF EXISTS ix");
        if (best) {
          sqliteExec(db, "PRAGMA locking_mode=EXCLUSIVE");
          sqliteExec(db, "PRAGMA mmap_size=" + std::to_string(int64_t(1) << 40));
          sqliteExec(db, "PRAGMA cache_size=-" + std::to_string(fs::file_size(o.dir + "/s.db") / 1024 + 1024));
        }
        double start = now();
        sqliteExec(db, "CREATE INDEX ix ON people(" + column + ")");
        (void)start;
        sqlite3_close(db);
        return 0;
      });
      report(best ? "SQLite CREATE INDEX, exclusive + mmap + cache" : "SQLite CREATE INDEX, default", s);
      if (s.ok && build.ok)
        std::printf("%-44s %9.2f x (time), %5.2f x (peak memory)\n", "  ratio 31 / this", build.seconds / s.seconds,
                    build.peakMB / s.peakMB);
      failed |= !s.ok;
    }
  }

  if (o.kill) {
    // A session at normal appends and is killed: the index it changed awaits
    // its rebuild.
    Step killed = inChild([&](std::string&) {
      openSession(o, "normal", true);
      if (q({"30", "", "0", o.table == "codes" ? "CODE,ZZZZ" : "NAME,ZZZZ\rAGE,1"}) != "0") return 1;
      raise(SIGKILL);
      return 0;
    });
    report("append at normal, then killed", killed, "", true);
    Step mend = inChild([&](std::string& text) {
      openSession(o, "normal", true);
      std::string before = q({"34", "1"});
      double start = now();
      std::string rebuilt = q({"32", "1"});
      double took = now() - start;
      std::string after = q({"34", "1"});
      char line[160];
      std::snprintf(line, sizeof line, "34 before: %s; 32: %s in %.3f s; 34 after: %s; count %s", before.c_str(),
                    rebuilt.c_str(), took, after.c_str(), q({"19"}).c_str());
      text = line;
      q({"2"});
      return rebuilt == "0" && after == "0" ? 0 : 1;
    });
    report("open, 34, 32 at normal, 34", mend);
    failed |= !mend.ok;

    // Killed part way through a rebuild: while it sorts (a third of what the
    // build took) and while it writes the tree (nine tenths).
    for (double part : {1.0 / 3, 0.9}) {
      Step cut = inChild(
          [&](std::string&) {
            openSession(o, "normal", true);
            q({"32", "1"});
            return 0;
          },
          build.seconds * part);
      int left = sortFilesLeft(o);
      std::string what = "32 at normal, killed at " + std::to_string(int(part * 100)) + "% of 31's time";
      report(what.c_str(), cut, ", sort files left: " + std::to_string(left), true);
      Step again = inChild([&](std::string& text) {
        openSession(o, "normal", true);
        std::string before = q({"34", "1"});
        int afterOpen = sortFilesLeft(o);
        double start = now();
        std::string rebuilt = q({"32", "1"});
        double took = now() - start;
        std::string after = q({"34", "1"});
        char line[200];
        std::snprintf(line, sizeof line, "34 before: %s; sort files after the open: %d; 32: %s in %.3f s; 34 after: %s",
                      before.c_str(), afterOpen, rebuilt.c_str(), took, after.c_str());
        text = line;
        return rebuilt == "0" && after == "0" && afterOpen == 0 ? 0 : 1;
      });
      report("  open, 34, 32, 34", again);
      failed |= !again.ok;
    }
  }
  if (!o.keep) fs::remove_all(o.dir);
  return failed ? 1 : 0;
}
