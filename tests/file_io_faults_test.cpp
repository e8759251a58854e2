// Failing file calls, injected at run time under the file layer: a refused
// call fails with -1 and leaves the file as it was, and the callers report it.
#include <gtest/gtest.h>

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
