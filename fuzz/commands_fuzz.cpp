// libFuzzer target: every input is a sequence of commands with argument
// texts drawn from boundary values (empty, 1 MB, binary bytes, -1,
// 2147483648, 1e308, names with '/' and '..') and from the names of a small
// table T with a memo field and two indexes, TID (unique, on ID) and TNAME.
// After the sequence the engine's own files must still be sound: every
// record and memo of T reads back, the file is header, records and end mark,
// and both indexes pass check index (34) or, when the sequence closed them
// so that writes went past them, are mended by a rebuild (32). Any failed
// check is a state the engine itself produced, so it is a finding.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "command_host.h"

using fuzzhost::check;
using fuzzhost::fail;

namespace {

fuzzhost::Host* gHost = nullptr;
std::string gRoot;     // the work folder; holds pristine/ and play/
std::string gSession;  // the session address text of the session in progress

const int kCommands[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,  19,  20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 38, 39, 40,  41,  42,
                         43, 44, 45, 46, 48, 25, 30, 30, 15, 16, 10, 13, 14, 26, 24, 28, 17, 18, 201, 202};

// Arguments each command needs after its number (optional ones come on top).
int arity(int command) {
  switch (command) {
    case 15: case 16: case 17: case 25: case 38: case 39: case 40: case 41: case 45: case 46: case 202:
      return 2;
    case 30:
      return 3;
    case 31: case 33:
      return 4;
    case 0: case 1: case 2: case 6: case 11: case 12: case 18: case 19: case 21: case 23: case 29: case 36: case 42: case 48:
      return 0;
    default:
      return 1;
  }
}

const std::vector<std::string>& pool() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t = {
        // Numbers.
        "0", "1", "2", "3", "4", "5", "6", "7", "9", "-1", "2147483648", "2147483647", "-2147483649", "4294967297",
        "65537", "1e308", "-1e308", "0x10", " 3", "3abc", "12.5", "99999999999", "-32768",
        // Fields and field lists.
        "ID", "NAME", "BORN", "NOTES", "PAID", "id", "NAME      X", "NOTES,NAME", "ID,NAME,BORN,NOTES,PAID",
        // Files, with folders that do not exist and names that climb.
        "T", "TID", "TNAME", "U", "../U", "../../V", "a/b", "..", ".", "./U", "sub/../U", "U.NDX", "IX", "../IX", "u/",
        // Options and keys.
        "C", "G", "D", "E", "CD", "GD", "GE", "B", "e", "d", "M", "key",
        // Texts and record inputs.
        "Smith", "smith", "", "\r", "ID,42\rNAME,Jones", "NAME,x\nBORN,19991231", "ID,1", "ID,-5\rPAID,Y\rBORN,20000229",
        "BORN,abc", "ID,123456789", "NOTES,5", "ID,\rNAME,", "\x01\x7f\x80\xff\x1a\r\n,", "ID,1e308",
        // Expressions.
        "ID > 3", "UPPER(NAME)", "DELETED()", "NAME = 'S'", "STR(ID,6)+NAME", "BORN", "PAID", ".T.",
        "SUBSTR(NAME,2,3)", "RECNO()", "'unterminated", "ID/0", "T->ID", "U->CODE", "IIF(PAID, NAME, 'x')",
        // Globals.
        "gDBGlobalPtr1030", "gDBErrorFlag",
        // A field list for a second table.
        "CODE,N,4,0,NAME,C,8",
    };
    t.push_back(std::string(1u << 20, 'A'));
    t.push_back(std::string(32767, 'b'));
    t.push_back(std::string(32768, 'c'));
    t.push_back(std::string(300, 'N'));
    // T under other names (kept last, so that the tokens of older inputs keep their texts).
    for (const char* alias : {"./T", "t", "T.dbf"}) t.push_back(alias);
    return t;
  }();
  return texts;
}

const char* const kFieldNames[] = {"ID", "NAME", "BORN", "PAID", "NOTES"};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

  std::string argument() {
    const std::vector<std::string>& texts = pool();
    uint8_t token = next();
    if (token < 200) return texts[token % texts.size()];
    if (token < 236) {
      // A record input text of one to three items.
      std::string items;
      int count = 1 + token % 3;
      for (int i = 0; i < count; ++i) {
        if (i) items += next() % 4 ? "\r" : "\n";
        items += std::string(kFieldNames[next() % 5]) + "," + texts[next() % texts.size()].substr(0, 40);
      }
      return items;
    }
    // Raw bytes from the input.
    size_t length = next() % 40;
    std::string raw;
    while (length-- && !done()) raw += char(next());
    return raw;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The file a command names: its path and its last component, upper-cased.
struct Named {
  std::string path, stem, extension;
};

Named named(int command, const std::vector<std::string>& args) {
  Named n;
  n.path = (command != 31 && command != 33 && args.size() == 3) ? args[2] + args[1] : args[1];
  size_t slash = n.path.rfind('/');
  std::string last = upper(slash == std::string::npos ? n.path : n.path.substr(slash + 1));
  size_t dot = last.find('.');
  n.stem = last.substr(0, dot);
  n.extension = dot == std::string::npos ? "" : last.substr(dot);
  return n;
}

bool namesFile(int command, const std::vector<std::string>& args) {
  return (command == 3 || command == 43 || command == 7 || command == 31 || command == 33) && args.size() >= 2;
}

// Commands that name a file. The fixture's files may only be named as the
// fixture names them (a table opened as an index, or a table created over
// one, would be the script's doing, not the engine's), except that T may be
// opened as a table under other names; nothing may be named outside the work
// folder.
bool allowed(int command, const std::vector<std::string>& args) {
  if (!namesFile(command, args)) return true;
  Named n = named(command, args);
  if (n.path.empty()) return true;
  if (n.path[0] == '/' || n.path.find("../../..") != std::string::npos) return false;
  if (n.stem != "T" && n.stem != "TID" && n.stem != "TNAME") return true;
  if ((command == 3 || command == 43) && n.stem == "T") return n.extension.empty() || n.extension == ".DBF";
  return command == 7 && (n.path == "TID" || n.path == "TNAME");
}

// T opened under a second name is a second table on its file: what is
// written through it passes T's indexes by.
bool opensTableAgain(int command, const std::vector<std::string>& args) {
  return command == 3 && args.size() >= 2 && named(command, args).stem == "T" && named(command, args).path != "T";
}

void startSession() {
  gHost->expect({"1"}, "0");
  gSession = gHost->global("gDBGlobalPtr1030");
}

void resetFolder() {
  std::error_code ignored;
  if (chdir(gRoot.c_str()) != 0) fail("chdir");
  std::filesystem::remove_all(gRoot + "/play", ignored);
  std::filesystem::create_directories(gRoot + "/play/a/b/w");
  for (const char* f : {"T.DBF", "T.DBT", "TID.NDX", "TNAME.NDX"})
    std::filesystem::copy_file(gRoot + "/pristine/" + f, gRoot + "/play/a/b/w/" + f);
  if (chdir((gRoot + "/play/a/b/w").c_str()) != 0) fail("chdir");
}

void makeFixture() {
  std::filesystem::create_directories(gRoot + "/pristine");
  if (chdir((gRoot + "/pristine").c_str()) != 0) fail("chdir");
  startSession();
  gHost->expect({"33", "T", "5", "ID,N,6,0,NAME,C,12,BORN,D,PAID,L,NOTES,M", "0"}, "1");
  const char* records[] = {"ID,1\rNAME,Smith\rBORN,19960305\rPAID,Y", "ID,2\rNAME,jones", "ID,3\rNAME,Adams\rPAID,N",
                           "ID,-4\rNAME,smith\rBORN,20000229", "ID,50\rNAME,"};
  int r = 0;
  for (const char* text : records) {
    gHost->expect({"30", "C", "0", text}, "0");
    if (r++ % 2 == 0) gHost->q({"25", "NOTES", std::string(size_t(r * 250), char('a' + r))});
  }
  gHost->expect({"31", "TID", "ID", "1", "0"}, "1");
  gHost->expect({"31", "TNAME", "UPPER(NAME)", "0", "0"}, "2");
  gHost->expect({"2"}, "0");
}

// A few sequences that reach the writes, packs, rebuilds and the second
// table, encoded as the target reads them.
void writeSeeds(const std::string& folder) {
  using Step = std::vector<std::string>;
  const std::vector<std::vector<Step>> sequences = {
      {{"10", "2"}, {"30", "C", "2", "ID,42\rNAME,Jones"}, {"25", "NOTES", "Smith"}, {"15", "1", "2"}, {"18"},
       {"11"}, {"14", "1"}, {"34", "1"}},
      {{"30", "C", "0", "ID,1"}, {"30", "C", "0", "ID,123456789"}, {"25", "NOTES", std::string(32768, 'c')},
       {"24", "NOTES"}, {"17", "2", "3"}, {"34", "2"}},
      {{"31", "IX", "UPPER(NAME)", "1", "0"}, {"13", "smith"}, {"30", "C", "3", "NAME,x\nBORN,19991231"},
       {"32", "-1"}, {"16", "1", "9"}},
      {{"33", "U", "2", "CODE,N,4,0,NAME,C,8", "0"}, {"3", "T"}, {"5", "1"}, {"35", "ID > 3"}, {"14", "2"},
       {"4", "2"}, {"14", "1"}},
      {{"25", "NOTES", std::string(1u << 20, 'A')}, {"30", "C", "2147483648", "ID,-5\rPAID,Y\rBORN,20000229"},
       {"10", "-1"}, {"20", "3"}, {"45", "2", "smith"}, {"46", "1", "ID"}, {"26", "NAME", "D", "key"},
       {"28", "GD", "NOTES,NAME", "key"}, {"202", "ID", "7"}, {"30", "G", "0"}, {"28", "G"}},
      {{"38", "Smith", "key"}, {"41", "\r", "M"}, {"22", "ID"}, {"40", "NOTES", "B"}, {"12"}, {"14", "-1"},
       {"18"}, {"19"}},
      {{"8", "1"}, {"30", "C", "1", "ID,1"}, {"30", "C", "3", "ID,1"}, {"7", "TID"}, {"34", "1"}},
      {{"3", "./T"}, {"30", "C", "0", "ID,42\rNAME,Jones"}, {"5", "1"}, {"30", "C", "0", "ID,1"}, {"18"}, {"19"}},
  };
  const std::vector<std::string>& texts = pool();
  int n = 0;
  for (const std::vector<Step>& sequence : sequences) {
    std::string bytes;
    for (const Step& step : sequence) {
      int command = std::atoi(step[0].c_str());
      size_t at = size_t(std::find(std::begin(kCommands), std::end(kCommands), command) - std::begin(kCommands));
      int extra = int(step.size()) - 1 - arity(command);
      bytes += char(at);
      bytes += char(extra == 0 ? 0 : extra > 0 && extra <= 2 ? 4 + extra : 7 + 8 * (int(step.size()) - 1));
      for (size_t i = 1; i < step.size(); ++i) {
        size_t token = size_t(std::find(texts.begin(), texts.end(), step[i]) - texts.begin());
        if (token >= texts.size()) fail("seed text not in the pool: " + step[i].substr(0, 40));
        bytes += char(token);
      }
    }
    fuzzhost::writeAll(folder + "/seed" + std::to_string(n++), bytes);
  }
}

void setup() {
  gRoot = fuzzhost::makeWorkFolder("qbx-commands-fuzz");
  static fuzzhost::Host host;
  gHost = &host;
  makeFixture();
  if (const char* seeds = std::getenv("QBX_COMMANDS_SEEDS")) writeSeeds(seeds);
}

bool simpleDecimal(const std::string& s) {
  size_t i = s[0] == '-' ? 1 : 0;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// T as the engine left it: sound on disk, every record and memo readable,
// its indexes matching it.
void checkFixture(bool indexesKept, const std::string& sequence) {
  auto must = [&](bool ok, const std::string& what) {
    if (!ok) fail(what + "\nafter:\n" + sequence);
  };
  gHost->setGlobal("gDBGlobalPtr1030", gSession);
  if (gHost->q({"36"}).text == "-950") startSession();
  fuzzhost::Reply closed = gHost->q({"6"});
  must(closed.text == "0", "6 replied " + closed.text);

  std::string file = fuzzhost::readAll("T.DBF");
  uint32_t headerLength = fuzzhost::le(file, 8, 2);
  const uint32_t recordLength = 1 + 6 + 12 + 8 + 1 + 10;
  uint32_t count = fuzzhost::le(file, 4, 4);
  must(headerLength == 193 && file.size() == headerLength + size_t(count) * recordLength + 1 && file.back() == '\x1A',
       "T.DBF is not header, " + std::to_string(count) + " records and end mark (" + std::to_string(file.size()) + " bytes)");

  fuzzhost::Reply open = gHost->q({"3", "T"});
  must(std::atoi(open.text.c_str()) > 0, "3 T replied " + open.text);
  must(gHost->q({"19"}).text == std::to_string(count), "19 differs from the header count");
  std::vector<std::string> ids;
  for (uint32_t r = 1; r <= count; ++r) {
    std::string n = std::to_string(r);
    must(gHost->q({"10", n}).text == "0", "10 " + n + " fails");
    fuzzhost::Reply rec = gHost->q({"28", "C"});
    must(rec.flag == "0" && rec.text.rfind(n + "\r", 0) == 0, "28 C on record " + n + " replied " + rec.text);
    fuzzhost::Reply memo = gHost->q({"24", "NOTES"});
    must(memo.flag == "0", "24 on record " + n + " flags " + memo.flag);
    fuzzhost::Reply id = gHost->q({"26", "ID"});
    must(id.flag == "0", "26 ID on record " + n + " flags " + id.flag);
    ids.push_back(id.text);
  }

  std::string byId = gHost->q({"7", "TID"}).text;
  std::string byName = gHost->q({"7", "TNAME"}).text;
  must(std::atoi(byId.c_str()) > 0 && std::atoi(byName.c_str()) > 0, "7 gave " + byId + " and " + byName);
  if (indexesKept) {
    must(gHost->q({"34", byId}).text == "0", "34 fails on the unique index");
    must(gHost->q({"34", byName}).text == "0", "34 fails on the second index");
    std::set<long long> seen;
    for (const std::string& id : ids)
      if (!id.empty() && simpleDecimal(id)) must(seen.insert(std::stoll(id)).second, "the unique index let ID " + id + " in twice");
  } else {
    // Writes may have gone past the closed indexes; a rebuild mends them,
    // unless the records now hold a key twice.
    fuzzhost::Reply rebuilt = gHost->q({"32", "-1"});
    must(rebuilt.text == "0" || rebuilt.text == "-340", "32 -1 replied " + rebuilt.text);
    if (rebuilt.text == "0") {
      must(gHost->q({"34", byId}).text == "0", "34 fails on the rebuilt unique index");
      must(gHost->q({"34", byName}).text == "0", "34 fails on the rebuilt second index");
    }
  }
  gHost->expect({"2"}, "0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gHost) setup();
  resetFolder();
  gHost->clearGlobals();
  startSession();
  gHost->expect({"3", "T"}, "1");
  gHost->expect({"7", "TID"}, "1");
  gHost->expect({"7", "TNAME"}, "2");

  Input in(data, size);
  bool indexesKept = true;
  std::string sequence;
  for (int step = 0; step < 48 && !in.done(); ++step) {
    int command = kCommands[in.next() % (sizeof kCommands / sizeof kCommands[0])];
    std::vector<std::string> args = {std::to_string(command)};
    // Mostly the count the command needs, sometimes one or two more, now and then any.
    uint8_t shape = in.next();
    int n = shape % 8 < 5 ? arity(command) : shape % 8 < 7 ? arity(command) + shape % 8 - 4 : shape / 8 % 5;
    for (; n > 0; --n) args.push_back(in.argument());
    if (!allowed(command, args)) continue;
    // These close tables or indexes: T's writes may then pass its indexes by.
    if (command == 2 || command == 4 || command == 6 || command == 8 || command == 43 || opensTableAgain(command, args))
      indexesKept = false;
    fuzzhost::Reply r = gHost->q(args);
    sequence += fuzzhost::Host::describe(args) + " -> \"" + r.text.substr(0, 60) + "\" flag " + r.flag + "\n";
    // A memo the engine reported written reads back as written (a text ends
    // at its first 0x1A, the format's end mark; an empty one is one blank).
    if (command == 25 && args.size() == 3) {
      std::string text = args[2].c_str();
      if (text.empty()) text = " ";
      if (r.text == std::to_string(text.size()) && text.find('\x1A') == std::string::npos) {
        fuzzhost::Reply back = gHost->q({"24", args[1]});
        if (back.text != text)
          fail("a memo written with " + fuzzhost::Host::describe(args) + " reads back as \"" + back.text.substr(0, 60) +
               "\" (" + std::to_string(back.text.size()) + " bytes)\nafter:\n" + sequence);
      }
    }
    // A start replaces the session block even while one is active (reply -1).
    if (command == 1) gSession = gHost->global("gDBGlobalPtr1030");
  }
  // QBX_COMMANDS_TRACE prints each sequence, to read a finding's story.
  static const bool trace = std::getenv("QBX_COMMANDS_TRACE") != nullptr;
  if (trace) std::fprintf(stderr, "%s--\n", sequence.c_str());
  checkFixture(indexesKept, sequence);
  return 0;
}
