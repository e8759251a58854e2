// The error list is the one source of the code enum and of the name/meaning
// table the quillbox program prints: both must carry every row, unchanged.
#include "command/error_list.h"  // first: it must stand on its own

#include <gtest/gtest.h>

#include <cstring>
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

TEST(ErrorList, TableAndLookupCarryEveryRow) {
  const qbx::ErrorInfo* e = qbx::errorTable();
  for (const Row& r : kRows) {
    ASSERT_NE(e->name, nullptr) << "table ends before " << r.name;
    EXPECT_EQ(e->code, r.number);
    EXPECT_STREQ(e->name, r.name);
    EXPECT_STREQ(e->meaning, r.meaning);
    EXPECT_EQ(qbx::findError(int16_t(r.number)), e);
    ++e;
  }
  EXPECT_EQ(e->name, nullptr);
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
