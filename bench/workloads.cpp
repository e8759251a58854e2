// The workload driver: W1 to W6 through libquillbox.so's Call entry, loaded by
// the quillbox program's host exactly as a script drives it, and the same
// workloads on SQLite, side by side in one run. Every cell runs in a child
// process of its own (this program, started again with --cell), so that its
// peak memory is its own; syncs are counted by the fsync and fdatasync below,
// which stand in front of the C library's for the engine and SQLite alike.
//
//   build-bench/bench/qbx_workloads [--quick] [--disk DIR] [--shm DIR]
//
// Cells that promise durability run on DIR (default: bench-data in the current
// folder, which should be on the disk); the CPU cells on /dev/shm.
#include <dlfcn.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_random.h"
#include "library_host.h"
#include "script.h"
#include "script_host.h"

namespace fs = std::filesystem;

// ---- Sync counting ----------------------------------------------------------

namespace {
std::atomic<int64_t> syncCalls{0};

template <class F>
F realFunction(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  static auto real = realFunction<int (*)(int)>("fdatasync");
  ++syncCalls;
  return real(fd);
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  static auto real = realFunction<int (*)(int)>("fsync");
  ++syncCalls;
  return real(fd);
}

namespace {

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

// ---- The data ---------------------------------------------------------------

std::string nextName(SplitMix64& r) {
  std::string name(8 + r.below(13), ' ');
  for (char& c : name) c = static_cast<char>('A' + r.below(26));
  return name;
}

int64_t dayNumber(int y, int m, int d) {  // days since 1970-01-01, proleptic Gregorian
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string dateText(int64_t days) {  // YYYYMMDD of a day number
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp + (mp < 10 ? 3 : -9);
  int64_t y = yoe + era * 400 + (m <= 2);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", int(y), int(m), int(d));
  return buf;
}

const int64_t kFirstBorn = dayNumber(1950, 1, 1);
const int64_t kBornDays = dayNumber(2010, 12, 31) - kFirstBorn + 1;

struct Person {
  std::string name;
  int age;
  std::string born;
  int64_t cents;
};

// The records of the tables, in order, from seed 1.
class People {
 public:
  explicit People(uint64_t skip = 0) {
    for (uint64_t i = 0; i < skip; ++i) next();
  }
  Person next() {
    Person p;
    p.name = nextName(r_);
    p.age = static_cast<int>(r_.below(100));
    p.born = dateText(kFirstBorn + static_cast<int64_t>(r_.below(static_cast<uint64_t>(kBornDays))));
    p.cents = static_cast<int64_t>(r_.below(10'000'000));
    return p;
  }

 private:
  SplitMix64 r_{1};
};

std::string amountText(int64_t cents) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(cents / 100), static_cast<long long>(cents % 100));
  return buf;
}

int64_t centsOf(const std::string& text) {
  int64_t v = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  return v;
}

std::string recordInput(const Person& p) {
  return "NAME," + p.name + "\rAGE," + std::to_string(p.age) + "\rBORN," + p.born + "\rAMOUNT," +
         amountText(p.cents);
}

// The NAME of each record that W3 seeks: records drawn with seed 3. Kept in
// one block of fixed-size texts, so that the list weighs little in a cell's
// peak memory.
constexpr size_t kKeyRoom = 21;
class Keys {
 public:
  explicit Keys(int64_t count) : texts_(static_cast<size_t>(count) * kKeyRoom, '\0') {}
  void set(int64_t i, const std::string& key) { key.copy(&texts_[static_cast<size_t>(i) * kKeyRoom], kKeyRoom - 1); }
  const char* operator[](int64_t i) const { return &texts_[static_cast<size_t>(i) * kKeyRoom]; }
  int64_t size() const { return static_cast<int64_t>(texts_.size() / kKeyRoom); }

 private:
  std::vector<char> texts_;
};

Keys seekKeys(int64_t records, int64_t count) {
  SplitMix64 r(3);
  std::vector<std::pair<int64_t, int64_t>> wanted;  // record index, position
  for (int64_t i = 0; i < count; ++i) wanted.emplace_back(static_cast<int64_t>(r.below(records)), i);
  std::sort(wanted.begin(), wanted.end());
  Keys keys(count);
  People people;
  int64_t at = 0;
  Person p = people.next();
  for (const auto& [index, position] : wanted) {
    while (at < index) {
      p = people.next();
      ++at;
    }
    keys.set(position, p.name);
  }
  return keys;
}

// W6: the records to rewrite and their new names, from seed 6.
struct Update {
  int64_t record;  // from 1
  std::string name;
};
std::vector<Update> updates(int64_t records, int64_t count) {
  SplitMix64 r(6);
  std::vector<Update> list;
  for (int64_t i = 0; i < count; ++i) {
    int64_t record = static_cast<int64_t>(r.below(records)) + 1;
    list.push_back({record, nextName(r)});
  }
  return list;
}

// ---- One cell ---------------------------------------------------------------

using Options = std::map<std::string, std::string>;

std::string option(const Options& o, const char* key, const char* fallback = nullptr) {
  auto it = o.find(key);
  if (it != o.end()) return it->second;
  if (!fallback) fail(std::string("cell without ") + key);
  return fallback;
}
int64_t number(const Options& o, const char* key, const char* fallback = nullptr) {
  return std::stoll(option(o, key, fallback));
}

// What a cell measured: the timed operations, their syncs and a check value
// that both engines must agree on.
struct Measure {
  int64_t ops = 0;
  double seconds = 0;
  int64_t syncs = 0;
  int64_t check = 0;
  std::vector<Measure> windows;  // a grow cell: the appends timed at each size
};

class Timer {
 public:
  Timer() : start_(now()), syncs_(syncCalls.load()) {}
  Measure stop(int64_t ops, int64_t check = 0) const {
    return Measure{ops, now() - start_, syncCalls.load() - syncs_, check, {}};
  }

 private:
  double start_;
  int64_t syncs_;
};

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find(',', pos);
    if (end == std::string::npos) end = s.size();
    if (end > pos) out.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The growth cells' run: `append` one record after another from an empty
// table, as a table grows in use (W1), timing the `window` appends centred
// on each of `sizes`.
template <class Append>
Measure growingRun(const Options& o, Append append) {
  std::vector<int64_t> sizes;
  for (const std::string& size : split(option(o, "sizes"))) sizes.push_back(std::stoll(size));
  const int64_t window = number(o, "window");
  People people;
  Measure all;
  int64_t made = 0;
  for (int64_t size : sizes) {
    for (; made < size - window / 2; ++made) append(people.next());
    Timer t;
    for (int64_t end = made + window; made < end; ++made) append(people.next());
    all.windows.push_back(t.stop(window));
    all.ops += window;
    all.seconds += all.windows.back().seconds;
    all.syncs += all.windows.back().syncs;
  }
  return all;
}

// ---- Quillbox through the library -----------------------------------------

class Quillbox {
 public:
  explicit Quillbox(const Options& o) : host_(qbtool::makeLibraryHost(option(o, "library"), ".")) {
    host_->setGlobal("gDBDurability", qbtool::ScriptValue::ofString(option(o, "level", "full")));
    expect(q({"1"}), "0", "start session");
  }
  ~Quillbox() { q({"2"}); }

  std::string q(std::initializer_list<std::string> args) {
    args_.clear();
    for (const std::string& a : args) args_.push_back(qbtool::ScriptValue::ofString(a));
    return host_->callQuillbox(args_).text;
  }
  // A command whose arguments were made beforehand, as a walk sends the same
  // two again and again (SQLite's statement is likewise prepared once).
  std::string q(const std::vector<qbtool::ScriptValue>& args) { return std::move(host_->callQuillbox(args).text); }
  static std::vector<qbtool::ScriptValue> arguments(std::initializer_list<const char*> args) {
    std::vector<qbtool::ScriptValue> made;
    for (const char* a : args) made.push_back(qbtool::ScriptValue::ofString(a));
    return made;
  }
  static void expect(const std::string& got, const char* want, const std::string& what) {
    if (got != want) fail(what + " replied " + got);
  }
  static std::string number(const std::string& reply, const std::string& what) {
    if (reply.empty() || reply[0] == '-') fail(what + " replied " + reply);
    return reply;
  }

  std::string createTable(const std::string& dir) {
    return number(q({"33", dir + "/PEOPLE", "4", "NAME,C,20,AGE,N,3,0,BORN,D,AMOUNT,N,10,2", "0"}), "create table");
  }
  std::string openTable(const std::string& dir) { return number(q({"3", dir + "/PEOPLE"}), "open table"); }
  std::string createIndex(const std::string& dir, const char* file, const char* key) {
    return number(q({"31", dir + "/" + file, key, "0", "0"}), std::string("create index ") + file);
  }
  std::string openIndex(const std::string& dir, const char* file) {
    return number(q({"7", dir + "/" + file}), std::string("open index ") + file);
  }
  void append(const Person& p) { expect(q({"30", "", "0", recordInput(p)}), "0", "append"); }
  qbtool::ScriptHost& host() { return *host_; }

 private:
  std::unique_ptr<qbtool::ScriptHost> host_;
  std::vector<qbtool::ScriptValue> args_;
};

// W4 as a script: the same two calls a record, the amount summed in cents.
const char* const kWalkScript = R"(global gVisited, gCents, gLast
set gVisited = 0
set gCents = 0.0
set r = Quillbox("11")
repeat while r = "0"
  set gCents = gCents + integer(value(Quillbox("26", "AMOUNT")) * 100)
  set gVisited = gVisited + 1
  set r = Quillbox("14", "1")
end repeat
set gLast = r
)";

double number(const qbtool::ScriptValue& v) {
  return v.kind == qbtool::ScriptValue::Kind::Float ? v.number : v.integer;
}

Measure quillboxCell(const std::string& work, const Options& o) {
  const std::string dir = option(o, "dir");
  Quillbox db(o);
  if (work == "load") {  // the table without indexes, not timed as a workload
    db.createTable(dir);
    int64_t n = number(o, "n");
    People people;
    Timer t;
    for (int64_t i = 0; i < n; ++i) db.append(people.next());
    return t.stop(n);
  }
  if (work == "grow") {  // the growth bound's cells
    db.createTable(dir);
    db.createIndex(dir, "NAMES", "NAME");
    db.createIndex(dir, "AGES", "AGE");
    Measure m = growingRun(o, [&](const Person& p) { db.append(p); });
    m.check = std::stoll(db.q({"19"}));
    return m;
  }
  if (work == "append") {  // W1 and the growth cells: appends with both indexes open
    int64_t first = number(o, "first"), n = number(o, "n");
    if (first == 0) {
      db.createTable(dir);
      db.createIndex(dir, "NAMES", "NAME");
      db.createIndex(dir, "AGES", "AGE");
    } else {
      db.openTable(dir);
      db.openIndex(dir, "NAMES");
      db.openIndex(dir, "AGES");
    }
    // Records are made as they go (as for SQLite): a batch made before would
    // count in the peak memory.
    People people(static_cast<uint64_t>(first));
    // Appends before the timed ones bring the nodes of the paths in use into
    // memory, as a table in use has them.
    for (int64_t i = number(o, "warm", "0"); i > 0; --i) db.append(people.next());
    Timer t;
    for (int64_t i = 0; i < n; ++i) db.append(people.next());
    Measure m = t.stop(n);
    m.check = std::stoll(db.q({"19"}));
    return m;
  }
  db.openTable(dir);
  if (work == "index") {  // W2: one index build over the whole table
    const std::string file = option(o, "file", "NAMES"), key = option(o, "key", "NAME");
    fs::remove(dir + "/" + file + ".NDX");
    Timer t;
    db.createIndex(dir, file.c_str(), key.c_str());
    Measure m = t.stop(1);
    m.check = std::stoll(db.q({"19"}));
    return m;
  }
  if (work == "sum") {  // W5
    // Physical order, no index open: the sum reads every record either way.
    Timer t;
    std::string r = db.q({"22", "AMOUNT"});
    Measure m = t.stop(1);
    m.check = std::llround(std::strtod(r.c_str(), nullptr) * 100);
    return m;
  }
  const std::string names = db.openIndex(dir, "NAMES");
  if (work == "update") {  // W6: rewrite NAME, both indexes open
    db.openIndex(dir, "AGES");
    std::vector<Update> list = updates(number(o, "records"), number(o, "n"));
    Timer t;
    for (const Update& u : list)
      Quillbox::expect(db.q({"30", "", std::to_string(u.record), "NAME," + u.name}), "0", "rewrite");
    return t.stop(static_cast<int64_t>(list.size()));
  }
  db.q({"9", names});
  if (work == "seek") {  // W3
    Keys keys = seekKeys(number(o, "records"), number(o, "n"));
    int64_t found = 0;
    Timer t;
    for (int64_t i = 0; i < keys.size(); ++i) {
      std::string r = db.q({"13", keys[i]});
      found += r == "0" || r == "2";
    }
    return t.stop(keys.size(), found);
  }
  if (work == "walk") {  // W4: NAME order, AMOUNT of each record
    int64_t visited = 0, cents = 0;
    const std::vector<qbtool::ScriptValue> first = Quillbox::arguments({"11"}),
                                           amount = Quillbox::arguments({"26", "AMOUNT"}),
                                           skip = Quillbox::arguments({"14", "1"});
    Timer t;
    std::string r = db.q(first);
    while (r == "0") {
      cents += centsOf(db.q(amount));
      ++visited;
      r = db.q(skip);
    }
    Measure m = t.stop(visited, cents);
    if (r != "3") fail("walk stopped with " + r);
    return m;
  }
  if (work == "walkscript") {  // W4 as a quillbox script runs it
    std::istringstream script(kWalkScript);
    std::ostringstream out, err;
    Timer t;
    int status = qbtool::runScript(script, db.host(), out, err, qbtool::RunOptions{});
    const int64_t visited = std::llround(number(db.host().getGlobal("gVisited")));
    Measure m = t.stop(visited, std::llround(number(db.host().getGlobal("gCents"))));
    if (status != 0) fail("walk script: " + err.str());
    if (db.host().getGlobal("gLast").text != "3") fail("walk script stopped with " + db.host().getGlobal("gLast").text);
    return m;
  }
  fail("no Quillbox workload " + work);
}

// ---- SQLite -------------------------------------------------------------------

class Sqlite {
 public:
  explicit Sqlite(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) fail("sqlite3_open " + file);
  }
  ~Sqlite() {
    for (auto& [sql, s] : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void exec(const std::string& sql) {
    char* why = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &why) != SQLITE_OK) {
      std::string w = why ? why : "?";
      sqlite3_free(why);
      fail(sql + ": " + w);
    }
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt*& s = statements_[sql];
    if (!s && sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) fail(sql + ": " + sqlite3_errmsg(db_));
    sqlite3_reset(s);
    return s;
  }
  int64_t one(const std::string& sql) {
    sqlite3_stmt* s = prepare(sql);
    if (sqlite3_step(s) != SQLITE_ROW) fail(sql);
    return sqlite3_column_int64(s, 0);
  }
  void done(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) fail(std::string("step: ") + sqlite3_errmsg(db_));
  }
  void insert(const Person& p) {
    if (!insert_) insert_ = prepare("INSERT INTO people VALUES(?,?,?,?)");
    sqlite3_stmt* s = insert_;
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, p.name.data(), static_cast<int>(p.name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 2, p.age);
    sqlite3_bind_text(s, 3, p.born.data(), static_cast<int>(p.born.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 4, p.cents);
    done(s);
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
  sqlite3_stmt* insert_ = nullptr;
};

Measure sqliteCell(const std::string& work, const Options& o) {
  const std::string file = option(o, "dir") + "/people.db";
  Sqlite db(file);
  db.exec("PRAGMA journal_mode=" + option(o, "journal", "delete"));
  db.exec("PRAGMA synchronous=" + option(o, "sync", "full"));
  // SQLite as a single-user program would set it up: the file locked once
  // for the whole connection, and for "best" read through a memory map with
  // a page cache that holds the whole database.
  const std::string setup = option(o, "setup", "default");
  if (setup == "exclusive" || setup == "best") db.exec("PRAGMA locking_mode=EXCLUSIVE");
  if (setup == "best") {
    std::error_code ec;
    const auto bytes = static_cast<int64_t>(fs::file_size(file, ec));
    const int64_t kib = (ec ? 0 : bytes / 1024) * 2 + 8192;  // room for an index built beside the table
    db.exec("PRAGMA mmap_size=" + std::to_string(std::max<int64_t>(bytes * 2, int64_t{1} << 30)));
    db.exec("PRAGMA cache_size=-" + std::to_string(kib));
  }
  if (work == "load") {
    db.exec("CREATE TABLE people(name TEXT, age INTEGER, born TEXT, amount INTEGER)");
    int64_t n = number(o, "n");
    People people;
    Timer t;
    db.exec("BEGIN");
    for (int64_t i = 0; i < n; ++i) db.insert(people.next());
    db.exec("COMMIT");
    return t.stop(n);
  }
  if (work == "grow") {  // one transaction per insert
    db.exec("CREATE TABLE people(name TEXT, age INTEGER, born TEXT, amount INTEGER)");
    db.exec("CREATE INDEX names ON people(name)");
    db.exec("CREATE INDEX ages ON people(age)");
    Measure m = growingRun(o, [&](const Person& p) { db.insert(p); });
    m.check = db.one("SELECT count(*) FROM people");
    return m;
  }
  if (work == "append") {
    int64_t first = number(o, "first"), n = number(o, "n");
    if (first == 0) {
      db.exec("CREATE TABLE people(name TEXT, age INTEGER, born TEXT, amount INTEGER)");
      db.exec("CREATE INDEX names ON people(name)");
      db.exec("CREATE INDEX ages ON people(age)");
    }
    People people(static_cast<uint64_t>(first));
    for (int64_t i = number(o, "warm", "0"); i > 0; --i) db.insert(people.next());
    bool oneTransaction = option(o, "txn", "each") == "all";
    Timer t;
    if (oneTransaction) db.exec("BEGIN");
    for (int64_t i = 0; i < n; ++i) db.insert(people.next());
    if (oneTransaction) db.exec("COMMIT");
    Measure m = t.stop(n);
    m.check = db.one("SELECT count(*) FROM people");
    return m;
  }
  if (work == "index") {
    db.exec("DROP INDEX IF EXISTS " + option(o, "file", "names"));
    std::string sql = "CREATE INDEX " + option(o, "file", "names") + " ON people(" + option(o, "key", "name") + ")";
    Timer t;
    db.exec(sql);
    Measure m = t.stop(1);
    m.check = db.one("SELECT count(*) FROM people");
    return m;
  }
  if (work == "update") {
    std::vector<Update> list = updates(number(o, "records"), number(o, "n"));
    sqlite3_stmt* s = db.prepare("UPDATE people SET name=? WHERE rowid=?");
    Timer t;
    for (const Update& u : list) {
      sqlite3_reset(s);
      sqlite3_bind_text(s, 1, u.name.data(), static_cast<int>(u.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(s, 2, u.record);
      db.done(s);
    }
    return t.stop(static_cast<int64_t>(list.size()));
  }
  if (work == "seek") {
    Keys keys = seekKeys(number(o, "records"), number(o, "n"));
    int64_t found = 0;
    sqlite3_stmt* s = db.prepare("SELECT rowid FROM people WHERE name=?");
    Timer t;
    for (int64_t i = 0; i < keys.size(); ++i) {
      sqlite3_reset(s);
      sqlite3_bind_text(s, 1, keys[i], -1, SQLITE_TRANSIENT);
      found += sqlite3_step(s) == SQLITE_ROW;
    }
    return t.stop(keys.size(), found);
  }
  if (work == "walk") {
    int64_t visited = 0, cents = 0;
    Timer t;
    sqlite3_stmt* s = db.prepare("SELECT amount FROM people INDEXED BY names ORDER BY name");
    while (sqlite3_step(s) == SQLITE_ROW) {
      cents += sqlite3_column_int64(s, 0);
      ++visited;
    }
    return t.stop(visited, cents);
  }
  if (work == "sum") {
    Timer t;
    int64_t sum = db.one("SELECT sum(amount) FROM people");
    return t.stop(1, sum);
  }
  fail("no SQLite workload " + work);
}

// ---- The machine's floors ------------------------------------------------------

// The disk's sync floor: a 512-byte write in place, then fdatasync, as often
// as W1 appends. The file is written and synced first, so that no write
// changes its length or its blocks.
Measure syncFloorCell(const Options& o) {
  const std::string path = option(o, "dir") + "/floor.bin";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("open " + path);
  std::vector<char> block(65536, 'x');
  if (::pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()) || ::fsync(fd) != 0)
    fail("write " + path);
  const int64_t n = number(o, "n");
  // With "header": also 4 bytes at offset 4 before each sync, as an append
  // writes its record and then the table's record count: two pages to flush.
  const bool header = option(o, "header", "0") == "1";
  Timer t;
  for (int64_t i = 0; i < n; ++i) {
    block[static_cast<size_t>(i % 512)] = static_cast<char>('a' + i % 26);
    if (::pwrite(fd, block.data(), 512, 4096) != 512 || (header && ::pwrite(fd, block.data(), 4, 4) != 4) ||
        ::fdatasync(fd) != 0)
      fail("write and sync " + path);
  }
  Measure m = t.stop(n);
  ::close(fd);
  return m;
}

// The page-cache read floor of a file: read whole, in blocks of a size that
// stays in the processor's cache, into one buffer that was touched before.
Measure readFloorCell(const Options& o) {
  const std::string path = option(o, "file");
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("open " + path);
  std::vector<char> block(static_cast<size_t>(number(o, "block", "131072")));
  auto readAll = [&] {
    int64_t total = 0;
    for (ssize_t got; (got = ::pread(fd, block.data(), block.size(), total)) > 0;) total += got;
    return total;
  };
  readAll();
  Timer t;
  const int64_t bytes = readAll();
  Measure m = t.stop(1, bytes);
  ::close(fd);
  return m;
}

int runCell(int argc, char** argv) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    size_t eq = a.find('=');
    if (eq != std::string::npos) o[a.substr(0, eq)] = a.substr(eq + 1);
  }
  try {
    const std::string engine = option(o, "engine"), work = option(o, "work");
    Measure m = engine == "quillbox" ? quillboxCell(work, o)
                : engine == "sqlite"   ? sqliteCell(work, o)
                : work == "sync"       ? syncFloorCell(o)
                                       : readFloorCell(o);
    std::printf("ops=%lld seconds=%.9f syncs=%lld check=%lld\n", static_cast<long long>(m.ops), m.seconds,
                static_cast<long long>(m.syncs), static_cast<long long>(m.check));
    for (const Measure& w : m.windows)
      std::printf("window ops=%lld seconds=%.9f syncs=%lld\n", static_cast<long long>(w.ops), w.seconds,
                  static_cast<long long>(w.syncs));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qbx_workloads cell: %s\n", e.what());
    return 1;
  }
}

// ---- The driver -----------------------------------------------------------------

struct Result {
  bool ok = false;
  Measure m;
  double peakMB = 0;
};

// The processor every cell runs on, or -1 for any (--cpu).
int cellProcessor = -1;

// Cells whose run failed: any one fails the whole run.
int failedCells = 0;

// Runs one cell in a child process; its peak memory comes from wait4.
Result cell(const Options& o) {
  std::vector<std::string> words = {"qbx_workloads", "--cell"};
  for (const auto& [k, v] : o) words.push_back(k + "=" + v);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) fail("pipe");
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (cellProcessor >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cellProcessor, &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Result r;
  long long ops = 0, syncs = 0, check = 0;
  double seconds = 0;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
      std::sscanf(text.c_str(), "ops=%lld seconds=%lf syncs=%lld check=%lld", &ops, &seconds, &syncs, &check) == 4) {
    r.ok = true;
    r.m = Measure{ops, seconds, syncs, check, {}};
    for (size_t at = text.find("\nwindow "); at != std::string::npos; at = text.find("\nwindow ", at + 1)) {
      Measure w;
      long long wops = 0, wsyncs = 0;
      if (std::sscanf(text.c_str() + at, "\nwindow ops=%lld seconds=%lf syncs=%lld", &wops, &w.seconds, &wsyncs) == 3) {
        w.ops = wops;
        w.syncs = wsyncs;
        r.m.windows.push_back(w);
      }
    }
  }
  r.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (!r.ok) {
    ++failedCells;
    std::string what;
    for (const auto& [k, v] : o) what += " " + k + "=" + v;
    std::fprintf(stderr, "qbx_workloads: a cell failed (%s %d):%s\n", WIFEXITED(status) ? "exit status" : "signal",
                 WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status), what.c_str());
  }
  return r;
}

std::string perOp(const Result& r) {
  if (!r.ok) return "failed";
  double s = r.m.seconds / static_cast<double>(r.m.ops ? r.m.ops : 1);
  char buf[32];
  if (s >= 1) std::snprintf(buf, sizeof buf, "%.2f s", s);
  else if (s >= 1e-3) std::snprintf(buf, sizeof buf, "%.3g ms", s * 1e3);
  else std::snprintf(buf, sizeof buf, "%.3g µs", s * 1e6);
  return buf;
}

std::string syncsPerOp(const Result& r) {
  if (!r.ok) return "-";
  char buf[32];
  double perOp = static_cast<double>(r.m.syncs) / static_cast<double>(r.m.ops ? r.m.ops : 1);
  std::snprintf(buf, sizeof buf, perOp < 1000 ? "%.3g" : "%.0f", perOp);
  return buf;
}

std::string ratio(const Result& a, const Result& b) {
  if (!a.ok || !b.ok || b.m.seconds <= 0 || !a.m.ops || !b.m.ops) return "-";
  double x = (a.m.seconds / a.m.ops) / (b.m.seconds / b.m.ops);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f×", x);
  return buf;
}

// Quillbox's time per operation over the peer's; negative when either failed.
double timeRatio(const Result& a, const Result& b) {
  if (!a.ok || !b.ok || b.m.seconds <= 0 || !a.m.ops || !b.m.ops) return -1;
  return (a.m.seconds / a.m.ops) / (b.m.seconds / b.m.ops);
}

double secondsPerOp(const Result& r) { return r.ok && r.m.ops ? r.m.seconds / double(r.m.ops) : 1e300; }

// The run whose time per operation is the median of the runs.
Result median(std::vector<Result> runs) {
  std::sort(runs.begin(), runs.end(), [](const Result& a, const Result& b) { return secondsPerOp(a) < secondsPerOp(b); });
  return runs[runs.size() / 2];
}

// A cell a bound is checked on runs `times` times, alternating with its
// peer, so that a disk or a machine that is slower for a while weighs on
// both sides alike; each side reports its median run. `q` and `s` hold the
// first run of each already.
void alternate(int times, Result& q, Result& s, const std::function<Result()>& runQ,
               const std::function<Result()>& runS) {
  std::vector<Result> qs = {q}, ss = {s};
  for (int i = 1; i < times; ++i) {
    qs.push_back(runQ());
    ss.push_back(runS());
  }
  q = median(qs);
  s = median(ss);
}

// One side of a race: a cell, how it runs and its median result.
struct Peer {
  std::string name;
  std::function<Result()> run;
  Result result;
};

// Runs every side `times` times, taking turns, so that a disk or a machine
// that is slower for a while weighs on every side alike; each side keeps
// its median run.
void race(int times, std::vector<Peer>& ours, std::vector<Peer>& theirs) {
  std::vector<std::vector<Result>> runs(ours.size() + theirs.size());
  for (int i = 0; i < times; ++i) {
    for (size_t k = 0; k < ours.size(); ++k) runs[k].push_back(ours[k].run());
    for (size_t k = 0; k < theirs.size(); ++k) runs[ours.size() + k].push_back(theirs[k].run());
  }
  for (size_t k = 0; k < ours.size(); ++k) ours[k].result = median(runs[k]);
  for (size_t k = 0; k < theirs.size(); ++k) theirs[k].result = median(runs[ours.size() + k]);
}

// The fastest of the first `count` peers.
size_t fastest(const std::vector<Peer>& peers, size_t count) {
  size_t best = 0;
  for (size_t k = 1; k < count && k < peers.size(); ++k)
    if (secondsPerOp(peers[k].result) < secondsPerOp(peers[best].result)) best = k;
  return best;
}

// One bound set for a ratio, and what this run measured.
struct Target {
  std::string what;
  double bound;
  bool run = false;      // its cells were run (they may have failed)
  double measured = -1;  // -1: a cell it needs failed
};

std::string megabytes(const Result& r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", r.peakMB);
  return buf;
}

void row(const std::string& workload, const std::string& quillboxCell, const Result& q, const std::string& peer,
         const Result& s) {
  std::printf("| %s | %s | %s | %s | %s | %s | %s/%s | %s/%s |\n", workload.c_str(), quillboxCell.c_str(),
              perOp(q).c_str(), peer.c_str(), perOp(s).c_str(), ratio(q, s).c_str(), syncsPerOp(q).c_str(),
              syncsPerOp(s).c_str(), megabytes(q).c_str(), megabytes(s).c_str());
  std::fflush(stdout);
}

// A fresh, empty folder.
std::string folder(const std::string& base, const std::string& name) {
  std::string dir = base + "/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void syncPath(const std::string& path, bool directory) {
  int fd = open(path.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    close(fd);
  }
}

// The files of one folder into another, made durable, so that a cell on the
// disk starts from files that are already there.
std::string copyOf(const std::string& from, const std::string& base, const std::string& name) {
  std::string dir = folder(base, name);
  for (const auto& e : fs::directory_iterator(from)) {
    fs::path to = fs::path(dir) / e.path().filename();
    fs::copy_file(e.path(), to);
    syncPath(to.string(), false);
  }
  syncPath(dir, true);
  return dir;
}

std::string fileSystem(const std::string& path) {
  struct statfs s{};
  if (statfs(path.c_str(), &s) != 0) return "?";
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    default: return "other";
  }
}

std::string text(int64_t n) { return std::to_string(n); }

struct Plan {
  int64_t records = 1'000'000;   // W2 to W6
  int64_t appends = 100'000;     // W1
  int64_t seeks = 100'000;       // W3
  int64_t rewrites = 10'000;     // W6
  int64_t window = 2'000;        // appends measured after opening a table of each size afresh
  int64_t growWindow = 4'000;    // appends measured around each size of a table growing in one session
  std::vector<int64_t> sizes = {10'000, 100'000, 1'000'000};
  std::vector<std::string> levels = {"full", "normal", "off"};
  int64_t big = 10'000'000;      // the large table of the 10M cells (W2, W4, W5); 0: none
  int repeat = 3;                // runs of each cell a bound is checked on
  std::string disk = "bench-data";
  std::string shm = "/dev/shm";
  std::string library;
  std::vector<std::string> only;  // workloads to run; empty: all
  bool wants(const char* w) const { return only.empty() || std::find(only.begin(), only.end(), w) != only.end(); }
};

// How a row whose bound is checked was measured.
std::string medianNote(const Plan& p) {
  return p.repeat > 1 ? ", median of " + text(p.repeat) : "";
}

int drive(const Plan& p) {
  const std::string disk = fs::absolute(p.disk).string() + "/qbx-workloads";
  const std::string shm = p.shm + "/qbx-workloads-" + text(getpid());
  fs::create_directories(disk);
  fs::create_directories(shm);
  std::printf("Quillbox %s vs SQLite %s; disk cells on %s (%s), CPU cells on %s (%s)\n", p.library.c_str(),
              sqlite3_libversion(), disk.c_str(), fileSystem(disk).c_str(), shm.c_str(), fileSystem(shm).c_str());
  std::printf("W1 %lld appends; W2-W6 over %lld records; W3 %lld seeks; W6 %lld rewrites\n\n",
              static_cast<long long>(p.appends), static_cast<long long>(p.records), static_cast<long long>(p.seeks),
              static_cast<long long>(p.rewrites));
  std::printf("| workload | Quillbox cell | Quillbox per op | SQLite peer | SQLite per op | ratio | syncs/op Q/S | peak MB Q/S |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");

  auto q = [&](Options o) {
    o["engine"] = "quillbox";
    o["library"] = p.library;
    return cell(o);
  };
  auto s = [&](Options o) {
    o["engine"] = "sqlite";
    return cell(o);
  };
  // The bounds, each a ratio from this run. Those against SQLite take its
  // fastest setup of the cell.
  enum : size_t {
    kW1Floor, kW1Wal, kW1Rollback, kW1Off, kW2, kW2Memory, kW2Big, kW2BigMemory, kW3, kW4, kW4Script, kW4Big,
    kW5, kW5Big, kW6, kGrowth
  };
  std::vector<Target> targets = {
      {"W1 at normal on the disk vs the disk's sync floor", 1.15},
      {"W1 at normal on the disk vs WAL, FULL, txn per insert", 0.9},
      {"W1 at full on the disk vs rollback journal, FULL, txn per insert", 1.0},
      {"W1 at off on tmpfs vs one transaction for all, SQLite's fastest", 1.5},
      {"W2 build " + text(p.records) + " vs CREATE INDEX, SQLite's fastest", 0.5},
      {"W2 build " + text(p.records) + " peak memory vs SQLite's least", 1.0},
      {"W2 build " + text(p.big) + " vs CREATE INDEX, SQLite's fastest", 0.5},
      {"W2 build " + text(p.big) + " peak memory vs SQLite's least", 1.0},
      {"W3 vs SQLite's fastest (exclusive, memory map)", 0.8},
      {"W4 " + text(p.records) + " vs SQLite's fastest", 0.7},
      {"W4 " + text(p.records) + " as a quillbox script vs SQLite's fastest", 1.0},
      {"W4 " + text(p.big) + " vs SQLite's fastest", 0.7},
      {"W5 " + text(p.records) + " vs the page-cache read floor of the table", 1.3},
      {"W5 " + text(p.big) + " vs the page-cache read floor of the table", 1.3},
      {"W6 at normal on the disk vs WAL, FULL, txn per update", 0.8},
  };
  for (const char* table : {"grown in one session", "opened afresh, grown by appends", "opened afresh, made by a build"})
    for (const std::string& level : p.levels)
      targets.push_back({std::string("growth ") + text(p.sizes.front()) + " → " + text(p.sizes.back()) + " at " +
                             level + ", " + table + ", vs SQLite's growth",
                         1.0});
  auto growthTarget = [&](size_t table, const std::string& level) {
    return kGrowth + table * p.levels.size() +
           size_t(std::find(p.levels.begin(), p.levels.end(), level) - p.levels.begin());
  };
  if (p.big <= 0)
    for (size_t t : {kW2Big, kW2BigMemory, kW4Big, kW5Big}) targets[t].what += " (no 10M cells: --big 0)";
  auto measured = [&](size_t target, const Result& a, const Result& b) {
    targets[target].run = true;
    targets[target].measured = timeRatio(a, b);
  };
  // Quillbox's growth from the smallest size to the largest over SQLite's.
  auto measuredGrowth = [&](size_t target, const Result& large, const Result& small, const Result& sLarge,
                            const Result& sSmall) {
    const double ours = timeRatio(large, small), theirs = timeRatio(sLarge, sSmall);
    targets[target].run = true;
    targets[target].measured = ours > 0 && theirs > 0 ? ours / theirs : -1;
  };
  auto measuredMemory = [&](size_t target, const Result& a, const std::vector<Peer>& peers) {
    double least = 0;
    bool ok = a.ok;
    for (const Peer& peer : peers) {
      ok = ok && peer.result.ok;
      if (least == 0 || peer.result.peakMB < least) least = peer.result.peakMB;
    }
    targets[target].run = true;
    targets[target].measured = ok && least > 0 ? a.peakMB / least : -1;
  };
  bool agree = true;
  auto same = [&](const char* what, const Result& a, const Result& b) {
    if (a.ok && b.ok && a.m.check != b.m.check) {
      std::fprintf(stderr, "%s: Quillbox check %lld, SQLite %lld\n", what, static_cast<long long>(a.m.check),
                   static_cast<long long>(b.m.check));
      agree = false;
    }
  };
  // The rows of a race: one per side of ours against each peer, the fastest
  // SQLite setup marked.
  auto raceRows = [&](const std::string& workload, const std::vector<Peer>& ours, const std::vector<Peer>& theirs,
                      size_t fastestOf) {
    const size_t best = fastest(theirs, fastestOf);
    for (const Peer& q : ours)
      for (size_t k = 0; k < theirs.size(); ++k)
        row(workload, q.name, q.result, theirs[k].name + (k == best && fastestOf > 1 ? " (fastest)" : ""),
            theirs[k].result);
    return best;
  };
  // SQLite's setups of a CPU cell: as it comes, single-user, and single-user
  // with a memory map and a page cache as large as the table.
  auto setups = [&](const std::string& what, const std::function<Result(const char* setup)>& runS, int times) {
    const std::string note = times > 1 ? ", median of " + text(times) : "";
    return std::vector<Peer>{{what + note, [=] { return runS("default"); }, {}},
                             {what + ", exclusive" + note, [=] { return runS("exclusive"); }, {}},
                             {what + ", exclusive, memory map, cache of the table" + note,
                              [=] { return runS("best"); }, {}}};
  };
  auto with = [](Options o, std::initializer_list<std::pair<const std::string, std::string>> more) {
    for (const auto& [k, v] : more) o[k] = v;
    return o;
  };

  // W1: appends into an empty table with NAME and AGE indexes, one commit each.
  if (p.wants("W1")) {
    const std::string n = text(p.appends);
    auto sqliteW1 = [&](const std::string& base, const char* journal, const char* sync, const char* txn,
                        const std::string& count, const char* setup = "default") {
      return s({{"work", "append"}, {"dir", folder(base, "s-w1")}, {"first", "0"}, {"n", count},
                {"journal", journal}, {"sync", sync}, {"txn", txn}, {"setup", setup}});
    };
    auto runQ = [&](const std::string& base, const std::string& level) {
      return q({{"work", "append"}, {"dir", folder(base, "q-w1")}, {"first", "0"}, {"n", n}, {"level", level}});
    };
    // The rollback journal syncs four times per insert and Quillbox at full
    // about as often per append: their cost per operation is the disk's and
    // does not grow with the count, so a fifth of the count tells it and
    // keeps the full run short. So does the sync floor.
    const std::string fifth = text(std::min<int64_t>(p.appends, 20'000));
    Result walFull = sqliteW1(disk, "wal", "full", "each", n);
    Result walNormal = sqliteW1(disk, "wal", "normal", "each", n);
    for (const std::string& level : p.levels) {
      if (level == "full") {
        // Raced with the rollback journal over as many appends, so that a
        // busy disk weighs on both sides alike.
        std::vector<Peer> ours = {{"full (" + fifth + " appends)" + medianNote(p), [&] {
                                     return q({{"work", "append"}, {"dir", folder(disk, "q-w1")}, {"first", "0"},
                                               {"n", fifth}, {"level", level}});
                                   }, {}}};
        std::vector<Peer> theirs = {
            {"rollback journal, FULL, txn per insert (" + fifth + " inserts)" + medianNote(p),
             [&] { return sqliteW1(disk, "delete", "full", "each", fifth); }, {}}};
        race(p.repeat, ours, theirs);
        same("W1", ours[0].result, theirs[0].result);
        raceRows("W1 append, disk", ours, theirs, 0);
        row("W1 append, disk", ours[0].name, ours[0].result, "WAL, FULL, txn per insert", walFull);
        measured(kW1Rollback, ours[0].result, theirs[0].result);
        continue;
      }
      Result r = runQ(disk, level);
      same("W1", r, walFull);
      if (level == "normal") {
        row("W1 append, disk", "normal", r, "WAL, NORMAL, txn per insert", walNormal);
        std::vector<Peer> ours = {{"normal" + medianNote(p), [&] { return runQ(disk, level); }, {}}};
        std::vector<Peer> theirs = {
            {"WAL, FULL, txn per insert" + medianNote(p), [&] { return sqliteW1(disk, "wal", "full", "each", n); }, {}},
            {"the disk's sync floor: 512-byte pwrite in place + fdatasync (" + fifth + ")" + medianNote(p),
             [&] { return cell({{"engine", "floor"}, {"work", "sync"}, {"dir", folder(disk, "floor")}, {"n", fifth}}); },
             {}},
            {"512 bytes in place and 4 at offset 4 + fdatasync: an append's two pages (" + fifth + ")" +
                 medianNote(p),
             [&] {
               return cell({{"engine", "floor"}, {"work", "sync"}, {"dir", folder(disk, "floor")}, {"n", fifth},
                            {"header", "1"}});
             },
             {}}};
        race(p.repeat, ours, theirs);
        raceRows("W1 append, disk", ours, theirs, 0);
        measured(kW1Wal, ours[0].result, theirs[0].result);
        measured(kW1Floor, ours[0].result, theirs[1].result);
      } else {
        row("W1 append, disk", level, r, "WAL, NORMAL, txn per insert", walNormal);
      }
    }
    Result shmEach = sqliteW1(shm, "wal", "full", "each", n);
    for (const std::string& level : p.levels) {
      Result r = runQ(shm, level);
      row("W1 append, tmpfs", level, r, "WAL, FULL, txn per insert", shmEach);
      if (level == "off") {
        std::vector<Peer> ours = {{"off" + medianNote(p), [&] { return runQ(shm, level); }, {}}};
        std::vector<Peer> theirs =
            setups("one transaction for all", [&](const char* setup) {
              return sqliteW1(shm, "wal", "full", "all", n, setup);
            }, p.repeat);
        race(p.repeat, ours, theirs);
        const size_t best = raceRows("W1 append, tmpfs", ours, theirs, theirs.size());
        measured(kW1Off, ours[0].result, theirs[best].result);
      }
    }
    for (const char* f : {"q-w1", "s-w1", "floor"}) fs::remove_all(disk + "/" + f);
  }

  // The tables of W2 to W6, loaded once on tmpfs: without indexes, and with
  // both; the large table of the 10M cells with the NAME index only.
  bool needTables = p.wants("W2") || p.wants("W3") || p.wants("W4") || p.wants("W5") || p.wants("W6");
  bool needBig = p.big > 0 && (p.wants("W2") || p.wants("W4") || p.wants("W5"));
  const std::string records = text(p.records);
  std::string qPlain = shm + "/q-plain", sPlain = shm + "/s-plain";
  std::string qIndexed = shm + "/q-indexed", sIndexed = shm + "/s-indexed";
  std::string qBig = shm + "/q-big", sBig = shm + "/s-big";
  if (needTables) {
    Result lq = q({{"work", "load"}, {"dir", folder(shm, "q-plain")}, {"n", records}, {"level", "off"}});
    Result ls = s({{"work", "load"}, {"dir", folder(shm, "s-plain")}, {"n", records}, {"sync", "off"}});
    row("load (setup)", "append, off, tmpfs", lq, "one transaction", ls);
    copyOf(qPlain, shm, "q-indexed");
    copyOf(sPlain, shm, "s-indexed");
    Result iq = q({{"work", "index"}, {"dir", qIndexed}});
    Result is = s({{"work", "index"}, {"dir", sIndexed}});
    row("W2 build NAME index, tmpfs", "full", iq, "CREATE INDEX", is);
    q({{"work", "index"}, {"dir", qIndexed}, {"file", "AGES"}, {"key", "AGE"}});
    s({{"work", "index"}, {"dir", sIndexed}, {"file", "ages"}, {"key", "age"}});
  }
  if (needBig) {
    Result lq = q({{"work", "load"}, {"dir", folder(shm, "q-big")}, {"n", text(p.big)}, {"level", "off"}});
    Result ls = s({{"work", "load"}, {"dir", folder(shm, "s-big")}, {"n", text(p.big)}, {"sync", "off"}});
    row("load " + text(p.big) + " (setup)", "append, off, tmpfs", lq, "one transaction", ls);
    if (!p.wants("W2")) {
      q({{"work", "index"}, {"dir", qBig}});
      s({{"work", "index"}, {"dir", sBig}});
    }
  }

  // W2: the NAME index over the whole table: the bound on tmpfs against
  // SQLite's setups, then the same build on the disk at each level.
  if (p.wants("W2")) {
    auto buildRace = [&](const std::string& qDir, const std::string& sDir, const std::string& count, size_t target,
                         size_t memoryTarget) {
      std::vector<Peer> ours = {{"full" + medianNote(p), [=] { return q({{"work", "index"}, {"dir", qDir}}); }, {}}};
      std::vector<Peer> theirs =
          setups("CREATE INDEX", [=](const char* setup) {
            return s({{"work", "index"}, {"dir", sDir}, {"setup", setup}});
          }, p.repeat);
      race(p.repeat, ours, theirs);
      for (const Peer& peer : theirs) same("W2", ours[0].result, peer.result);
      const size_t best = raceRows("W2 build NAME index " + count + ", tmpfs", ours, theirs, theirs.size());
      measured(target, ours[0].result, theirs[best].result);
      measuredMemory(memoryTarget, ours[0].result, theirs);
    };
    buildRace(qIndexed, sIndexed, records, kW2, kW2Memory);
    if (needBig) buildRace(qBig, sBig, text(p.big), kW2Big, kW2BigMemory);
    Result sr = s({{"work", "index"}, {"dir", copyOf(sPlain, disk, "s-w2")}});
    for (const std::string& level : p.levels) {
      Result r = q({{"work", "index"}, {"dir", copyOf(qPlain, disk, "q-w2")}, {"level", level}});
      same("W2", r, sr);
      row("W2 build NAME index, disk", level, r, "CREATE INDEX, FULL", sr);
    }
    fs::remove_all(disk + "/q-w2");
    fs::remove_all(disk + "/s-w2");
  }

  // W3 to W5 read the indexed tables on tmpfs.
  if (p.wants("W3")) {
    const Options o = {{"work", "seek"}, {"records", records}, {"n", text(p.seeks)}};
    std::vector<Peer> ours = {{"full" + medianNote(p), [&] { return q(with(o, {{"dir", qIndexed}})); }, {}}};
    std::vector<Peer> theirs = setups("SELECT … WHERE name=?", [&](const char* setup) {
      return s(with(o, {{"dir", sIndexed}, {"setup", setup}}));
    }, p.repeat);
    race(p.repeat, ours, theirs);
    for (const Peer& peer : theirs) same("W3", ours[0].result, peer.result);
    const size_t best = raceRows("W3 exact seek on NAME, tmpfs", ours, theirs, theirs.size());
    measured(kW3, ours[0].result, theirs[best].result);
  }
  if (p.wants("W4")) {
    auto walkRace = [&](const std::string& qDir, const std::string& sDir, const std::string& count, bool script,
                        size_t target) {
      std::vector<Peer> ours = {{"full" + medianNote(p), [=] { return q({{"work", "walk"}, {"dir", qDir}}); }, {}}};
      if (script)
        ours.push_back({"full, as a quillbox script" + medianNote(p),
                        [=] { return q({{"work", "walkscript"}, {"dir", qDir}}); }, {}});
      std::vector<Peer> theirs = setups("SELECT amount ORDER BY name", [=](const char* setup) {
        return s({{"work", "walk"}, {"dir", sDir}, {"setup", setup}});
      }, p.repeat);
      race(p.repeat, ours, theirs);
      for (const Peer& our : ours)
        for (const Peer& peer : theirs) same("W4", our.result, peer.result);
      const size_t best =
          raceRows("W4 walk NAME order reading AMOUNT " + count + ", tmpfs (per record)", ours, theirs, theirs.size());
      measured(target, ours[0].result, theirs[best].result);
      if (script) measured(kW4Script, ours[1].result, theirs[best].result);
    };
    walkRace(qIndexed, sIndexed, records, true, kW4);
    if (needBig) walkRace(qBig, sBig, text(p.big), false, kW4Big);
  }
  if (p.wants("W5")) {
    // A sum lasts a few tens of milliseconds: like a growth window, it runs
    // at least 5 times, taking turns with its peers.
    const int sums = p.repeat > 1 ? std::max(p.repeat, 5) : 1;
    const std::string note = sums > 1 ? ", median of " + text(sums) : "";
    auto sumRace = [&](const std::string& qDir, const std::string& sDir, const std::string& count, size_t target) {
      std::vector<Peer> ours = {{"full" + note, [=] { return q({{"work", "sum"}, {"dir", qDir}}); }, {}}};
      std::vector<Peer> theirs = setups("SELECT sum(amount)", [=](const char* setup) {
        return s({{"work", "sum"}, {"dir", sDir}, {"setup", setup}});
      }, sums);
      theirs.push_back({"page-cache read floor of PEOPLE.DBF" + note,
                        [=] { return cell({{"engine", "floor"}, {"work", "read"}, {"file", qDir + "/PEOPLE.DBF"}}); },
                        {}});
      race(sums, ours, theirs);
      // The sum comes back with %G (six digits): it agrees to that precision.
      for (size_t k = 0; k + 1 < theirs.size(); ++k) {
        const Result &r = ours[0].result, &sr = theirs[k].result;
        if (r.ok && sr.ok && std::fabs(double(r.m.check - sr.m.check)) > 1e-5 * std::fabs(double(sr.m.check))) {
          std::fprintf(stderr, "W5: Quillbox sum %lld, SQLite %lld\n", static_cast<long long>(r.m.check),
                       static_cast<long long>(sr.m.check));
          agree = false;
        }
      }
      raceRows("W5 sum AMOUNT " + count + ", tmpfs (whole table)", ours, theirs, theirs.size() - 1);
      measured(target, ours[0].result, theirs.back().result);
    };
    sumRace(qIndexed, sIndexed, records, kW5);
    if (needBig) sumRace(qBig, sBig, text(p.big), kW5Big);
  }
  for (const std::string& big : {qBig, sBig}) fs::remove_all(big);

  // W6: rewrite NAME in random records with both indexes open, on the disk.
  if (p.wants("W6")) {
    Options o = {{"work", "update"}, {"records", records}, {"n", text(p.rewrites)}};
    auto sqliteW6 = [&](const char* sync) {
      Options x = o;
      x["dir"] = copyOf(sIndexed, disk, "s-w6");
      x["journal"] = "wal";
      x["sync"] = sync;
      return s(x);
    };
    Result walFull = sqliteW6("full");
    Result walNormal = sqliteW6("normal");
    for (const std::string& level : p.levels) {
      auto runQ = [&] {
        Options x = o;
        x["dir"] = copyOf(qIndexed, disk, "q-w6");
        x["level"] = level;
        return q(x);
      };
      Result r = runQ();
      if (level != "normal") row("W6 rewrite NAME, disk", level, r, "WAL, FULL, txn per update", walFull);
      if (level != "full") row("W6 rewrite NAME, disk", level, r, "WAL, NORMAL, txn per update", walNormal);
      if (level == "normal") {
        Result peer = walFull;
        alternate(p.repeat, r, peer, runQ, [&] { return sqliteW6("full"); });
        row("W6 rewrite NAME, disk", level + medianNote(p), r, "WAL, FULL, txn per update" + medianNote(p), peer);
        measured(kW6, r, peer);
      }
    }
    fs::remove_all(disk + "/q-w6");
    fs::remove_all(disk + "/s-w6");
  }

  // Growth: the cost of one append into a table that already holds N records
  // (both indexes), on tmpfs, each against its cost at the smallest size, at
  // every level. The bound is checked on a table grown as W1 grows it: one
  // session appends from an empty table and times the appends around each
  // size. The other rows time the first appends of a session that opens
  // a table of N records afresh, made two ways: grown by N appends, and built
  // (command 31 over the loaded table, whose full leaves the first appends
  // split); their paths start cold. Each of those tables is made once; every
  // run appends to a copy.
  if (p.wants("growth")) {
    // A growth window lasts a few tens of milliseconds: more runs steady its median.
    const int growthRuns = p.repeat > 1 ? std::max(p.repeat, 5) : 1;
    const std::string growthNote = growthRuns > 1 ? ", median of " + text(growthRuns) : "";
    std::printf("\n| growth: append with 2 indexes, tmpfs | table | level | Quillbox per op | vs smallest | SQLite per op (WAL, FULL, txn per insert) | vs smallest | ratio |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::string sizeList;
    for (int64_t size : p.sizes) sizeList += (sizeList.empty() ? "" : ",") + text(size);
    const Options grow = {{"work", "grow"}, {"sizes", sizeList}, {"window", text(p.growWindow)}};
    auto runS = [&] {
      Options o = grow;
      o["dir"] = folder(shm, "s-grow");
      o["journal"] = "wal";
      o["sync"] = "full";
      return s(o);
    };
    auto runQ = [&](const std::string& level) {
      Options o = grow;
      o["dir"] = folder(shm, "q-grow");
      o["level"] = level;
      return q(o);
    };
    // Runs alternate between the engines, so that a slower while weighs on
    // both, and the levels take turns at running first. The windows are short
    // and the machine's pace drifts between runs: two more runs than the
    // other growth cells steady their medians.
    const int sessionRuns = growthRuns > 1 ? growthRuns + 2 : 1;
    std::vector<Result> peerRuns;
    std::map<std::string, std::vector<Result>> runs;
    for (int i = 0; i < sessionRuns; ++i) {
      peerRuns.push_back(runS());
      for (size_t l = 0; l < p.levels.size(); ++l) {
        const std::string& level = p.levels[(l + size_t(i)) % p.levels.size()];
        runs[level].push_back(runQ(level));
        same("growth", runs[level].back(), peerRuns.back());
      }
    }
    const std::string sessionNote = sessionRuns > 1 ? ", median of " + text(sessionRuns) : "";
    // The median over the runs of the window around the k-th size.
    auto windowMedian = [](const std::vector<Result>& all, size_t k) {
      std::vector<Result> w;
      for (const Result& r : all) {
        Result one;
        one.ok = r.ok && k < r.m.windows.size();
        if (one.ok) one.m = r.m.windows[k];
        one.peakMB = r.peakMB;
        w.push_back(one);
      }
      return median(w);
    };
    for (size_t k = 0; k < p.sizes.size(); ++k) {
      Result sr = windowMedian(peerRuns, k), s0 = windowMedian(peerRuns, 0);
      for (const std::string& level : p.levels) {
        Result r = windowMedian(runs[level], k), r0 = windowMedian(runs[level], 0);
        if (k + 1 == p.sizes.size()) measuredGrowth(growthTarget(0, level), r, r0, sr, s0);
        std::printf("| at %lld records%s | grown in one session | %s | %s | %s | %s | %s | %s |\n",
                    static_cast<long long>(p.sizes[k]), sessionNote.c_str(), level.c_str(), perOp(r).c_str(),
                    ratio(r, r0).c_str(), perOp(sr).c_str(), ratio(sr, s0).c_str(), ratio(r, sr).c_str());
      }
    }
    std::fflush(stdout);
    for (const bool grown : {true, false}) {
      std::map<std::string, Result> firstQ;
      Result firstS;
      for (int64_t size : p.sizes) {
        std::string qBase, sBase;
        if (!grown && size == p.records && needTables) {
          qBase = qIndexed;
          sBase = sIndexed;
        } else if (grown) {
          qBase = folder(shm, "q-grow-base");
          sBase = folder(shm, "s-grow-base");
          q({{"work", "append"}, {"dir", qBase}, {"first", "0"}, {"n", text(size)}, {"level", "off"}});
          s({{"work", "append"}, {"dir", sBase}, {"first", "0"}, {"n", text(size)}, {"sync", "off"}, {"txn", "all"}});
        } else {
          qBase = folder(shm, "q-grow-base");
          sBase = folder(shm, "s-grow-base");
          q({{"work", "load"}, {"dir", qBase}, {"n", text(size)}, {"level", "off"}});
          q({{"work", "index"}, {"dir", qBase}});
          q({{"work", "index"}, {"dir", qBase}, {"file", "AGES"}, {"key", "AGE"}});
          s({{"work", "load"}, {"dir", sBase}, {"n", text(size)}, {"sync", "off"}});
          s({{"work", "index"}, {"dir", sBase}, {"sync", "off"}});
          s({{"work", "index"}, {"dir", sBase}, {"file", "ages"}, {"key", "age"}, {"sync", "off"}});
        }
        const std::string warm = text(p.window / 2);  // not timed
        auto runAfresh = [&] {
          return s({{"work", "append"}, {"dir", copyOf(sBase, shm, "s-grow")}, {"first", text(size)},
                    {"n", text(p.window)}, {"warm", warm}, {"journal", "wal"}, {"sync", "full"}});
        };
        std::vector<Result> peerRuns;
        for (int i = 0; i < growthRuns; ++i) peerRuns.push_back(runAfresh());
        Result sr = median(peerRuns);
        if (!firstS.ok) firstS = sr;
        for (const std::string& level : p.levels) {
          std::vector<Result> afresh;
          for (int i = 0; i < growthRuns; ++i)
            afresh.push_back(q({{"work", "append"}, {"dir", copyOf(qBase, shm, "q-grow")}, {"first", text(size)},
                                {"n", text(p.window)}, {"warm", warm}, {"level", level}}));
          Result r = median(afresh);
          same("growth", r, sr);
          if (!firstQ[level].ok) firstQ[level] = r;
          if (size == p.sizes.back()) measuredGrowth(growthTarget(grown ? 1 : 2, level), r, firstQ[level], sr, firstS);
          std::printf("| at %lld records%s | %s | %s | %s | %s | %s | %s | %s |\n", static_cast<long long>(size),
                      growthNote.c_str(), grown ? "opened afresh, grown by appends" : "opened afresh, made by a build",
                      level.c_str(), perOp(r).c_str(),
                      ratio(r, firstQ[level]).c_str(), perOp(sr).c_str(), ratio(sr, firstS).c_str(),
                      ratio(r, sr).c_str());
          std::fflush(stdout);
        }
      }
    }
    for (const char* f : {"q-grow", "s-grow", "q-grow-base", "s-grow-base"}) fs::remove_all(shm + "/" + f);
  }

  // Every bound keeps its row: one whose cell failed is not met, and one
  // left out by --only says so.
  std::printf("\n| target | bound | measured | met |\n|---|---|---|---|\n");
  int missed = 0;
  for (const Target& t : targets) {
    const bool met = t.run && t.measured >= 0 && t.measured <= t.bound;
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.2f×", t.measured);
    std::printf("| %s | ≤ %g× | %s | %s |\n", t.what.c_str(), t.bound,
                !t.run ? "not run" : t.measured < 0 ? "failed" : figure, !t.run ? "not run" : met ? "yes" : "no");
    missed += t.run && !met;
  }
  std::fflush(stdout);

  fs::remove_all(shm);
  int status = 0;
  if (!agree) {
    std::fprintf(stderr, "qbx_workloads: the engines disagree on a result\n");
    status = 1;
  }
  if (failedCells) {
    std::fprintf(stderr, "qbx_workloads: %d cell(s) failed\n", failedCells);
    status = 1;
  }
  if (missed) {
    std::fprintf(stderr, "qbx_workloads: %d bound(s) not met\n", missed);
    status = 1;
  }
  return status;
}


}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--cell") == 0) return runCell(argc, argv);
  Plan p;
  p.library = QBX_LIBRARY_PATH;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qbx_workloads: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--quick") {
      p.records = 100'000;
      p.appends = 10'000;
      p.seeks = 10'000;
      p.rewrites = 1'000;
      p.window = 1'000;
      p.growWindow = 1'000;
      p.sizes = {10'000, 100'000};
      p.big = 1'000'000;
    } else if (a == "--big") {
      p.big = std::atoll(value().c_str());
    } else if (a == "--disk") {
      p.disk = value();
    } else if (a == "--shm") {
      p.shm = value();
    } else if (a == "--library") {
      p.library = value();
    } else if (a == "--only") {
      p.only = split(value());
    } else if (a == "--levels") {
      p.levels = split(value());
    } else if (a == "--cpu") {
      cellProcessor = std::atoi(value().c_str());
    } else if (a == "--repeat") {
      p.repeat = std::max(1, std::atoi(value().c_str()));
    } else {
      std::fprintf(stderr,
                   "usage: qbx_workloads [--quick] [--disk DIR] [--shm DIR] [--library PATH]\n"
                   "                     [--only W1,W2,W3,W4,W5,W6,growth] [--levels full,normal,off] [--repeat N] [--cpu N]\n"
                   "                     [--big RECORDS]\n");
      return 2;
    }
  }
  try {
    return drive(p);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qbx_workloads: %s\n", e.what());
    return 1;
  }
}
