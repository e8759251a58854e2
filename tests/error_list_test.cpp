// The error list is the one source of the code enum and of the name/meaning
// table the quillbox program prints; the table of doc/commands.md is what users read.
#include "command/error_list.h"  // first: it must stand on its own

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "command/errors.h"

namespace {

struct Row {
  int number;
  const char* name;
  const char* meaning;
};

const Row kRows[] = {
#define ROW(name, number, meaning) {number, #name, meaning},
    QBX_ERRORS(ROW)
#undef ROW
};

TEST(ErrorList, RowsAreDistinctNegativeAndInOrder) {
  std::set<int> numbers;
  std::set<std::string> names;
  int previous = 0;
  for (const Row& r : kRows) {
    EXPECT_LT(r.number, previous) << r.name << " out of order";
    previous = r.number;
    EXPECT_TRUE(numbers.insert(r.number).second) << r.number;
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_EQ(std::strncmp(r.name, "kErr", 4), 0) << r.name;
    EXPECT_GT(std::strlen(r.meaning), 5u) << r.name;
  }
}

// The documented table of error codes (doc/commands.md), as a reader of it
// sees it: "| CODE | MEANING |" rows of its "## Error codes" section.
std::map<int, std::string> readmeRows() {
  std::ifstream in(std::string(QBX_SOURCE_DIR) + "/doc/commands.md");
  std::map<int, std::string> rows;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## Error codes";
    if (!inSection || line.rfind("| -", 0) != 0) continue;
    size_t bar = line.find(" | ", 2);
    if (bar == std::string::npos || line.size() < bar + 5 || line.compare(line.size() - 2, 2, " |") != 0) {
      ADD_FAILURE() << "doc/commands.md row not read: " << line;
      continue;
    }
    rows[std::stoi(line.substr(2, bar - 2))] = line.substr(bar + 3, line.size() - 2 - (bar + 3));
  }
  return rows;
}

// The table the program prints from, and the lookup, against the documented
// table: the same codes with the same meanings, each found by its code.
TEST(ErrorList, TableAndLookupAgreeWithTheReadme) {
  std::map<int, std::string> readme = readmeRows();
  ASSERT_FALSE(readme.empty()) << "no error table read from doc/commands.md";
  std::set<int> seen;
  for (const qbx::ErrorInfo* e = qbx::errorTable(); e->name; ++e) {
    seen.insert(e->code);
    auto row = readme.find(e->code);
    if (row == readme.end()) {
      ADD_FAILURE() << e->code << " (" << e->name << ") is not in the table of doc/commands.md";
      continue;
    }
    EXPECT_EQ(row->second, e->meaning) << e->code;
    EXPECT_EQ(qbx::findError(int16_t(e->code)), e) << e->code;
  }
  for (const auto& [code, meaning] : readme) EXPECT_TRUE(seen.count(code)) << code << " is only in doc/commands.md";
  EXPECT_EQ(qbx::findError(0), nullptr);
  EXPECT_EQ(qbx::findError(-2), nullptr);
}

// Numbers scripts see; a change here breaks their tests of gDBErrorFlag.
TEST(ErrorList, PinnedNumbers) {
  EXPECT_EQ(qbx::kErrFailure, -1);
  EXPECT_EQ(qbx::kErrTooFewArguments, -7);
  EXPECT_EQ(qbx::kErrCannotOpen, -120);
  EXPECT_EQ(qbx::kErrDuplicateKey, -340);
  EXPECT_EQ(qbx::kErrUnknownFunction, -570);
  EXPECT_EQ(qbx::kErrScrambleWithoutMode, -963);
  EXPECT_EQ(sizeof kRows / sizeof kRows[0], 57u);
}

}  // namespace
