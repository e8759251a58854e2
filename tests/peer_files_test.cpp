// Files shared with other dBASE readers and writers: tables, memos and
// indexes the engine writes are read back by python3-dbf, python3-dbfread and
// Perl XBase, and tables with memos those peers write are opened, walked and
// searched by the engine. Both sides print the same normalised dump (one
// value a line, see tests/peers/peer_dbf.py) and are compared line by line.
//
// Expected differences, where the engine's layout is not the peers' and the
// peer side of the dump undoes it:
//  - numeric and date index keys in the engine's own order are stored with
//    their bytes reversed; Perl XBase reads them as plain doubles, dBASE's
//    order, so its dump reverses them back (not for indexes in dBASE's
//    order, which the engine makes when gDBKeyOrder asks for it).
// Memo texts end with two 0x1A, as the peers write and read them: the
// dumps take each text as the peer reads it.
// A peer that is not installed skips its test (.ci/run installs them all).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "field/field.h"
#include "harness.h"
#include "ndx_fixture.h"

namespace {

using qbt::Harness;
using qbt::TempDir;

struct Output {
  std::string out;
  int status = -1;
};

Output run(const std::string& command) {
  Output r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

// Debian's Python modules are installed for the system interpreter.
const char kPython[] = "/usr/bin/python3";

std::string script(const char* name) { return std::string(QBX_SOURCE_DIR) + "/tests/peers/" + name; }

bool havePython(const char* module) {
  return run(std::string(kPython) + " -c 'import " + module + "' >/dev/null 2>&1").status == 0;
}
bool havePerlXBase() { return run("perl -MXBase -MXBase::Index -e 1 >/dev/null 2>&1").status == 0; }

// QBX_HIDE_PEERS (Debian package names, comma-separated) makes a peer count
// as missing, so that the check of .ci/run that no peer test skips can be
// seen to fail.
bool hidden(const char* package) {
  const char* list = std::getenv("QBX_HIDE_PEERS");
  if (!list) return false;
  std::string names = std::string(",") + list + ",";
  return names.find(std::string(",") + package + ",") != std::string::npos;
}

#define REQUIRE_PEER(present, package) \
  if (hidden(package) || !(present)) GTEST_SKIP() << "peer not installed: Debian package " package " (.ci/run installs it)"

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::vector<std::string> peerDump(const std::string& command) {
  Output r = run(command + " 2>&1");
  EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
  return lines(r.out);
}

// Reports every differing line (the first few), rather than two long vectors.
void compare(const std::vector<std::string>& engine, const std::vector<std::string>& peer, const std::string& who) {
  int shown = 0;
  for (size_t i = 0; i < std::max(engine.size(), peer.size()) && shown < 8; ++i) {
    std::string e = i < engine.size() ? engine[i] : "<none>";
    std::string p = i < peer.size() ? peer[i] : "<none>";
    if (e != p) {
      ADD_FAILURE() << who << ", line " << i + 1 << ":\n  engine: " << e.substr(0, 160) << "\n  peer:   " << p.substr(0, 160);
      ++shown;
    }
  }
  EXPECT_EQ(engine.size(), peer.size()) << who << ": number of dump lines";
}

// ---- The engine's side of the dump -------------------------------------

struct Field {
  std::string name;
  char type = 'C';
  int decimals = 0;
};

struct Record {
  bool deleted = false;
  std::vector<std::string> values;  // normalised, in field order
};

struct Table {
  std::vector<Field> fields;
  std::vector<Record> records;
};

std::string escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char b[5];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  return out;
}

std::string normal(const Field& f, const std::string& text) {
  switch (f.type) {
    case 'N': {
      if (text.find_first_not_of(' ') == std::string::npos) return "";
      char b[64];
      std::snprintf(b, sizeof b, "%.*f", f.decimals, std::strtod(text.c_str(), nullptr));
      return b;
    }
    case 'D':
      return text.size() == 8 && text.find_first_not_of("0123456789") == std::string::npos ? text : "";
    case 'L':
      if (!text.empty() && std::string("YyTt").find(text[0]) != std::string::npos) return "T";
      if (!text.empty() && std::string("NnFf").find(text[0]) != std::string::npos) return "F";
      return "";
    case 'C': {
      size_t end = text.find_last_not_of(' ');
      return escape(end == std::string::npos ? "" : text.substr(0, end + 1));
    }
    default:
      return escape(text);
  }
}

// The table as the engine reads it: structure, then every record, field by field.
Table readTable(Harness& h, const std::string& name) {
  Table t;
  std::string number = h.q({"3", name}).text;
  EXPECT_GT(std::atoi(number.c_str()), 0) << "open " << name;
  std::string structure = h.q({"29"}).text;
  size_t at = structure.find('\r');
  while (at != std::string::npos && at + 1 < structure.size()) {
    size_t end = structure.find('\r', at + 1);
    std::string line = structure.substr(at + 1, end - at - 1);
    Field f;
    size_t c1 = line.find(','), c2 = line.find(',', c1 + 1), c3 = line.find(',', c2 + 1);
    f.name = line.substr(0, c1);
    f.type = line[c1 + 1];
    f.decimals = std::atoi(line.substr(c3 + 1).c_str());
    t.fields.push_back(f);
    at = end;
  }
  int count = std::atoi(h.q({"19"}).text.c_str());
  for (int r = 1; r <= count; ++r) {
    EXPECT_EQ(h.q({"10", std::to_string(r)}).text, "0");
    Record rec;
    rec.deleted = h.q({"20", std::to_string(r)}).text == "Y";
    for (const Field& f : t.fields) {
      qbt::Reply v = h.q({f.type == 'M' ? "24" : "26", f.name});
      EXPECT_EQ(v.flag, "0") << "record " << r << " field " << f.name;
      rec.values.push_back(normal(f, v.text));
    }
    t.records.push_back(rec);
  }
  return t;
}

std::vector<std::string> dumpByNumber(const Table& t) {
  std::vector<std::string> out;
  for (size_t r = 0; r < t.records.size(); ++r) {
    std::string n = "R" + std::to_string(r + 1);
    out.push_back(n + " DEL " + (t.records[r].deleted ? "Y" : "N"));
    for (size_t i = 0; i < t.fields.size(); ++i) out.push_back(n + " " + t.fields[i].name + " " + t.records[r].values[i]);
  }
  return out;
}

// dbfread's order: the live records, then the deleted ones.
std::vector<std::string> dumpLiveThenDeleted(const Table& t) {
  std::vector<std::string> out;
  for (bool deleted : {false, true}) {
    int k = 0;
    for (const Record& rec : t.records) {
      if (rec.deleted != deleted) continue;
      std::string n = (deleted ? "D" : "L") + std::to_string(++k);
      for (size_t i = 0; i < t.fields.size(); ++i) out.push_back(n + " " + t.fields[i].name + " " + rec.values[i]);
    }
  }
  return out;
}

// An open index of the selected table walked in key order: X<file> k R<record> <key field>.
std::vector<std::string> dumpIndex(Harness& h, const Table& t, const std::string& file, const std::string& field) {
  std::vector<std::string> out;
  std::string number = h.q({"7", file}).text;
  EXPECT_GT(std::atoi(number.c_str()), 0) << "open " << file;
  // An index open already is not made the order index by opening it again.
  h.q({"9", number});
  size_t f = 0;
  while (f < t.fields.size() && t.fields[f].name != field) ++f;
  int k = 0;
  for (std::string s = h.q({"11"}).text; s == "0"; s = h.q({"14", "1"}).text) {
    int r = std::atoi(h.q({"21"}).text.c_str());
    std::string key = t.records[size_t(r - 1)].values[f];
    // A blank number is keyed as 0 (a blank date as a day no date reaches, which the peer prints blank).
    if (key.empty() && t.fields[f].type == 'N') key = normal(t.fields[f], "0");
    out.push_back("X" + file + " " + std::to_string(++k) + " R" + std::to_string(r) + " " + key);
  }
  return out;
}

// ---- The files --------------------------------------------------------

struct Row {
  std::string name;
  std::string amount, count, born, paid;  // as stored; empty for a blank field
  std::string memo;
};

std::vector<Row> rows() {
  std::vector<Row> r = {
      {"Smith", "12.50", "3", "19960305", "Y", "Hello memo"},
      {"Adams", "-3.25", "-42", "18991231", "N", std::string(600, 'x')},
      {"", "", "", "", "", ""},
      {"O'Brien, Jr.", "0.00", "99999", "20000229", "Y", "line1\r\nline2"},
      {"Gone", "1.00", "1", "20240101", "N", "deleted memo"},
      {"Zed", "1234567.89", "0", "19700101", "", std::string(1100, 'z')},
  };
  for (int n = 0; n < 30; ++n) {
    char name[8], amount[16], born[12];
    std::snprintf(name, sizeof name, "P%03d", n);
    std::snprintf(amount, sizeof amount, "%.2f", n * 1.5 - 20);
    std::snprintf(born, sizeof born, "%04d%02d%02d", 1950 + n, 1 + n % 12, 1 + n % 28);
    r.push_back({name, amount, std::to_string(n), born, n % 2 ? "N" : "Y", "memo " + std::to_string(n)});
  }
  return r;
}

std::string padLeft(const std::string& s, size_t width) { return std::string(width > s.size() ? width - s.size() : 0, ' ') + s; }

// PEOPLE with its memo file and three indexes, written as a script would:
// indexes made part way, so that later appends and rewrites split their nodes.
void writeEngineTables(Harness& h) {
  ASSERT_EQ(h.q({"33", "PEOPLE", "6", "NAME,C,20,AMOUNT,N,10,2,COUNT,N,5,0,BORN,D,PAID,L,NOTES,M", "0"}).text, "1");
  std::vector<Row> all = rows();
  for (size_t i = 0; i < all.size(); ++i) {
    if (i == 10) {
      ASSERT_EQ(h.q({"31", "NAMES", "NAME", "0", "0"}).text, "1");
      ASSERT_EQ(h.q({"31", "AMOUNTS", "AMOUNT", "0", "0"}).text, "2");
      ASSERT_EQ(h.q({"31", "BORNS", "BORN", "0", "0"}).text, "3");
    }
    const Row& row = all[i];
    std::string items = "NAME," + row.name;
    if (!row.amount.empty()) items += "\rAMOUNT," + padLeft(row.amount, 10);
    if (!row.count.empty()) items += "\rCOUNT," + padLeft(row.count, 5);
    if (!row.born.empty()) items += "\rBORN," + row.born;
    if (!row.paid.empty()) items += "\rPAID," + row.paid;
    ASSERT_EQ(h.q({"30", "C", "0", items}).text, "0") << items;
    if (!row.memo.empty()) {
      ASSERT_EQ(h.q({"25", "NOTES", row.memo}).text, std::to_string(row.memo.size()));
    }
  }
  // A shorter rewrite stays in its blocks, after the old text's first bytes.
  ASSERT_EQ(h.q({"10", "2"}).text, "0");
  ASSERT_EQ(h.q({"25", "NOTES", "short now"}).text, "9");
  // A rewritten key moves in every index.
  ASSERT_EQ(h.q({"30", "C", "7", "NAME,AAA first\rAMOUNT,   9999.99\rBORN,18500101"}).text, "0");
  ASSERT_EQ(h.q({"15", "5", "5"}).text, "0");
  ASSERT_EQ(h.q({"6"}).text, "0");
}

class PeerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (chdir(dir.dir().c_str()) != 0) FAIL() << "chdir";
    h.start();
  }
  void TearDown() override {
    if (chdir(QBX_SOURCE_DIR) != 0) ADD_FAILURE() << "chdir back";
  }
  TempDir dir;
  Harness h;
};

const char kIndexes[] = " NAMES.NDX:C:0 AMOUNTS.NDX:N:2 BORNS.NDX:D:0";

TEST_F(PeerFiles, EngineFilesReadByPythonDbf) {
  REQUIRE_PEER(havePython("dbf"), "python3-dbf");
  writeEngineTables(h);
  Table t = readTable(h, "PEOPLE");
  compare(dumpByNumber(t), peerDump(std::string(kPython) + " " + script("peer_dbf.py") + " dump-dbf PEOPLE.DBF"), "python3-dbf");
}

TEST_F(PeerFiles, EngineFilesReadByDbfread) {
  REQUIRE_PEER(havePython("dbfread"), "python3-dbfread");
  writeEngineTables(h);
  Table t = readTable(h, "PEOPLE");
  compare(dumpLiveThenDeleted(t), peerDump(std::string(kPython) + " " + script("peer_dbf.py") + " dump-dbfread PEOPLE.DBF"),
          "python3-dbfread");
}

TEST_F(PeerFiles, EngineFilesAndIndexesReadByPerlXBase) {
  REQUIRE_PEER(havePerlXBase(), "libdbd-xbase-perl");
  writeEngineTables(h);
  Table t = readTable(h, "PEOPLE");
  std::vector<std::string> engine = dumpByNumber(t);
  for (auto [file, field] : {std::pair{"NAMES", "NAME"}, {"AMOUNTS", "AMOUNT"}, {"BORNS", "BORN"}}) {
    std::vector<std::string> walk = dumpIndex(h, t, std::string(file) + ".NDX", field);
    EXPECT_EQ(walk.size(), t.records.size()) << file;
    engine.insert(engine.end(), walk.begin(), walk.end());
  }
  compare(engine, peerDump("perl " + script("peer_xbase.pl") + " dump PEOPLE.DBF" + kIndexes), "Perl XBase");
}

// The same indexes made in dBASE's byte order, which Perl XBase reads as it
// reads dBASE's own.
TEST_F(PeerFiles, EngineDbaseOrderIndexesReadByPerlXBase) {
  REQUIRE_PEER(havePerlXBase(), "libdbd-xbase-perl");
  ASSERT_EQ(h.q({"2"}).text, "0");
  h.setString("gDBKeyOrder", "dBASE");
  h.start();
  writeEngineTables(h);
  Table t = readTable(h, "PEOPLE");
  std::vector<std::string> engine = dumpByNumber(t);
  int number = 0;
  for (auto [file, field] : {std::pair{"NAMES", "NAME"}, {"AMOUNTS", "AMOUNT"}, {"BORNS", "BORN"}}) {
    std::vector<std::string> walk = dumpIndex(h, t, std::string(file) + ".NDX", field);
    EXPECT_EQ(walk.size(), t.records.size()) << file;
    ++number;
    EXPECT_EQ(h.q({"47", std::to_string(number)}).text, number == 1 ? "" : "dBASE") << file;
    engine.insert(engine.end(), walk.begin(), walk.end());
  }
  compare(engine, peerDump("perl " + script("peer_xbase.pl") + " dump PEOPLE.DBF NAMES.NDX:C:0 AMOUNTS.NDX:N:2:dBASE BORNS.NDX:D:0:dBASE"),
          "Perl XBase");
}

// A table a peer wrote, as the engine reads it and as the peer reads it
// back; then the engine indexes it and finds every name and amount.
void readPeerTable(Harness& h, const std::string& table, const std::string& peerDumpCommand, const std::string& who) {
  Table t = readTable(h, table);
  ASSERT_EQ(t.records.size(), rows().size());
  compare(dumpByNumber(t), peerDump(peerDumpCommand), who);

  ASSERT_EQ(h.q({"31", "BYNAME", "NAME", "0", "0"}).text, "1");
  ASSERT_EQ(h.q({"31", "BYAMOUNT", "AMOUNT", "0", "0"}).text, "2");
  EXPECT_EQ(h.q({"34", "1"}).text, "0");
  EXPECT_EQ(h.q({"34", "2"}).text, "0");
  for (size_t r = 0; r < t.records.size(); ++r) {
    const std::string& name = t.records[r].values[0];
    const std::string& amount = t.records[r].values[1];
    if (!name.empty()) {
      ASSERT_EQ(h.q({"9", "1"}).text, "0");
      // The whole key, so that the find is exact rather than by its first characters.
      std::string key = name + std::string(20 - name.size(), ' ');
      EXPECT_EQ(h.q({"13", key}).text, "0") << who << ": seek " << name;
      EXPECT_EQ(h.q({"21"}).text, std::to_string(r + 1)) << who << ": seek " << name;
    }
    if (!amount.empty() && amount != "0.00" && amount != "1.00") {
      ASSERT_EQ(h.q({"9", "2"}).text, "1");
      EXPECT_EQ(h.q({"13", amount}).text, "0") << who << ": seek " << amount;
      EXPECT_EQ(normal(t.fields[1], h.q({"26", "AMOUNT"}).text), amount) << who << ": seek " << amount;
    }
  }
  // The name order walks the names in byte order, blanks first.
  ASSERT_EQ(h.q({"9", "1"}).text, "0");
  std::vector<std::string> names;
  for (std::string s = h.q({"11"}).text; s == "0"; s = h.q({"14", "1"}).text) names.push_back(h.q({"26", "NAME"}).text);
  EXPECT_EQ(names.size(), t.records.size());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << who;
}

TEST_F(PeerFiles, PythonDbfFilesReadByEngine) {
  REQUIRE_PEER(havePython("dbf"), "python3-dbf");
  Output w = run(std::string(kPython) + " " + script("peer_dbf.py") + " write-dbf PYDBF.DBF 2>&1");
  ASSERT_EQ(w.status, 0) << w.out;
  readPeerTable(h, "PYDBF", std::string(kPython) + " " + script("peer_dbf.py") + " dump-dbf PYDBF.DBF", "python3-dbf");
}

TEST_F(PeerFiles, PerlXBaseFilesReadByEngine) {
  REQUIRE_PEER(havePerlXBase(), "libdbd-xbase-perl");
  Output w = run("perl " + script("peer_xbase.pl") + " write PLXB 2>&1");
  ASSERT_EQ(w.status, 0) << w.out;
  // XBase names its files plxb.dbf style in lower-case extensions; the engine finds them regardless of case.
  readPeerTable(h, "PLXB", "perl " + script("peer_xbase.pl") + " dump PLXB.dbf", "Perl XBase");
}

// Numeric and date indexes as dBASE writes them, over the table Perl XBase
// wrote: Perl XBase and the engine walk them alike, and the engine checks,
// seeks and keeps them current in their order. No packaged peer writes
// .NDX files (Perl XBase writes only IDX and CDX; Xbase64 is not in
// Debian), so they are built byte by byte.
TEST_F(PeerFiles, DbaseOrderIndexesOverAPerlXBaseTableReadByBoth) {
  REQUIRE_PEER(havePerlXBase(), "libdbd-xbase-perl");
  Output w = run("perl " + script("peer_xbase.pl") + " write PLXB 2>&1");
  ASSERT_EQ(w.status, 0) << w.out;
  std::vector<double> amounts, days;
  for (const Row& r : rows()) {
    amounts.push_back(r.amount.empty() ? 0 : std::strtod(r.amount.c_str(), nullptr));
    double day = 1.0e100;
    if (!r.born.empty()) qbx::dateToDayNumber(r.born.c_str(), &day);
    days.push_back(day);
  }
  qbt::writeFile("AMTS.NDX", ndxfix::numericIndex("AMOUNT", amounts, true, 31));
  qbt::writeFile("DAYS.NDX", ndxfix::numericIndex("BORN", days, true, 31));

  Table t = readTable(h, "PLXB");
  std::vector<std::string> engine = dumpByNumber(t);
  for (auto [file, field] : {std::pair{"AMTS", "AMOUNT"}, {"DAYS", "BORN"}}) {
    std::vector<std::string> walk = dumpIndex(h, t, std::string(file) + ".NDX", field);
    engine.insert(engine.end(), walk.begin(), walk.end());
  }
  compare(engine, peerDump("perl " + script("peer_xbase.pl") + " dump PLXB.dbf AMTS.NDX:N:2:dBASE DAYS.NDX:D:0:dBASE"),
          "Perl XBase");
  for (const char* index : {"1", "2"}) {
    EXPECT_EQ(h.q({"47", index}).text, "dBASE");
    EXPECT_EQ(h.q({"34", index}).text, "0");
  }
  ASSERT_EQ(h.q({"9", "2"}).text, "1");
  EXPECT_EQ(h.q({"13", "20000229"}).text, "0");
  EXPECT_EQ(h.q({"26", "NAME"}).text, "O'Brien, Jr.");
  EXPECT_EQ(h.q({"13", "1899"}).text, "2");
  EXPECT_EQ(h.q({"26", "NAME"}).text, "Adams");
  ASSERT_EQ(h.q({"9", "1"}).text, "0");
  EXPECT_EQ(h.q({"13", "12.5"}).text, "0");
  EXPECT_EQ(h.q({"26", "NAME"}).text, "Smith");
  EXPECT_EQ(h.q({"13", "12.4"}).text, "4");
  // Appends and a rewrite go in in dBASE's order, and Perl XBase reads them.
  ASSERT_EQ(h.q({"30", "C", "0", "NAME,New\rAMOUNT,    -99.50\rBORN,18000101"}).text, "0");
  ASSERT_EQ(h.q({"30", "C", "1", "AMOUNT, 555555.00\rBORN,20300101"}).text, "0");
  t = readTable(h, "PLXB");
  engine = dumpByNumber(t);
  for (auto [file, field] : {std::pair{"AMTS", "AMOUNT"}, {"DAYS", "BORN"}}) {
    std::vector<std::string> walk = dumpIndex(h, t, std::string(file) + ".NDX", field);
    engine.insert(engine.end(), walk.begin(), walk.end());
  }
  EXPECT_EQ(h.q({"34", "1"}).text, "0");
  EXPECT_EQ(h.q({"34", "2"}).text, "0");
  ASSERT_EQ(h.q({"6"}).text, "0");
  compare(engine, peerDump("perl " + script("peer_xbase.pl") + " dump PLXB.dbf AMTS.NDX:N:2:dBASE DAYS.NDX:D:0:dBASE"),
          "Perl XBase, after the writes");
}

}  // namespace
