// libFuzzer target: every input is a table file and its memo file. The table
// is opened in a reading session, walked, and must be left as it was; then
// it is opened for writing and walked again, and a copy of it is packed
// and must hold exactly the live records it held before, in order, with the
// same fields and memo texts. Aborts when a reply breaks the command's rules;
// the sanitizers catch the rest.
//
// Input layout: the table file's bytes, then (optionally) kMemoMark and the
// memo file's bytes (written as both .DBT and .FPT). With QBX_TABLE_SEEDS
// naming a folder, the target first writes a few sound tables there to start
// a corpus from.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "command_host.h"

using fuzzhost::check;
using fuzzhost::fail;

namespace {

constexpr char kMemoMark[] = "QBXMEMO:";
// Walks look at this many records; packs are compared on tables up to kPackLimit.
constexpr int32_t kWalkLimit = 40;
constexpr int32_t kPackLimit = 300;

fuzzhost::Host* gHost = nullptr;

struct Field {
  std::string name;
  char type = 0;
  int length = 0;
  bool known = false;  // read from its own line of 29
};

bool isNumber(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtol(text.c_str(), &end, 10);
  return *end == '\0';
}

// A command that replies a status flags the same number when it fails.
// (Field, memo and sum replies are values: a field may well hold -10.)
void numberOrText(const std::vector<std::string>& args, const fuzzhost::Reply& r) {
  static const std::set<std::string> statusReplies = {"3", "6", "10", "11", "12", "14", "18", "19", "21", "35", "40"};
  if (statusReplies.count(args[0]) && isNumber(r.text) && std::strtol(r.text.c_str(), nullptr, 10) < 0)
    check(r.flag == r.text, fuzzhost::Host::describe(args) + " replied " + r.text + " with flag " + r.flag);
}

fuzzhost::Reply q(const std::vector<std::string>& args) {
  fuzzhost::Reply r = gHost->q(args);
  numberOrText(args, r);
  return r;
}

std::vector<Field> structure() {
  fuzzhost::Reply r = q({"29"});
  std::vector<Field> fields;
  if (r.flag != "0") return fields;
  std::vector<std::string> lines = fuzzhost::crLines(r.text);
  check(!lines.empty() && isNumber(lines[0]), "29 gave no field count");
  long count = std::strtol(lines[0].c_str(), nullptr, 10);
  // A name or type read from a file may hold a CR of its own, or a NUL that
  // ends the text: then the lines are not the fields, and only field numbers
  // are used.
  check(count >= 0, "29: field count " + lines[0]);
  if (size_t(count) != lines.size() - 1) return std::vector<Field>(size_t(count));
  for (size_t i = 1; i < lines.size(); ++i) {
    // NAME,TYPE,LENGTH,DECIMALS; the name may itself hold any byte, so read from the end.
    const std::string& l = lines[i];
    size_t c3 = l.rfind(','), c2 = c3 == 0 || c3 == std::string::npos ? std::string::npos : l.rfind(',', c3 - 1);
    size_t c1 = c2 == 0 || c2 == std::string::npos ? std::string::npos : l.rfind(',', c2 - 1);
    Field f;
    if (c1 != std::string::npos) {
      f.name = l.substr(0, c1);
      f.type = c2 > c1 + 1 ? l[c1 + 1] : 0;
      f.length = std::atoi(l.substr(c2 + 1, c3 - c2 - 1).c_str());
      f.known = true;
    }
    fields.push_back(f);
  }
  return fields;
}

// Every read of one record; the table is on record r (or on none) before.
void readRecord(const std::vector<Field>& fields, int32_t r) {
  fuzzhost::Reply rec = q({"28", "C"});
  if (rec.flag == "0") {
    std::vector<std::string> lines = fuzzhost::crLines(rec.text);
    check(lines.size() >= 2, "28 C: short record text");
    check(lines[0] == std::to_string(r), "28 C names record " + lines[0] + " on record " + std::to_string(r));
    check(lines[1] == "Y" || lines[1] == "N", "28 C: deletion line " + lines[1]);
  } else {
    check(r <= 0 || rec.flag != "-5", "28 C: no current record on record " + std::to_string(r));
  }
  q({"28", "G"});
  q({"28", "GD", "NOTES,NAME", "key"});
  for (size_t i = 0; i < fields.size() && i < 12; ++i) {
    q({"27", std::to_string(i + 1)});
    if (!fields[i].name.empty()) q({"26", fields[i].name});
    if (fields[i].type == 'M') {
      q({"24", fields[i].name});
      q({"24", fields[i].name, "D", "key"});
    }
  }
  q({"27", "0"});
  q({"27", std::to_string(fields.size() + 1)});
  fuzzhost::Reply cur = q({"21"});
  if (r > 0) check(cur.text == std::to_string(r), "21 replied " + cur.text + " on record " + std::to_string(r));
}

void walk() {
  std::vector<Field> fields = structure();
  fuzzhost::Reply count = q({"19"});
  check(isNumber(count.text), "19 replied " + count.text);
  int32_t n = int32_t(std::strtol(count.text.c_str(), nullptr, 10));
  check(n >= 0 && count.flag == count.text, "19: count " + count.text + " flag " + count.flag);

  for (const char* go : {"11", "12"}) {
    fuzzhost::Reply r = q({go});
    check(r.text == (n ? "0" : "3") || r.flag.rfind("-", 0) == 0, std::string(go) + " replied " + r.text);
  }
  for (int32_t r = 1; r <= n && r <= kWalkLimit; ++r) {
    fuzzhost::Reply g = q({"10", std::to_string(r)});
    if (g.text != "0") continue;
    readRecord(fields, r);
    fuzzhost::Reply del = q({"20", std::to_string(r)});
    check(del.text == "Y" || del.text == "N" || del.flag.rfind("-", 0) == 0, "20 replied " + del.text);
  }
  for (const std::string& bad : {std::string("0"), std::string("-1"), std::to_string(n + 1), std::string("2147483648")}) {
    fuzzhost::Reply g = q({"10", bad});
    if (bad != "2147483648" || n < 2) check(g.text == "-5" || g.flag.rfind("-", 0) == 0, "10 " + bad + " replied " + g.text);
  }

  // Skips both ways, then a re-read, from the top and from the end.
  q({"11"});
  for (int i = 0; i < kWalkLimit; ++i)
    if (q({"14", "1"}).text != "0") break;
  for (int i = 0; i < kWalkLimit; ++i)
    if (q({"14", "-1"}).text != "0") break;
  q({"14", "0"});
  q({"14", "-2147483648"});
  q({"14", "2147483647"});

  // Sums, memo searches and filters visit every record: only on small tables.
  if (n > kPackLimit) return;
  for (const Field& f : fields)
    if (!f.name.empty()) {
      if (f.type == 'N' || f.type == 'C') q({"22", f.name});
      if (f.type == 'M') {
        q({"11"});
        q({"40", f.name, "a"});
        q({"40", f.name, ""});
      }
    }

  std::vector<std::string> filters = {"DELETED()", ".NOT. DELETED()", "RECNO() > 2", "RECCOUNT() = RECNO()"};
  for (const Field& f : fields) {
    if (f.name.empty() || filters.size() > 8) continue;
    if (f.type == 'C') filters.push_back("UPPER(" + f.name + ") $ 'AEIOU'");
    if (f.type == 'N') filters.push_back(f.name + " > 0");
    if (f.type == 'D') filters.push_back("DTOS(" + f.name + ") < '1990'");
    if (f.type == 'L') filters.push_back(f.name);
  }
  for (const std::string& filter : filters) {
    fuzzhost::Reply r = q({"35", filter});
    for (int i = 0; i < 8 && r.text == "0"; ++i) r = q({"14", "1"});
    q({"14", "-3"});
  }
  q({"35", " "});
}

struct LiveRecord {
  std::string text;  // 28 C after its record number line
  std::vector<std::string> memos;
};

std::string withoutFirstLine(const std::string& text) {
  size_t cr = text.find('\r');
  return cr == std::string::npos ? std::string() : text.substr(cr + 1);
}

// The records a pack keeps: those whose flag byte is blank, in order.
std::vector<LiveRecord> liveRecords(const std::string& file, const std::vector<Field>& fields, int32_t n) {
  uint32_t headerLength = fuzzhost::le(file, 8, 2);
  // The header's record length: records may carry padding after their fields.
  uint32_t recordLength = fuzzhost::le(file, 10, 2);
  std::vector<LiveRecord> live;
  for (int32_t r = 1; r <= n; ++r) {
    size_t at = headerLength + size_t(r - 1) * recordLength;
    if (at >= file.size() || file[at] != ' ') continue;
    check(q({"10", std::to_string(r)}).text == "0", "pack copy: record " + std::to_string(r) + " cannot be read");
    LiveRecord rec;
    rec.text = withoutFirstLine(q({"28", "C"}).text);
    for (const Field& f : fields)
      if (f.type == 'M') rec.memos.push_back(q({"24", f.name}).text);
    live.push_back(rec);
  }
  return live;
}

void packCopy() {
  std::string table = fuzzhost::readAll("T.DBF");
  fuzzhost::writeAll("P.DBF", table);
  std::string memo = fuzzhost::readAll("T.DBT");
  if (!memo.empty() || std::filesystem::exists("T.DBT")) fuzzhost::writeAll("P.DBT", memo);

  fuzzhost::Reply open = q({"3", "P"});
  if (open.flag.rfind("-", 0) == 0) return;
  std::vector<Field> fields = structure();
  int32_t n = int32_t(std::strtol(q({"19"}).text.c_str(), nullptr, 10));
  if (n > kPackLimit || std::any_of(fields.begin(), fields.end(), [](const Field& f) { return !f.known; })) return;
  // The open may have repaired the copy; compare with what it holds now.
  std::vector<LiveRecord> before = liveRecords(fuzzhost::readAll("P.DBF"), fields, n);
  fuzzhost::Reply pack = q({"18"});
  if (pack.text != "0") return;
  check(q({"21"}).text == "-1", "a pack left a current record");
  fuzzhost::Reply count = q({"19"});
  check(count.text == std::to_string(before.size()),
        "pack kept " + count.text + " records of " + std::to_string(before.size()) + " live ones");
  std::string packed = fuzzhost::readAll("P.DBF");
  uint32_t headerLength = fuzzhost::le(packed, 8, 2);
  uint32_t recordLength = fuzzhost::le(packed, 10, 2);
  check(fuzzhost::le(packed, 4, 4) == before.size(), "pack: the header count differs from the records kept");
  // A pack that drops nothing leaves the file as it is (a partial record's
  // bytes after the last record included); one that drops records writes it anew.
  if (before.size() != size_t(n))
    check(packed.size() == headerLength + before.size() * recordLength + 1 && packed.back() == '\x1A',
          "pack: the file is not header, records and end mark");
  for (size_t k = 0; k < before.size(); ++k) {
    std::string r = std::to_string(k + 1);
    check(q({"10", r}).text == "0", "packed record " + r + " cannot be read");
    check(withoutFirstLine(q({"28", "C"}).text) == before[k].text, "packed record " + r + " differs from live record it came from");
    size_t m = 0;
    for (const Field& f : fields)
      if (f.type == 'M') check(q({"24", f.name}).text == before[k].memos[m++], "packed record " + r + ": memo differs");
  }
}

void endSession() {
  if (gHost->q({"2"}).text == "0") return;
  // A close that failed leaves tables open; the session must still end.
  gHost->q({"6"});
  check(gHost->q({"2"}).text == "0", "the session cannot be ended");
}

// NAME C 10, NOTES M, AMOUNT N 8 2, BORN D, PAID L: a few records with memos.
void writeSeeds(const std::string& folder) {
  struct Seed {
    const char* fields;
    const char* count;
    const char* record;  // items of 30, with # for the record's number
    int records;
    bool deleted;
  };
  const Seed seeds[] = {{"NAME,C,10,NOTES,M,AMOUNT,N,8,2,BORN,D,PAID,L", "5",
                         "NAME,name#\rAMOUNT,   #7.25\rBORN,1996030#\rPAID,Y", 5, true},
                        {"NAME,C,10,NOTES,M", "2", "NAME,Smith #", 2, false},
                        {"CODE,N,4,0,TEXT,C,30", "2", "CODE,   #\rTEXT,some text #", 3, true},
                        {"NOTES,M,OTHER,M", "2", "", 1, false}};
  int n = 0;
  for (const Seed& s : seeds) {
    q({"1"});
    q({"33", "S", s.count, s.fields, "0"});
    for (int r = 0; r < s.records; ++r) {
      std::string text = s.record;
      for (size_t at; (at = text.find('#')) != std::string::npos;) text.replace(at, 1, std::to_string(r + 1));
      q({"30", "C", "0", text});
      q({"25", "NOTES", std::string(size_t(r * 300 + 5), char('a' + r))});
      q({"25", "OTHER", "second memo"});
    }
    if (s.deleted) q({"15", "2", "2"});
    endSession();
    std::string bytes = fuzzhost::readAll("S.DBF");
    std::string memo = fuzzhost::readAll("S.DBT");
    if (!memo.empty()) bytes += kMemoMark + memo;
    fuzzhost::writeAll(folder + "/seed" + std::to_string(n++), bytes);
    std::filesystem::remove("S.DBF");
    std::filesystem::remove("S.DBT");
  }
}

void setup() {
  std::string folder = fuzzhost::makeWorkFolder("qbx-table-fuzz");
  if (chdir(folder.c_str()) != 0) fail("chdir");
  static fuzzhost::Host host;
  gHost = &host;
  if (const char* seeds = std::getenv("QBX_TABLE_SEEDS")) writeSeeds(seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gHost) setup();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t mark = input.find(kMemoMark);
  std::filesystem::remove("T.DBT");
  std::filesystem::remove("T.FPT");
  std::filesystem::remove("P.DBT");
  fuzzhost::writeAll("T.DBF", input.substr(0, mark));
  // The memo bytes serve as a dBASE memo file and as a FoxPro one: the
  // table's version byte says which is read.
  if (mark != std::string::npos) {
    fuzzhost::writeAll("T.DBT", input.substr(mark + sizeof kMemoMark - 1));
    fuzzhost::writeAll("T.FPT", input.substr(mark + sizeof kMemoMark - 1));
  }

  // First a reading session: it walks the table as it is and must leave
  // every byte of both files as they were, refusing each write with -125;
  // it counts the records an open for writing then keeps.
  const std::string table = fuzzhost::readAll("T.DBF"), memo = fuzzhost::readAll("T.DBT"),
                    foxMemo = fuzzhost::readAll("T.FPT");
  gHost->clearGlobals();
  gHost->setGlobal("gDBAccess", "read");
  gHost->expect({"1"}, "0");
  fuzzhost::Reply readOpen = q({"3", "T"});
  std::string readCount;
  if (readOpen.text == "1") {
    walk();
    readCount = q({"19"}).text;
    q({"10", "1"});
    for (const std::vector<std::string>& write : {std::vector<std::string>{"30", "", "0", "X,1"},
                                                  {"30", "1", "0", "X,1"}, {"15", "1", "1"}, {"18"},
                                                  {"17", "1", "1"}, {"25", "NOTES", "text"}}) {
      fuzzhost::Reply r = q(write);
      check(r.flag.rfind("-", 0) == 0, fuzzhost::Host::describe(write) + " in a reading session replied " + r.text);
    }
  }
  endSession();
  check(fuzzhost::readAll("T.DBF") == table && fuzzhost::readAll("T.DBT") == memo &&
            fuzzhost::readAll("T.FPT") == foxMemo,
        "a reading session changed the files");

  gHost->clearGlobals();
  gHost->expect({"1"}, "0");
  fuzzhost::Reply open = q({"3", "T"});
  if (readOpen.text == "1" && open.text == "1")
    check(q({"19"}).text == readCount, "the reading open counted " + readCount + ", the writing open " + q({"19"}).text);
  if (open.text == "1") {
    walk();
    check(q({"6"}).text == "0", "6 cannot close the walked table");
    packCopy();
  } else {
    check(open.flag.rfind("-", 0) == 0, "3 replied " + open.text);
    check(q({"36"}).text == "-240", "a failed open left a table selected");
  }
  endSession();
  return 0;
}
