// Reading without writing: a reading session (gDBAccess "read") and files
// that cannot be opened for writing. Every file is compared byte for byte
// before and after.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fault_files.h"
#include "harness.h"
#include "table/file_io.h"

namespace {

using qbt::Reply;

// The names of the files that differ between two states of a folder.
std::string changedFiles(const qbt::Files& before, const qbt::Files& after) {
  std::string out;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end()) out += name + " removed; ";
    else if (it->second != bytes) out += name + " changed; ";
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) out += name + " added; ";
  return out;
}

// While it lives, opens that the predicate names fail with its errno, as a
// read-only file, folder or mount makes them fail; so do renames and
// removals in `folder` when it is set. The rest reaches the system.
class Refusing {
 public:
  using Predicate = std::function<bool(const std::string& path, int flags)>;
  Refusing(Predicate refuse, int error, std::string folder = {})
      : saved_(qbx::fileCalls()), refuse_(std::move(refuse)), error_(error), folder_(std::move(folder)) {
    active = this;
    qbx::fileCalls().open = [](const char* path, int flags, int permissions) {
      if ((flags & (O_RDWR | O_WRONLY | O_CREAT)) && active->refuse_(path, flags)) return errno = active->error_, -1;
      return qbx::systemFileCalls().open(path, flags, permissions);
    };
    qbx::fileCalls().rename = [](const char* from, const char* to) {
      if (active->inFolder(from)) return errno = active->error_, -1;
      return qbx::systemFileCalls().rename(from, to);
    };
    qbx::fileCalls().remove = [](const char* path) {
      if (active->inFolder(path)) return errno = active->error_, -1;
      return qbx::systemFileCalls().remove(path);
    };
  }
  ~Refusing() {
    qbx::fileCalls() = saved_;
    active = nullptr;
  }

 private:
  bool inFolder(const std::string& path) const { return !folder_.empty() && path.rfind(folder_ + "/", 0) == 0; }
  static Refusing* active;
  qbx::FileCalls saved_;
  Predicate refuse_;
  int error_;
  std::string folder_;
};
Refusing* Refusing::active = nullptr;

constexpr int kHeader = 97;  // 32 x (2 fields + 1) + 1
constexpr int kRecord = 19;  // flag + NAME (8) + NOTES (10)

class ReadOnly : public ::testing::Test {
 protected:
  qbt::TempDir dir;
  std::string table = dir.path("T");
  std::string tableFile = dir.path("T.DBF");
  std::string index = dir.path("NAMES");

  // A table of three records with memo texts and an index on NAME, left as
  // an open for writing would mend it: the header counts 2 of its 3 records,
  // and a pack that stopped before its rename left T.DBF.NEW.
  void SetUp() override {
    qbt::Harness h;
    h.start();
    ASSERT_EQ(h.q({"33", table, "2", "NAME,C,8,NOTES,M", "0"}).text, "1");
    for (const char* name : {"ANN", "BOB", "CY"}) {
      ASSERT_EQ(h.q({"30", "", "0", std::string("NAME,") + name}).text, "0");
      const std::string text = std::string("about ") + name;
      ASSERT_EQ(h.q({"25", "NOTES", text}).text, std::to_string(text.size()));  // the length written
    }
    ASSERT_EQ(h.q({"31", index, "NAME", "0", "0"}).text, "1");
    ASSERT_EQ(h.q({"2"}).text, "0");
    std::vector<uint8_t> bytes = qbt::readFile(tableFile);
    ASSERT_EQ(bytes.size(), size_t(kHeader + 3 * kRecord + 1));
    bytes[4] = 2;
    qbt::writeFile(tableFile, bytes);
    qbt::writeFile(dir.path("T.DBF.NEW"), {1, 2, 3});
  }

  // What every reading command answers, the same whether the table was
  // opened in a reading session or because its files cannot be written.
  void expectReads(qbt::Harness& h, bool indexReadable = true) {
    EXPECT_EQ(h.q({"19"}).text, "3");
    EXPECT_EQ(h.q({"50"}), (Reply{"2,3," + std::to_string(kHeader + 3 * kRecord + 1) + "," +
                                      std::to_string(kHeader + 3 * kRecord + 1), "0"}));
    EXPECT_EQ(h.q({"10", "3"}).text, "0");
    EXPECT_EQ(h.q({"26", "NAME"}).text, "CY");
    EXPECT_EQ(h.q({"24", "NOTES"}).text, "about CY");
    EXPECT_EQ(h.q({"40", "NOTES", "cy"}).text, "0");
    EXPECT_EQ(h.q({"35", "NAME = \"B\""}).text, "0");
    EXPECT_EQ(h.q({"35", ""}).text, "0");
    if (!indexReadable) return;
    EXPECT_EQ(h.q({"7", index}).text, "1");
    EXPECT_EQ(h.q({"13", "BOB"}).text, "2");  // found by its first characters
    EXPECT_EQ(h.q({"21"}).text, "2");
    EXPECT_EQ(h.q({"34", "1"}).text, "0");
  }

  // Every command that writes, each refused with `code` and nothing changed.
  void expectWritesRefused(qbt::Harness& h, int code, bool creates = true) {
    const Reply refused = qbt::both(code);
    EXPECT_EQ(h.q({"30", "", "0", "NAME,DEE"}), refused);
    EXPECT_EQ(h.q({"30", "1", "0", "NAME,ANNA"}), refused);
    EXPECT_EQ(h.q({"15", "1", "2"}), refused);
    EXPECT_EQ(h.q({"16", "1", "2"}), refused);
    EXPECT_EQ(h.q({"17", "1", "1"}), refused);
    EXPECT_EQ(h.q({"18"}), refused);
    EXPECT_EQ(h.q({"10", "1"}).text, "0");
    EXPECT_EQ(h.q({"25", "NOTES", "new text"}), refused);
    if (!creates) return;
    EXPECT_EQ(h.q({"32", "1"}), refused);
    EXPECT_EQ(h.q({"31", dir.path("OTHER"), "NAME", "0", "0"}), refused);
    EXPECT_EQ(h.q({"33", dir.path("NEW"), "1", "A,C,1", "1"}), refused);
    // Replacing what is open refuses before closing it.
    EXPECT_EQ(h.q({"31", index, "NAME", "0", "0"}), refused);
    EXPECT_EQ(h.q({"33", table, "1", "A,C,1", "0"}), refused);
    EXPECT_EQ(h.q({"34", "1"}).text, "0");
    EXPECT_EQ(h.q({"19"}).text, "3");
  }
};

// The reading session at every durability level: the open mends the count
// in memory only, and no fill, index mark, end mark or date is written.
TEST_F(ReadOnly, ReadingSessionWritesNothing) {
  for (const char* level : {"full", "normal", "off"}) {
    SCOPED_TRACE(level);
    qbt::Files before = qbt::takeFiles(dir.dir());
    {
      qbt::Harness h;
      h.setString("gDBDurability", level);
      h.setString("gDBAccess", "Read");
      h.start();
      EXPECT_EQ(h.q({"3", table}).text, "1");
      expectReads(h);
      expectWritesRefused(h, -125);
      EXPECT_EQ(h.q({"43", table}).text, "0");  // the check opens and closes it again
      EXPECT_EQ(h.q({"2"}).text, "0");
    }
    EXPECT_EQ(changedFiles(before, qbt::takeFiles(dir.dir())), "");
  }
  // A session that writes mends what the reading one only reported.
  qbt::Harness h;
  h.start();
  EXPECT_EQ(h.q({"3", table}).text, "1");
  EXPECT_EQ(h.q({"50"}).text, "3,3,155,155");
  EXPECT_FALSE(qbt::fileExists(dir.path("T.DBF.NEW")));
}

// The fill a crash left after the records (an open table's NULs) is read
// past and left where it is; the close cuts nothing.
TEST_F(ReadOnly, ReadingSessionLeavesFillItFinds) {
  std::vector<uint8_t> bytes = qbt::readFile(tableFile);
  bytes.resize(bytes.size() + 100, 0);
  qbt::writeFile(tableFile, bytes);
  qbt::Files before = qbt::takeFiles(dir.dir());
  {
    qbt::Harness h;
    h.setString("gDBAccess", "read");
    h.start();
    EXPECT_EQ(h.q({"3", table}).text, "1");
    EXPECT_EQ(h.q({"19"}).text, "3");
    EXPECT_EQ(h.q({"50"}).text, "2,3,255,155");
    EXPECT_EQ(h.q({"12"}).text, "0");
    EXPECT_EQ(h.q({"26", "NAME"}).text, "CY");
    EXPECT_EQ(h.q({"2"}).text, "0");
  }
  EXPECT_EQ(changedFiles(before, qbt::takeFiles(dir.dir())), "");
}

// A file the system will not open for writing (its mode, EACCES; a
// read-only mount, EROFS) is opened for reading, and so is its memo file.
TEST_F(ReadOnly, UnwritableTableOpensForReading) {
  for (int error : {EACCES, EROFS}) {
    SCOPED_TRACE(error);
    qbt::Files before = qbt::takeFiles(dir.dir());
    {
      Refusing refusing([&](const std::string& path, int) { return path.rfind(dir.dir(), 0) == 0; }, error);
      qbt::Harness h;
      h.start();
      EXPECT_EQ(h.q({"3", table}).text, "1");
      expectReads(h);
      expectWritesRefused(h, -125, false);
      // The index file cannot be written either: its rebuild is refused.
      EXPECT_EQ(h.q({"32", "1"}), qbt::both(-125));
      EXPECT_EQ(h.q({"2"}).text, "0");
    }
    EXPECT_EQ(changedFiles(before, qbt::takeFiles(dir.dir())), "");
  }
}

// An index or memo file alone that cannot be written: the table opens for
// writing, and every write that would have to change that file is refused
// before anything is written.
TEST_F(ReadOnly, UnwritableIndexOrMemoRefusesTheWritesThatNeedIt) {
  {
    qbt::Harness h;  // the mend of the count, done once here
    h.start();
    ASSERT_EQ(h.q({"3", table}).text, "1");
  }
  for (const char* file : {"NAMES.NDX", "T.DBT"}) {
    SCOPED_TRACE(file);
    const std::string path = dir.path(file);
    qbt::Files before = qbt::takeFiles(dir.dir());
    {
      Refusing refusing([&](const std::string& p, int) { return p == path; }, EACCES);
      qbt::Harness h;
      h.start();
      EXPECT_EQ(h.q({"3", table}).text, "1");
      EXPECT_EQ(h.q({"24", "NOTES"}).text, "about ANN");
      if (std::string(file) == "NAMES.NDX") {
        EXPECT_EQ(h.q({"7", index}).text, "1");
        EXPECT_EQ(h.q({"34", "1"}).text, "0");
        expectWritesRefused(h, -125, false);
        EXPECT_EQ(h.q({"32", "1"}), qbt::both(-125));
        EXPECT_EQ(h.q({"34", "1"}).text, "0");
      } else {
        EXPECT_EQ(h.q({"25", "NOTES", "new text"}), qbt::both(-125));
        EXPECT_EQ(h.q({"25", "NOTES", std::string(700, 'x')}), qbt::both(-125));
      }
      EXPECT_EQ(h.q({"2"}).text, "0");
    }
    EXPECT_EQ(changedFiles(before, qbt::takeFiles(dir.dir())), "");
  }
}

// A folder where nothing can be created, renamed or removed: records are
// written in place, while pack and removal, which need a new file beside
// the table, reply that it cannot be created, and leave the table whole.
TEST_F(ReadOnly, PackInReadOnlyFolderCannotCreate) {
  {
    qbt::Harness h;
    h.start();
    ASSERT_EQ(h.q({"3", table}).text, "1");
    ASSERT_EQ(h.q({"15", "2", "2"}).text, "0");
  }
  qbt::Files before = qbt::takeFiles(dir.dir());
  Refusing refusing([](const std::string&, int flags) { return (flags & O_CREAT) != 0; }, EACCES, dir.dir());
  qbt::Harness h;
  h.start();
  ASSERT_EQ(h.q({"3", table}).text, "1");
  ASSERT_EQ(h.q({"7", index}).text, "1");
  EXPECT_EQ(h.q({"18"}), qbt::both(-100));
  EXPECT_EQ(h.q({"17", "1", "1"}), qbt::both(-100));
  EXPECT_EQ(h.q({"33", table, "1", "A,C,1", "0"}), qbt::both(-100));
  EXPECT_EQ(h.q({"2"}).text, "0");
  EXPECT_EQ(changedFiles(before, qbt::takeFiles(dir.dir())), "");
}

// Real permissions. Root is exempt from them, so as root the session runs
// in a child process that has given root up.
TEST_F(ReadOnly, ReadOnlyModeAndFolder) {
  for (const char* file : {"T.DBF", "T.DBT", "NAMES.NDX"}) ASSERT_EQ(::chmod(dir.path(file).c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.dir().c_str(), 0555), 0);
  qbt::Files before = qbt::takeFiles(dir.dir());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    {
      qbt::Harness h;
      h.start();
      EXPECT_EQ(h.q({"3", table}).text, "1");
      expectReads(h);
      expectWritesRefused(h, -125, false);
      EXPECT_EQ(h.q({"2"}).text, "0");
    }
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed (above)";
  EXPECT_EQ(changedFiles(before, qbt::takeFiles(dir.dir())), "");
  ::chmod(dir.dir().c_str(), 0755);
}

// The file layer itself: in a reading session nothing is created, and a
// handle open for reading refuses every write with the code that says so.
TEST(ReadOnlyFiles, LayerRefusesWrites) {
  qbt::TempDir dir;
  const std::string path = dir.path("F");
  qbt::writeFile(path, {1, 2, 3});
  qbx::setReadingSession(true);
  EXPECT_EQ(qbx::fileOpen(dir.path("G").c_str(), qbx::kCreateNew), -1);
  EXPECT_EQ(qbx::fileOpen(path.c_str(), qbx::kReplace), -1);
  EXPECT_EQ(qbx::fileCreateTemp(path.c_str(), std::vector<char>(256).data()), -1);
  int16_t h = qbx::fileOpen(path.c_str(), qbx::kOpenExisting);
  qbx::setReadingSession(false);
  ASSERT_GT(h, 0);
  EXPECT_EQ(qbx::fileWriteRefusal(h), -125);
  uint8_t byte = 9;
  EXPECT_EQ(qbx::fileWriteAt(h, 0, &byte, 1), -1);
  EXPECT_EQ(qbx::fileWriteError(), -125);
  EXPECT_EQ(qbx::fileSetSize(h, 1), -125);
  EXPECT_EQ(qbx::fileClose(h), 1);
  EXPECT_EQ(qbt::readFile(path), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(qbt::readFile(path).size(), 3u);
  EXPECT_FALSE(qbt::fileExists(dir.path("G")));
}

}  // namespace
