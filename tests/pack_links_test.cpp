// Pack, removal and the replacing creates keep what a file is: a table
// reached through a symbolic link is replaced where the link points, with
// the old file's permissions; one with other hard links is refused (-190).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fault_files.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

using qbt::Reply;

// Entries of a folder other than symbolic links and folders: what a write
// through the links would have left there.
size_t plainFiles(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (!e.is_symlink() && !e.is_directory()) ++n;
  return n;
}

unsigned modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

class PackLinks : public ::testing::Test {
 protected:
  qbt::TempDir dir;
  std::string real = dir.path("real");
  qbt::Harness h;

  // real/T.DBF with its memo and index, three records, the second deleted.
  void SetUp() override {
    fs::create_directory(real);
    h.start();
    ASSERT_EQ(h.q({"33", real + "/T", "2", "NAME,C,8,NOTES,M", "0"}).text, "1");
    for (const char* name : {"ANN", "BOB", "CY"}) {
      ASSERT_EQ(h.q({"30", "", "0", std::string("NAME,") + name}).text, "0");
      const std::string text = std::string("about ") + name;
      ASSERT_EQ(h.q({"25", "NOTES", text}).text, std::to_string(text.size()));
    }
    ASSERT_EQ(h.q({"31", real + "/NAMES", "NAME", "0", "0"}).text, "1");
    ASSERT_EQ(h.q({"15", "2", "2"}).text, "0");
    ASSERT_EQ(h.q({"2"}).text, "0");
    ASSERT_EQ(::chmod((real + "/T.DBF").c_str(), 0640), 0);
    h.start();
  }
};

// Through links: the table, its memo file and its index each named by a
// symbolic link in another folder. Pack replaces the real table and leaves
// the link a link; the index is rebuilt through its own link; later
// appends through the link reach the real table.
TEST_F(PackLinks, PackThroughSymbolicLinkReplacesTheRealFile) {
  for (const char* name : {"T.DBF", "T.DBT", "NAMES.NDX"}) fs::create_symlink(real + "/" + name, dir.path(name));
  ASSERT_EQ(h.q({"3", dir.path("T")}).text, "1");
  ASSERT_EQ(h.q({"7", dir.path("NAMES")}).text, "1");
  EXPECT_EQ(h.q({"18"}), qbt::both(0));
  EXPECT_EQ(h.q({"30", "", "0", "NAME,DEE"}), qbt::both(0));
  EXPECT_EQ(h.q({"2"}).text, "0");

  for (const char* name : {"T.DBF", "T.DBT", "NAMES.NDX"}) EXPECT_TRUE(fs::is_symlink(dir.path(name))) << name;
  EXPECT_EQ(modeOf(real + "/T.DBF"), 0640u);
  EXPECT_EQ(plainFiles(dir.dir()), 0u);  // nothing but the links beside them
  EXPECT_FALSE(qbt::fileExists(real + "/T.DBF.NEW"));
  h.start();
  ASSERT_EQ(h.q({"3", real + "/T"}).text, "1");
  EXPECT_EQ(h.q({"19"}).text, "3");
  ASSERT_EQ(h.q({"7", real + "/NAMES"}).text, "1");
  EXPECT_EQ(h.q({"34", "1"}).text, "0");
  EXPECT_EQ(h.q({"10", "2"}).text, "0");
  EXPECT_EQ(h.q({"24", "NOTES"}).text, "about CY");
}

// Replacing creates through a link: the table (33 with 0) and an index
// (31 with 0) are made anew where the link points, with the old permissions.
TEST_F(PackLinks, ReplacingThroughSymbolicLinkKeepsTheLink) {
  for (const char* name : {"T.DBF", "T.DBT", "NAMES.NDX"}) fs::create_symlink(real + "/" + name, dir.path(name));
  ASSERT_EQ(::chmod((real + "/NAMES.NDX").c_str(), 0600), 0);
  EXPECT_EQ(h.q({"33", dir.path("T"), "1", "CODE,C,3", "0"}).text, "1");
  EXPECT_EQ(h.q({"31", dir.path("NAMES"), "CODE", "0", "0"}).text, "1");
  EXPECT_EQ(h.q({"2"}).text, "0");
  for (const char* name : {"T.DBF", "NAMES.NDX"}) EXPECT_TRUE(fs::is_symlink(dir.path(name))) << name;
  EXPECT_EQ(modeOf(real + "/T.DBF"), 0640u);
  EXPECT_EQ(modeOf(real + "/NAMES.NDX"), 0600u);
  EXPECT_EQ(qbt::readFile(real + "/T.DBF").size(), 65u + 1u);
  EXPECT_EQ(plainFiles(dir.dir()), 0u);
}

// A table with another hard link is not replaced: every command that would
// rename a new file over it replies -190, and both names keep one file.
TEST_F(PackLinks, HardLinkedTableIsRefused) {
  fs::create_hard_link(real + "/T.DBF", dir.path("H.DBF"));
  fs::create_hard_link(real + "/NAMES.NDX", dir.path("HN.NDX"));
  qbt::Files before = qbt::takeFiles(real);
  ASSERT_EQ(h.q({"3", real + "/T"}).text, "1");
  ASSERT_EQ(h.q({"7", real + "/NAMES"}).text, "1");  // left as it is too
  EXPECT_EQ(h.q({"18"}), qbt::both(-190));
  EXPECT_EQ(h.q({"17", "1", "1"}), qbt::both(-190));
  EXPECT_EQ(h.q({"31", real + "/NAMES", "NAME", "0", "0"}), qbt::both(-190));
  EXPECT_EQ(h.q({"33", real + "/T", "1", "CODE,C,3", "0"}), qbt::both(-190));
  EXPECT_EQ(h.q({"2"}).text, "0");
  EXPECT_EQ(qbt::takeFiles(real), before);
  EXPECT_EQ(fs::hard_link_count(real + "/T.DBF"), 2u);
  EXPECT_EQ(qbt::readFile(dir.path("H.DBF")), before["T.DBF"]);
}

// Pack keeps the permissions of a plain file too.
TEST_F(PackLinks, PackKeepsPermissions) {
  ASSERT_EQ(h.q({"3", real + "/T"}).text, "1");
  EXPECT_EQ(h.q({"18"}), qbt::both(0));
  EXPECT_EQ(h.q({"2"}).text, "0");
  EXPECT_EQ(modeOf(real + "/T.DBF"), 0640u);
}

}  // namespace
