// A record write whose index update fails part way takes everything back:
// the table holds what it held, and every index still matches it.
#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

#include "fault_files.h"
#include "harness.h"

using qbt::Reply;

namespace {

class FailedIndexUpdate : public ::testing::Test {
 protected:
  qbt::Harness h;
  qbt::TempDir dir;

  void SetUp() override {
    h.start();
    // NAME C 60 gives 7 keys per node: a few dozen records make a tree of
    // several levels, whose updates write more than one node.
    ASSERT_EQ(h.q({"33", dir.path("T"), "2", "NAME,C,60,NUM,N,6,0", "0"}).text, "1");
    for (int i = 0; i < 40; ++i) {
      std::string name = std::string(1, char('A' + i * 7 % 26)) + std::to_string(i);
      ASSERT_EQ(h.q({"30", "", "0", "NAME," + name + "\rNUM," + std::to_string(i % 3)}).text, "0");
    }
    ASSERT_EQ(h.q({"31", dir.path("NAMES"), "NAME", "0", "0"}).text, "1");
    ASSERT_EQ(h.q({"31", dir.path("NUMS"), "NUM", "0", "0"}).text, "2");
  }

  // Runs `command` failing its k-th write for every k until one run needs
  // no more writes than k - 1; each failed run leaves the table as it was
  // and both indexes matching it.
  void failEveryWrite(const std::vector<std::string>& command) {
    std::vector<uint8_t> table = qbt::readTableFile(dir.path("T.DBF"));
    for (int64_t k = 1;; ++k) {
      SCOPED_TRACE("failing write " + std::to_string(k));
      Reply reply;
      int64_t writes;
      {
        qbt::FaultFiles files;
        files.fail(qbt::Call::kWrite, k);
        reply = h.q(command);
        writes = files.count(qbt::Call::kWrite);
      }
      if (reply.text == "0") {
        ASSERT_LT(writes, k) << "a write failed and the command succeeded";
        break;
      }
      EXPECT_EQ(reply, (Reply{"-160", "-160"}));
      EXPECT_EQ(qbt::readTableFile(dir.path("T.DBF")), table);
      EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
      EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
      ASSERT_LT(k, 50);
    }
    EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
    EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
  }
};

// A node that cannot be read while the places of the keys are found
// refuses the write before anything is written. (A read that fails once
// may also be got over, by a search that reads the node again.)
TEST_F(FailedIndexUpdate, AnUnreadableNodeRefusesTheWriteUnchanged) {
  ASSERT_EQ(h.q({"6"}).text, "0");
  const qbt::Files pristine = qbt::takeFiles(dir.dir());
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"30", "", "0", "NAME,M99\rNUM,1"}, {"30", "", "12", "NAME,B5x\rNUM,7"}}) {
    int64_t refused = 0;
    for (int64_t k = 1;; ++k) {
      SCOPED_TRACE(command[2] + ", failing read " + std::to_string(k));
      // Opened afresh, the indexes have nothing in the node cache: every
      // node is read from the file.
      qbt::putFiles(dir.dir(), pristine);
      ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
      ASSERT_EQ(h.q({"7", dir.path("NAMES")}).text, "1");
      ASSERT_EQ(h.q({"7", dir.path("NUMS")}).text, "2");
      Reply reply;
      int64_t reads, writes;
      {
        qbt::FaultFiles files;
        files.fail(qbt::Call::kRead, k);
        reply = h.q(command);
        reads = files.count(qbt::Call::kRead);
        writes = files.count(qbt::Call::kWrite);
      }
      if (reply.text != "0") {
        ++refused;
        EXPECT_EQ(reply, (Reply{"-140", "-140"}));
        EXPECT_EQ(writes, 0);
        EXPECT_EQ(qbt::takeFiles(dir.dir()), pristine);
      }
      EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
      EXPECT_EQ(h.q({"34", "2"}), (Reply{"0", "0"}));
      ASSERT_EQ(h.q({"6"}).text, "0");
      if (k > reads) break;
      ASSERT_LT(k, 50);
    }
    EXPECT_GE(refused, 2);
  }
}

TEST_F(FailedIndexUpdate, AppendIsTakenBack) {
  failEveryWrite({"30", "", "0", "NAME,M99\rNUM,1"});
  EXPECT_EQ(h.q({"19"}).text, "41");
}

TEST_F(FailedIndexUpdate, RewriteRestoresTheStoredRecord) {
  failEveryWrite({"30", "", "12", "NAME,B5x\rNUM,7"});
  EXPECT_EQ(h.q({"10", "12"}).text, "0");
  EXPECT_EQ(h.q({"26", "NAME"}).text, "B5x");
  EXPECT_EQ(h.q({"26", "NUM"}).text, "7");
}

}  // namespace

namespace {

// An append in global mode writes its memo texts after the record: a memo
// text that cannot be written takes the record back with it, keys and all,
// so that no record holds a unique key for a row that was refused.
TEST(FailedMemoWrite, TakesTheAppendBack) {
  qbt::TempDir dir;
  qbt::Harness h;
  h.start();
  ASSERT_EQ(h.q({"33", dir.path("T"), "2", "NAME,C,10,NOTES,M", "0"}).text, "1");
  for (const char* name : {"Ann", "Bob", "Cy"}) {
    h.setString("NAME", name);
    h.setString("NOTES", std::string(600, name[0]));
    ASSERT_EQ(h.q({"30", "G", "0"}).text, "0");
  }
  ASSERT_EQ(h.q({"31", dir.path("U"), "NAME", "1", "0"}).text, "1");
  const std::vector<uint8_t> table = qbt::readTableFile(dir.path("T.DBF"));
  h.setString("NAME", "Dee");
  h.setString("NOTES", std::string(2000, 'd'));
  int64_t k = 1;
  for (;; ++k) {
    SCOPED_TRACE("failing write " + std::to_string(k));
    Reply reply;
    {
      qbt::FaultFiles files;
      files.fail(qbt::Call::kWrite, k, ENOSPC);
      reply = h.q({"30", "G", "0"});
      if (reply.text == "0") {
        ASSERT_LT(files.count(qbt::Call::kWrite), k);
        break;
      }
    }
    EXPECT_EQ(reply, (Reply{"-160", "-160"}));
    EXPECT_EQ(qbt::readTableFile(dir.path("T.DBF")), table);
    EXPECT_EQ(h.q({"19"}).text, "3");
    EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
    EXPECT_NE(h.q({"13", "Dee"}).text, "0") << "the key is not left in the unique index";
    ASSERT_LT(k, 30);
  }
  EXPECT_GT(k, 3) << "the memo write was among those failed";
  EXPECT_EQ(h.q({"19"}).text, "4");
  EXPECT_EQ(h.q({"24", "NOTES"}).text, std::string(2000, 'd'));
  EXPECT_EQ(h.q({"34", "1"}), (Reply{"0", "0"}));
}

// A new record's empty memo text stays blank (no block holding one blank),
// so that it reads back empty; the others are written.
TEST(GlobalModeAppend, AnEmptyMemoTextStaysBlank) {
  qbt::TempDir dir;
  qbt::Harness h;
  h.start();
  ASSERT_EQ(h.q({"33", dir.path("T"), "3", "NAME,C,10,A,M,B,M", "0"}).text, "1");
  h.setString("NAME", "Ann");
  h.setString("A", "");
  h.setString("B", "text");
  ASSERT_EQ(h.q({"30", "G", "0"}).text, "0");
  EXPECT_EQ(h.q({"26", "A"}).text, std::string(10, ' ')) << "no block";
  EXPECT_EQ(h.q({"24", "A"}).text, "");
  EXPECT_EQ(h.q({"24", "B"}).text, "text");
  // A rewrite keeps the engine's rule: an empty text is written (one blank).
  ASSERT_EQ(h.q({"30", "G", "1"}).text, "0");
  EXPECT_EQ(h.q({"24", "A"}).text, " ");
}

}  // namespace
