// One writer at a time: a second process that opens a table, its memo file
// or an index for writing is refused at once (-130) and changes nothing;
// readers in other processes never make the writer fail; two names of one
// file inside one process keep working.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_files.h"
#include "harness.h"

namespace {

using qbt::Reply;

// Another process with an engine of its own, driven command by command over
// two pipes. It is forked before this process opens any file, so it shares
// no open file with it.
class Peer {
 public:
  Peer() {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      serve(::fdopen(down[0], "r"), ::fdopen(up[1], "w"));
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    out_ = ::fdopen(down[1], "w");
    in_ = ::fdopen(up[0], "r");
  }
  ~Peer() {
    std::fclose(out_);
    std::fclose(in_);
    ::waitpid(pid_, nullptr, 0);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  Reply q(const std::vector<std::string>& args) { return send("q", args); }
  void setString(const std::string& name, const std::string& text) { send("g", {name, text}); }

 private:
  // One request a line: a kind letter and the arguments, separated by 0x1F.
  Reply send(const char* kind, const std::vector<std::string>& args) {
    std::string line = kind;
    for (const std::string& a : args) line += "\x1f" + a;
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
    char reply[4096];
    if (!std::fgets(reply, sizeof reply, in_)) return {"<peer gone>", ""};
    std::string text(reply);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t cut = text.find('\x1f');
    return {text.substr(0, cut), cut == std::string::npos ? "" : text.substr(cut + 1)};
  }

  static void serve(FILE* in, FILE* out) {
    qbt::Harness h;
    char line[65536];
    while (std::fgets(line, sizeof line, in)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      std::vector<std::string> parts;
      for (size_t at = 0;;) {
        size_t cut = text.find('\x1f', at);
        parts.push_back(text.substr(at, cut - at));
        if (cut == std::string::npos) break;
        at = cut + 1;
      }
      Reply r;
      if (parts[0] == "g") h.setString(parts[1], parts[2]);
      else r = h.q(std::vector<std::string>(parts.begin() + 1, parts.end()));
      std::fprintf(out, "%s\x1f%s\n", r.text.c_str(), r.flag.c_str());
      std::fflush(out);
    }
  }

  pid_t pid_;
  FILE* out_;
  FILE* in_;
};

class OneWriter : public ::testing::Test {
 protected:
  qbt::TempDir dir;
  std::string table = dir.path("T");
  std::string index = dir.path("NAMES");
  Peer peer;  // forked before the test opens anything
  qbt::Harness h;

  void SetUp() override {
    h.start();
    ASSERT_EQ(h.q({"33", table, "2", "NAME,C,8,NOTES,M", "0"}).text, "1");
    for (const char* name : {"ANN", "BOB"}) {
      ASSERT_EQ(h.q({"30", "", "0", std::string("NAME,") + name}).text, "0");
      ASSERT_EQ(h.q({"25", "NOTES", std::string("about ") + name}).text, "9");
    }
    ASSERT_EQ(h.q({"31", index, "NAME", "0", "0"}).text, "1");
    peer.q({"1"});
  }
};

// The writer holds the table, its memo file and its index. Every open for
// writing of another process is refused and writes nothing; the same
// process reading in a reading session sees the records, and the writer
// goes on writing while it reads.
TEST_F(OneWriter, SecondWriterIsRefusedReadersAreNot) {
  qbt::Files before = qbt::takeFiles(dir.dir());
  EXPECT_EQ(peer.q({"3", table}), qbt::both(-130));
  EXPECT_EQ(peer.q({"43", table}), qbt::both(-130));
  EXPECT_EQ(peer.q({"33", table, "1", "A,C,1", "0"}), qbt::both(-130));
  EXPECT_EQ(qbt::takeFiles(dir.dir()), before);

  peer.q({"2"});
  peer.setString("gDBAccess", "read");
  peer.q({"1"});
  EXPECT_EQ(peer.q({"3", table}).text, "1");
  EXPECT_EQ(peer.q({"19"}).text, "2");
  EXPECT_EQ(peer.q({"24", "NOTES"}).text, "about ANN");
  EXPECT_EQ(peer.q({"7", index}).text, "1");
  EXPECT_EQ(peer.q({"34", "1"}).text, "0");

  EXPECT_EQ(h.q({"30", "", "0", "NAME,CY"}), qbt::both(0));
  EXPECT_EQ(h.q({"25", "NOTES", "about CY"}).text, "8");
  EXPECT_EQ(h.q({"15", "1", "1"}), qbt::both(0));
  EXPECT_EQ(h.q({"18"}), qbt::both(0));
  EXPECT_EQ(h.q({"34", "1"}).text, "0");
  // The reader keeps the file it opened; a new open sees the pack.
  EXPECT_EQ(peer.q({"19"}).text, "2");
  EXPECT_EQ(peer.q({"10", "1"}).text, "0");
  EXPECT_EQ(peer.q({"26", "NAME"}).text, "ANN");
  EXPECT_EQ(peer.q({"6"}).text, "0");
  EXPECT_EQ(peer.q({"3", table}).text, "1");
  EXPECT_EQ(peer.q({"19"}).text, "2");
  EXPECT_EQ(peer.q({"26", "NAME"}).text, "BOB");
  peer.q({"2"});

  // Once the writer has closed the table, the other process may write it,
  // and now this one is refused.
  EXPECT_EQ(h.q({"6"}).text, "0");
  peer.setString("gDBAccess", "");
  peer.q({"1"});
  EXPECT_EQ(peer.q({"3", table}).text, "1");
  EXPECT_EQ(peer.q({"30", "", "0", "NAME,DEE"}), qbt::both(0));
  EXPECT_EQ(h.q({"3", table}), qbt::both(-130));
  peer.q({"2"});
  EXPECT_EQ(h.q({"3", table}).text, "1");
  EXPECT_EQ(h.q({"19"}).text, "3");
}

// The memo file and the index are taken on their own: another table whose
// memo file is the same file, or the same index on a copy of the table, is
// refused when it comes to that file.
TEST_F(OneWriter, MemoAndIndexAreEachTaken) {
  EXPECT_EQ(h.q({"10", "1"}).text, "0");
  EXPECT_EQ(h.q({"24", "NOTES"}).text, "about ANN");  // the memo file is open
  std::filesystem::copy_file(dir.path("T.DBF"), dir.path("U.DBF"));
  std::filesystem::create_symlink(dir.path("T.DBT"), dir.path("U.DBT"));
  qbt::Files before = qbt::takeFiles(dir.dir());
  EXPECT_EQ(peer.q({"3", dir.path("U")}).text, "1");
  EXPECT_EQ(peer.q({"24", "NOTES"}), qbt::both(-130));
  EXPECT_EQ(peer.q({"25", "NOTES", "mine"}), qbt::both(-130));
  EXPECT_EQ(peer.q({"7", index}), qbt::both(-130));
  EXPECT_EQ(peer.q({"31", index, "NAME", "0", "0"}), qbt::both(-130));
  EXPECT_EQ(peer.q({"30", "", "0", "NAME,EVE"}), qbt::both(0));  // its own table it may write
  peer.q({"2"});
  qbt::Files after = qbt::takeFiles(dir.dir());
  EXPECT_EQ(after["T.DBF"], before["T.DBF"]);
  EXPECT_EQ(after["T.DBT"], before["T.DBT"]);
  EXPECT_EQ(after["NAMES.NDX"], before["NAMES.NDX"]);
  EXPECT_EQ(h.q({"34", "1"}).text, "0");
}

// A table of another dialect is only ever read, so it holds no writer's
// lock: any number of processes open it, each refusing its writes (-215).
TEST_F(OneWriter, TablesOnlyReadHoldNoLock) {
  const std::string other = dir.path("D");
  ASSERT_EQ(h.q({"33", other, "1", "NAME,C,8", "1"}).text, "2");
  ASSERT_EQ(h.q({"30", "", "0", "NAME,ANN"}).text, "0");
  ASSERT_EQ(h.q({"4", "2"}).text, "0");
  std::vector<uint8_t> bytes = qbt::readFile(dir.path("D.DBF"));
  bytes[0] = 0x8B;  // dBASE IV
  qbt::writeFile(dir.path("D.DBF"), bytes);
  EXPECT_EQ(h.q({"3", other}).text, "2");
  EXPECT_EQ(peer.q({"3", other}).text, "1");
  EXPECT_EQ(peer.q({"26", "NAME"}).text, "ANN");
  EXPECT_EQ(peer.q({"30", "", "0", "NAME,BOB"}), qbt::both(-215));
  EXPECT_EQ(h.q({"30", "", "0", "NAME,BOB"}), qbt::both(-215));
  EXPECT_EQ(qbt::readFile(dir.path("D.DBF")), bytes);
}

// Two names of one file in one process share its lock: both write, and the
// file stays taken until the last of them is closed.
TEST_F(OneWriter, TwoNamesInOneProcessShareTheLock) {
  std::filesystem::create_symlink(dir.path("T.DBF"), dir.path("L.DBF"));
  std::filesystem::create_symlink(dir.path("T.DBT"), dir.path("L.DBT"));
  EXPECT_EQ(h.q({"3", dir.path("L")}).text, "2");
  EXPECT_EQ(h.q({"30", "", "0", "NAME,CY"}), qbt::both(0));
  EXPECT_EQ(h.q({"25", "NOTES", "about CY"}).text, "8");
  EXPECT_EQ(h.q({"5", "1"}).text, "0");
  EXPECT_EQ(h.q({"30", "", "0", "NAME,DEE"}), qbt::both(0));
  EXPECT_EQ(h.q({"4", "1"}).text, "0");
  EXPECT_EQ(peer.q({"3", table}), qbt::both(-130));
  EXPECT_EQ(h.q({"5", "2"}).text, "1");
  EXPECT_EQ(h.q({"19"}).text, "4");
  EXPECT_EQ(h.q({"4", "2"}).text, "0");
  EXPECT_EQ(peer.q({"3", table}).text, "1");
  EXPECT_EQ(peer.q({"19"}).text, "4");
  EXPECT_EQ(peer.q({"10", "3"}).text, "0");
  EXPECT_EQ(peer.q({"24", "NOTES"}).text, "about CY");
}


// At normal and off the writer's appends leave the header's count behind
// until it closes the table. A reader in another process counts them in at
// its open, in memory only; a second name of the file in the writer's own
// process opens after the count is written; the close leaves it exact.
TEST_F(OneWriter, AppendsTheHeaderHasNotCountedYetAreSeenByEveryOpen) {
  auto countOnDisk = [&] {
    std::vector<uint8_t> bytes = qbt::readFile(dir.path("T.DBF"));
    return bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24;
  };
  std::filesystem::create_symlink(dir.path("T.DBF"), dir.path("L.DBF"));
  std::filesystem::create_symlink(dir.path("T.DBT"), dir.path("L.DBT"));
  int records = 2;
  for (const char* level : {"normal", "off"}) {
    SCOPED_TRACE(level);
    h.q({"2"});
    h.setString("gDBDurability", level);
    h.start();
    ASSERT_EQ(h.q({"3", table}).text, "1");
    for (int i = 0; i < 3; ++i, ++records)
      ASSERT_EQ(h.q({"30", "", "0", std::string("NAME,") + level + std::to_string(i)}), qbt::both(0));
    EXPECT_EQ(countOnDisk(), records - 3);

    qbt::Files before = qbt::takeFiles(dir.dir());
    peer.setString("gDBAccess", "read");
    peer.q({"1"});
    EXPECT_EQ(peer.q({"3", table}).text, "1");
    EXPECT_EQ(peer.q({"19"}).text, std::to_string(records));
    EXPECT_EQ(peer.q({"10", std::to_string(records)}).text, "0");
    EXPECT_EQ(peer.q({"26", "NAME"}).text, std::string(level) + "2");
    peer.q({"2"});
    EXPECT_EQ(qbt::takeFiles(dir.dir()), before);

    EXPECT_EQ(h.q({"3", dir.path("L")}).text, "2");
    EXPECT_EQ(countOnDisk(), records);
    EXPECT_EQ(h.q({"19"}).text, std::to_string(records));
    ASSERT_EQ(h.q({"30", "", "0", "NAME,more"}), qbt::both(0));
    ++records;
    h.q({"2"});
    std::vector<uint8_t> bytes = qbt::readFile(dir.path("T.DBF"));
    EXPECT_EQ(countOnDisk(), records);
    EXPECT_EQ(bytes.size(), size_t(32 * 3 + 1 + records * 19 + 1));
    EXPECT_EQ(bytes.back(), 0x1A);
  }
}

}  // namespace
