// The file layer: open modes and their codes, reads, writes, positions,
// lengths, temporary files and the two forms of a file name.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "fault_files.h"
#include "harness.h"
#include "table/engine.h"
#include "table/ascii.h"
#include "table/file_io.h"

using qbt::TempDir;

namespace {

// The result comes back through a fixed buffer of kNameBytes. A name that is refused leaves that
// buffer empty, so the tests below recognise a refusal as "".
std::string identity(const std::string& name, const char* ext = ".DBF") {
  char out[qbx::kNameBytes];
  qbx::withDefaultExtension(out, name.c_str(), ext);
  return out;
}

// Same steps as identity, but through the call that builds the name used on disk: only the last
// component is put in upper case, and the folder part stays as typed.
std::string diskPath(const std::string& name, const char* ext = ".DBF") {
  char out[qbx::kNameBytes];
  qbx::diskPathWithExtension(out, name.c_str(), ext);
  return out;
}

// Turns text into the type qbt::readFile returns, so file contents compare directly. The string's
// own length counts, so no terminating zero is added.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(FileNames, DefaultExtensionAndUpperCase) {
  struct Case {
    const char* name;
    const char* ext;
    const char* identity;
    const char* disk;
  };
  // A name counts as complete only if it already ends in the wanted extension, in either case.
  // Another ending is kept and added to: "people.txt" becomes PEOPLE.TXT.DBF, and the bare dot of
  // "DATA." stays in front of the new one.
  const Case cases[] = {
      {"people", ".DBF", "PEOPLE.DBF", "PEOPLE.DBF"},
      {"People.dbf", ".DBF", "PEOPLE.DBF", "PEOPLE.DBF"},
      {"people.txt", ".DBF", "PEOPLE.TXT.DBF", "PEOPLE.TXT.DBF"},
      {"DATA.", ".DBF", "DATA..DBF", "DATA..DBF"},
      {"idx", ".NDX", "IDX.NDX", "IDX.NDX"},
      // The folder keeps its case on disk; a dot in it is no extension.
      {"some.dir/sub/people", ".DBF", "SOME.DIR/SUB/PEOPLE.DBF", "some.dir/sub/PEOPLE.DBF"},
      {"./Data/x.Dbf", ".DBF", "./DATA/X.DBF", "./Data/X.DBF"},
      {"caf\xe9", ".DBF", "CAF\xe9.DBF", "CAF\xe9.DBF"},  // only a-z change
  };
  for (const Case& c : cases) {
    EXPECT_EQ(identity(c.name, c.ext), c.identity) << c.name;
    EXPECT_EQ(diskPath(c.name, c.ext), c.disk) << c.name;
  }
}

TEST(FileNames, LongNamesAreCutOrRefused) {
  // 255 characters is the longest name that fits: 251 letters and the four of ".dbf". The cases
  // below lie on either side of that limit.
  std::string full = std::string(251, 'a') + ".dbf";  // 255 characters
  std::string upper = std::string(251, 'A') + ".DBF";
  EXPECT_EQ(identity(full), upper);
  EXPECT_EQ(identity(full + "xyz"), upper) << "cut to 255, the name is complete";
  // 251 + 4 = 255, so an added extension just fits; with 252 letters the sum is 256 and the name
  // is refused.
  EXPECT_EQ(identity(std::string(251, 'e')), std::string(251, 'E') + ".DBF");
  // No room left for the extension: refused (empty), never overrun or cut to another name.
  EXPECT_EQ(identity(std::string(252, 'e')), "");
  // The extension typed here lies beyond the cut: the first 255 of these 304 characters are all
  // 'd', which leaves a name without an extension and no room to add one.
  EXPECT_EQ(identity(std::string(300, 'd') + ".DBF"), "");
  EXPECT_EQ(diskPath(std::string(300, 'd')), "");
}

// The memo file replaces the table's extension, and only in the last
// component: a dot in a folder name belongs to the folder.
TEST(FileNames, MemoNameReplacesTheTablesExtension) {
  struct Case {
    const char* table;
    const char* identity;
    const char* disk;
  } cases[] = {
      {"SALES.DBF", "SALES.DBT", "SALES.DBT"},
      {"old.v2/sales.dbf", "OLD.V2/SALES.DBT", "old.v2/SALES.DBT"},
      {"old.v2/SALES", "OLD.V2/SALES.DBT", "old.v2/SALES.DBT"},
      {"a.b.DBF", "A.B.DBT", "A.B.DBT"},
  };
  for (const Case& c : cases) {
    char out[qbx::kNameBytes];
    // The last argument picks the form: false gives the identity in upper case throughout, true
    // the disk path with its folder untouched. Both calls write the same buffer, so each result is
    // checked before the next call.
    qbx::memoNameFor(out, c.table, false);
    EXPECT_STREQ(out, c.identity) << c.table;
    qbx::memoNameFor(out, c.table, true);
    EXPECT_STREQ(out, c.disk) << c.table;
  }
}

TEST(FileOpen, ModesAndTheirCodes) {
  TempDir dir;
  std::string path = dir.path("T.DAT");
  qbt::writeFile(path, bytes("keep"));

  // lastError is one value shared by the whole engine. It is cleared before each call whose code
  // matters, so that a code left by an earlier failure cannot satisfy the check.
  qbx::engine.lastError = 0;
  EXPECT_EQ(qbx::fileOpen(path.c_str(), qbx::kCreateNew), -1);
  EXPECT_EQ(qbx::engine.lastError, -100);
  EXPECT_EQ(qbt::readFile(path), bytes("keep"));

  // Unlike kCreateNew just above, kReplace accepts the existing file and empties it at the open,
  // before anything is written: "keep" is gone although this handle writes nothing.
  int16_t h = qbx::fileOpen(path.c_str(), qbx::kReplace);
  ASSERT_GE(h, 0);
  EXPECT_EQ(qbx::fileSize(h), 0);
  // A successful close answers 1, not 0 as a successful fileSetSize or fileSetPos does.
  EXPECT_EQ(qbx::fileClose(h), 1);
  EXPECT_TRUE(qbt::readFile(path).empty());

  qbx::engine.lastError = 0;
  // The code tells the two kinds of failure apart: opening a file that is not there gives -120,
  // while a create that cannot be done gives -100, whether the name is taken or the folder is
  // missing.
  EXPECT_EQ(qbx::fileOpen(dir.path("MISSING.DAT").c_str(), qbx::kOpenExisting), -1);
  EXPECT_EQ(qbx::engine.lastError, -120);

  h = qbx::fileOpen(dir.path("NEW.DAT").c_str(), qbx::kCreateNew);
  ASSERT_GE(h, 0);
  EXPECT_EQ(qbx::fileWrite(h, "abc", 3), 3);
  EXPECT_EQ(qbx::fileClose(h), 1);
  EXPECT_EQ(qbt::readFile(dir.path("NEW.DAT")), bytes("abc"));

  // Creating where no file can be made.
  qbx::engine.lastError = 0;
  EXPECT_EQ(qbx::fileOpen(dir.path("NO/SUCH/DIR.DAT").c_str(), qbx::kReplace), -1);
  EXPECT_EQ(qbx::engine.lastError, -100);
  // A folder is no file.
  EXPECT_EQ(qbx::fileOpen(dir.dir().c_str(), qbx::kOpenExisting), -1);
}

TEST(FileOpen, ExistingFileFoundRegardlessOfCase) {
  TempDir dir;
  qbt::writeFile(dir.path("people.dbf"), bytes("lower"));
  char found[qbx::kNameBytes] = {};
  // The third argument receives the name actually opened, which can differ in case from the one
  // asked for. This test needs a file system that tells upper and lower case apart, since it keeps
  // several spellings side by side.
  int16_t h = qbx::fileOpen(dir.path("PEOPLE.DBF").c_str(), qbx::kOpenExisting, found);
  ASSERT_GE(h, 0);
  EXPECT_EQ(std::string(found), dir.path("people.dbf"));
  qbx::fileClose(h);

  // The exact name wins over a case-blind match; among matches the choice is fixed.
  qbt::writeFile(dir.path("PEOPLE.DBF"), bytes("upper"));
  qbt::writeFile(dir.path("People.dbf"), bytes("mixed"));
  h = qbx::fileOpen(dir.path("PEOPLE.DBF").c_str(), qbx::kOpenExisting, found);
  EXPECT_EQ(std::string(found), dir.path("PEOPLE.DBF"));
  qbx::fileClose(h);
  // No file is spelled PEOPLE.dbf, so three candidates match without regard to case: PEOPLE.DBF,
  // People.dbf and people.dbf. Capitals have the lower byte values, so the all-capitals name comes
  // first.
  h = qbx::fileOpen(dir.path("PEOPLE.dbf").c_str(), qbx::kOpenExisting, found);
  EXPECT_EQ(std::string(found), dir.path("PEOPLE.DBF")) << "first in byte order";
  qbx::fileClose(h);

  // Creating "only when new" sees the other spellings too; replacing removes
  // the exact name only.
  qbx::engine.lastError = 0;
  qbt::writeFile(dir.path("other.dbf"), bytes("other"));
  EXPECT_EQ(qbx::fileOpen(dir.path("OTHER.DBF").c_str(), qbx::kCreateNew), -1);
  EXPECT_EQ(qbx::engine.lastError, -100);
  // OTHER.DBF is created as a second file beside other.dbf, whose bytes must survive.
  h = qbx::fileOpen(dir.path("OTHER.DBF").c_str(), qbx::kReplace);
  ASSERT_GE(h, 0);
  qbx::fileClose(h);
  EXPECT_EQ(qbt::readFile(dir.path("other.dbf")), bytes("other"));

  // Only the last component is matched loosely: the folder is taken as given.
  std::filesystem::create_directory(dir.path("Sub"));
  qbt::writeFile(dir.path("Sub/people.dbf"), bytes("sub"));
  qbx::engine.lastError = 0;
  // The folder on disk is "Sub", so "SUB" is simply missing, even though the file name inside
  // would have matched.
  EXPECT_EQ(qbx::fileOpen(dir.path("SUB/PEOPLE.DBF").c_str(), qbx::kOpenExisting), -1);
  EXPECT_EQ(qbx::engine.lastError, -120);
  h = qbx::fileOpen(dir.path("Sub/PEOPLE.DBF").c_str(), qbx::kOpenExisting, found);
  EXPECT_EQ(std::string(found), dir.path("Sub/people.dbf"));
  qbx::fileClose(h);
}

// The case-blind lookup reads the folder through the layer's calls, as every
// other system call goes: a folder that cannot be listed finds nothing.
TEST(FileOpen, TheCaseBlindLookupListsTheFolderThroughTheLayer) {
  TempDir dir;
  qbt::writeFile(dir.path("people.dbf"), bytes("lower"));
  const qbx::FileCalls saved = qbx::fileCalls();
  static int listed;
  listed = 0;
  qbx::fileCalls().listFolder = [](const char*, std::vector<std::string>*) { return ++listed, errno = EACCES, -1; };
  qbx::engine.lastError = 0;
  EXPECT_EQ(qbx::fileOpen(dir.path("PEOPLE.DBF").c_str(), qbx::kOpenExisting), -1);
  EXPECT_EQ(qbx::engine.lastError, -120);
  EXPECT_EQ(listed, 1);
  qbx::fileCalls() = saved;
  int16_t h = qbx::fileOpen(dir.path("PEOPLE.DBF").c_str(), qbx::kOpenExisting);
  EXPECT_GE(h, 0);
  qbx::fileClose(h);
}

TEST(FileAccess, ReadWritePositionAndLength) {
  TempDir dir;
  std::string path = dir.path("F.DAT");
  qbt::writeFile(path, bytes("abcd"));
  int16_t h = qbx::fileOpen(path.c_str(), qbx::kOpenExisting);
  ASSERT_GE(h, 0);

  // The buffer starts as zeros, so the four bytes read are followed by a terminator and can be
  // taken as a string.
  char buf[16] = {};
  // Asking for more than is left is no failure: the count says how much was read, and at the end
  // of the file it is 0. Only a real failure gives -1.
  EXPECT_EQ(qbx::fileRead(h, buf, 10), 4);
  EXPECT_EQ(std::string(buf), "abcd");
  EXPECT_EQ(qbx::fileRead(h, buf, 10), 0);

  // fileSetPos takes the mode before the distance and accepts only positions that hold a byte,
  // here 0 to 3. A target at or past the length gives -39, one before the start -40.
  EXPECT_EQ(qbx::fileSetPos(h, 1, 4), -39);  // exactly the length
  EXPECT_EQ(qbx::fileSetPos(h, 1, 3), 0);
  EXPECT_EQ(qbx::fileSetPos(h, 2, -1), 0);   // from the end
  // The move before this one went to 4 - 1 = 3, so one step on is 4, the length, and is refused.
  EXPECT_EQ(qbx::fileSetPos(h, 3, 1), -39);  // from the current position
  EXPECT_EQ(qbx::fileSetPos(h, 1, -5), -40);
  EXPECT_EQ(qbx::fileSetPos(h, 1, 1), 0);
  EXPECT_EQ(qbx::fileSetPos(h, 0, 999), 0) << "mode 0 does not move";
  // Reading the byte at position 1 shows that the mode 0 call left the position where the move
  // before it had put it.
  EXPECT_EQ(qbx::fileRead(h, buf, 1), 1);
  EXPECT_EQ(buf[0], 'b');

  // Seek origins; an unknown one leaves the position alone.
  qbx::fileSeek(h, 2, 0);
  // fileSeek takes the distance before the origin, the reverse of fileSetPos. Origin 7 does not
  // exist, so the position stays 2 and "XY" replaces "cd".
  qbx::fileSeek(h, 1, 7);
  EXPECT_EQ(qbx::fileWrite(h, "XY", 2), 2);
  qbx::fileSeek(h, -1, 2);
  EXPECT_EQ(qbx::fileRead(h, buf, 1), 1);
  EXPECT_EQ(buf[0], 'Y');
  // The read has moved the position to 4; one back from there is 3 again, so the same 'Y' is read
  // twice.
  qbx::fileSeek(h, -1, 1);
  EXPECT_EQ(qbx::fileRead(h, buf, 1), 1);
  EXPECT_EQ(buf[0], 'Y');

  // Lengthening fills the new bytes with zeros, as the comparison with the file on disk shows.
  EXPECT_EQ(qbx::fileSetSize(h, 8), 0);
  EXPECT_EQ(qbx::fileSize(h), 8);
  EXPECT_EQ(qbt::readFile(path), (std::vector<uint8_t>{'a', 'b', 'X', 'Y', 0, 0, 0, 0}));
  EXPECT_EQ(qbx::fileSetSize(h, 1), 0);
  EXPECT_EQ(qbt::readFile(path), bytes("a"));
  EXPECT_EQ(qbx::fileSetSize(h, -1), -22) << "EINVAL, as the system reports it";

  EXPECT_EQ(qbx::fileLock(h, 1000000000, 1000000000, 1), 0);
  EXPECT_EQ(qbx::fileUnlock(h, 1000000000, 1000000000), 0);
  EXPECT_EQ(qbx::fileClose(h), 1);

  // A closed or never opened handle fails in every call.
  for (int16_t bad : {h, int16_t(-1), int16_t(0), int16_t(9999)}) {
    EXPECT_EQ(qbx::fileRead(bad, buf, 1), -1);
    EXPECT_EQ(qbx::fileWrite(bad, buf, 1), -1);
    EXPECT_EQ(qbx::fileSize(bad), -1);
    EXPECT_EQ(qbx::fileClose(bad), -1);
    // These two calls answer a bad handle with codes of their own instead of the -1 of the others.
    EXPECT_EQ(qbx::fileSetPos(bad, 1, 0), -36);
    EXPECT_EQ(qbx::fileSetSize(bad, 0), -61);
  }
}

TEST(FileAccess, HandlesAreReusedAndIndependent) {
  TempDir dir;
  qbt::writeFile(dir.path("A"), bytes("A"));
  qbt::writeFile(dir.path("B"), bytes("B"));
  int16_t a = qbx::fileOpen(dir.path("A").c_str(), 0);
  int16_t b = qbx::fileOpen(dir.path("B").c_str(), 0);
  // An open file's handle is above zero; 0 is among the numbers that every call must refuse.
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  char c;
  EXPECT_EQ(qbx::fileRead(b, &c, 1), 1);
  EXPECT_EQ(c, 'B');
  qbx::fileClose(a);
  // b is still open, so its number must not be given out; the only one set free is a's.
  int16_t again = qbx::fileOpen(dir.path("B").c_str(), 0);
  EXPECT_EQ(again, a) << "the freed number is given out again";
  qbx::fileClose(again);
  qbx::fileClose(b);
}

TEST(FileAccess, TemporaryFilesAreNewAndBesideTheGivenPath) {
  TempDir dir;
  std::string near = dir.path("PEOPLE.NDX");
  std::set<std::string> names;
  std::vector<int16_t> handles;
  for (int i = 0; i < 3; ++i) {
    char path[qbx::kNameBytes] = {};
    // Only the folder of the given path matters. PEOPLE.NDX itself does not exist, and the failing
    // fileRemove further down shows that it was not created on the way.
    int16_t h = qbx::fileCreateTemp(near.c_str(), path);
    ASSERT_GE(h, 0);
    handles.push_back(h);
    std::string p = path;
    EXPECT_EQ(p.rfind(dir.dir() + "/", 0), 0u) << p;
    EXPECT_TRUE(qbt::fileExists(p));
    names.insert(p);
  }
  // The set drops duplicates, so a size of three proves that no name was given twice, even with
  // the earlier files still open.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(qbx::fileWrite(handles[0], "z", 1), 1);
  for (int16_t h : handles) qbx::fileClose(h);
  for (const std::string& p : names) EXPECT_EQ(qbx::fileRemove(p.c_str()), 0);
  EXPECT_EQ(qbx::fileRemove(near.c_str()), -1);

  char path[qbx::kNameBytes] = {};
  qbx::engine.lastError = 0;
  EXPECT_EQ(qbx::fileCreateTemp(dir.path("NO/SUCH/X.NDX").c_str(), path), -1);
  EXPECT_EQ(qbx::engine.lastError, -120);
}

TEST(FileAccess, SetErrorAndUpperCase) {
  // setError stores the code and also returns it, so a caller can record a failure and return it
  // in one expression.
  EXPECT_EQ(qbx::setError(-240), -240);
  EXPECT_EQ(qbx::engine.lastError, -240);
  // The 'z' after the escape is no hexadecimal digit, so it ends the escape and stands as a
  // letter. It must change while the byte 0xe1 before it must not.
  char text[] = "aZ_9\xe1z";
  qbx::upperCase(text);
  EXPECT_STREQ(text, "AZ_9\xe1Z");
  qbx::engine.lastError = 0;
}

TEST(FileAccess, PositionedReadsAndWritesLeaveThePositionAlone) {
  TempDir dir;
  std::string path = dir.path("F.DAT");
  qbt::writeFile(path, bytes("abcd"));
  int16_t h = qbx::fileOpen(path.c_str(), qbx::kOpenExisting);
  ASSERT_GE(h, 0);
  char buf[16] = {};
  // Position 1 is set here and checked at the end with an ordinary read, after positioned calls at
  // other offsets, failing ones included.
  qbx::fileSeek(h, 1, 0);
  EXPECT_EQ(qbx::fileReadAt(h, 2, buf, 10), 2);
  EXPECT_EQ(std::string(buf), "cd");
  EXPECT_EQ(qbx::fileReadAt(h, 4, buf, 1), 0);
  EXPECT_EQ(qbx::fileReadAt(h, -1, buf, 1), -1);
  // Past the end: the gap reads as zeros, and the kept length follows.
  EXPECT_EQ(qbx::fileWriteAt(h, 6, "XY", 2), 2);
  // 6 + 2 = 8: the length grew by the two missing bytes as well as the two written.
  EXPECT_EQ(qbx::fileSize(h), 8);
  EXPECT_EQ(qbx::fileWriteAt(h, 0, "", 0), 0);
  EXPECT_EQ(qbx::fileWriteAt(h, -1, "X", 1), -1);
  EXPECT_EQ(qbx::fileRead(h, buf, 1), 1);
  EXPECT_EQ(buf[0], 'b') << "the current position was not moved";
  // Zero from the end is position 8, which is the length and therefore holds no byte.
  EXPECT_EQ(qbx::fileSetPos(h, 2, 0), -39) << "the end is the kept length";
  EXPECT_EQ(qbx::fileClose(h), 1);
  EXPECT_EQ(qbt::readFile(path), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 0, 0, 'X', 'Y'}));
  EXPECT_EQ(qbx::fileReadAt(h, 0, buf, 1), -1);
  EXPECT_EQ(qbx::fileWriteAt(h, 0, buf, 1), -1);
  EXPECT_EQ(qbx::fileSync(h), -1);
}

TEST(FileAccess, RenameAndFolderSync) {
  TempDir dir;
  qbt::writeFile(dir.path("A"), bytes("a"));
  qbt::writeFile(dir.path("B"), bytes("b"));
  // B exists already and is replaced by the rename: one file remains, under B's name and with A's
  // bytes.
  EXPECT_EQ(qbx::fileRename(dir.path("A").c_str(), dir.path("B").c_str()), 0);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"B"}));
  EXPECT_EQ(qbt::readFile(dir.path("B")), bytes("a"));
  EXPECT_EQ(qbx::fileRename(dir.path("A").c_str(), dir.path("C").c_str()), -1);
  // The argument is a file's path, and the folder that holds it is what gets flushed.
  EXPECT_EQ(qbx::fileSyncFolder(dir.path("B").c_str()), 0);
  EXPECT_EQ(qbx::fileSyncFolder(dir.path("NO/SUCH/B").c_str()), -1);
}

TEST(Durability, NamesAreCaseBlindAndFullIsTheDefault) {
  using qbx::Durability;
  // The name must match in full apart from case: a trailing blank makes "normal " unknown, and
  // unknown, empty and null names all fall back to full.
  const std::pair<const char*, Durability> cases[] = {
      {"full", Durability::kFull},     {"NORMAL", Durability::kNormal}, {"Off", Durability::kOff},
      {"normal ", Durability::kFull},  {"", Durability::kFull},         {"none", Durability::kFull},
      {nullptr, Durability::kFull},
  };
  for (auto [name, level] : cases) EXPECT_EQ(qbx::durabilityNamed(name), level) << (name ? name : "null");
}

// How many flushes each level makes for the same writes.
TEST(Durability, FlushesPerLevel) {
  using qbx::Durability;
  struct Case {
    Durability level;
    // The counts are running totals since the start of the round, not flushes per step. At full,
    // three writes and the cut make 4 and the close makes 5. At normal, the close adds none
    // because the pending flush has already been made.
    int64_t afterWrites, afterCommandEnd, afterClose, folder;
  } cases[] = {
      {Durability::kFull, 4, 4, 5, 1},    // each flushed write, then the close
      {Durability::kNormal, 1, 2, 2, 1},  // one before the cut, one for the rest of the command
      {Durability::kOff, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.level));
    TempDir dir;
    // The level is a setting of the whole file layer, not of a handle, so it is set before the
    // file is opened and put back to full after the loop for the tests that follow.
    qbx::setDurability(c.level);
    qbt::FaultFiles calls;
    int16_t h = qbx::fileOpen(dir.path("NEW").c_str(), qbx::kCreateNew);
    ASSERT_GE(h, 0);
    EXPECT_EQ(qbx::fileWriteAt(h, 0, "ab", 2), 2);
    EXPECT_EQ(qbx::fileWriteAt(h, 2, "cd", 2), 2);
    // The last argument, false, lets this write go without a flush of its own, which is why full
    // counts 4 and not 5 here.
    EXPECT_EQ(qbx::fileWriteAt(h, 4, "ef", 2, false), 2);
    EXPECT_EQ(qbx::fileSetSize(h, 5), 0);  // a cut: what was written before it goes first
    EXPECT_EQ(qbx::fileWriteAt(h, 5, "f", 1), 1);
    EXPECT_EQ(calls.count(qbt::Call::kSync), c.afterWrites);
    EXPECT_EQ(qbx::fileSyncPending(), 0);
    EXPECT_EQ(calls.count(qbt::Call::kSync), c.afterCommandEnd);
    EXPECT_EQ(qbx::fileSyncPending(), 0);
    EXPECT_EQ(calls.count(qbt::Call::kSync), c.afterCommandEnd) << "nothing left to flush";
    EXPECT_EQ(qbx::fileClose(h), 1);
    EXPECT_EQ(calls.count(qbt::Call::kSync), c.afterClose);
    EXPECT_EQ(calls.count(qbt::Call::kSyncFolder), c.folder) << "a created file's folder entry, once";

    // A sort file is never flushed unless asked.
    char path[qbx::kNameBytes];
    int16_t t = qbx::fileCreateTemp(dir.path("X").c_str(), path);
    ASSERT_GE(t, 0);
    EXPECT_EQ(qbx::fileWriteAt(t, 0, "run", 3), 3);
    EXPECT_EQ(qbx::fileSyncPending(), 0);
    EXPECT_EQ(qbx::fileClose(t), 1);
    EXPECT_EQ(calls.count(qbt::Call::kSync), c.afterClose);
    EXPECT_EQ(qbx::fileRemove(path), 0);
    // The cut to 5 drops the 'f' of "ef", and the write at 5 puts it back, so all levels end with
    // the same six bytes.
    EXPECT_EQ(qbt::readFile(dir.path("NEW")), bytes("abcdef"));
  }
  qbx::setDurability(Durability::kFull);
}

TEST(Durability, AFailedFlushIsReportedAndTriedAgain) {
  TempDir dir;
  qbx::setDurability(qbx::Durability::kNormal);
  int16_t h = qbx::fileOpen(dir.path("F").c_str(), qbx::kCreateNew);
  ASSERT_GE(h, 0);
  {
    qbt::FaultFiles calls;
    calls.fail(qbt::Call::kSync, 1);
    // At normal the write itself succeeds and only marks the file as unflushed, so the injected
    // failure waits for the next flush.
    EXPECT_EQ(qbx::fileWriteAt(h, 0, "ab", 2), 2);
    qbx::engine.lastError = 0;
    EXPECT_EQ(qbx::fileSyncPending(), -1);
    EXPECT_EQ(qbx::engine.lastError, -160);
    // The failed flush left the file marked, so this call tries it again and gets through. The
    // count of 2 includes the failed attempt.
    EXPECT_EQ(qbx::fileSyncPending(), 0);
    EXPECT_EQ(calls.count(qbt::Call::kSync), 2);
    // The number counts from this call, not from the start: 1 means the next flush, although two
    // have been made already.
    calls.fail(qbt::Call::kSync, 1);
    qbx::engine.lastError = 0;
    // fileSync flushes at once, even though the call before it had left nothing pending.
    EXPECT_EQ(qbx::fileSync(h), -1);
    EXPECT_EQ(qbx::engine.lastError, -160);
    // A close whose flush fails keeps the handle open.
    calls.fail(qbt::Call::kSync, 1);
    // This write gives the close something to flush; at normal, a close with nothing unflushed
    // makes no flush that could fail.
    EXPECT_EQ(qbx::fileWriteAt(h, 2, "cd", 2), 2);
    EXPECT_EQ(qbx::fileClose(h), -1);
    // The length is still answered, and a closed handle would give -1. The caller can therefore
    // close again once flushing works, as happens below.
    EXPECT_EQ(qbx::fileSize(h), 4);
  }
  EXPECT_EQ(qbx::fileClose(h), 1);
  qbx::setDurability(qbx::Durability::kFull);
  qbx::engine.lastError = 0;
}

// Reads from the map: a file held under the writer's lock is mapped and its
// reads see the layer's own writes, growth, fill and cuts at once, never past
// the length; a file opened for reading, a refused map, one let go to reading
// and a wrapped read call all read through the call.
TEST(FileMap, MappedReadsFollowTheFileAndFallBackToTheCall) {
  TempDir dir;
  std::string path = dir.path("F.DAT");
  qbt::writeFile(path, bytes("abcdef"));
  int16_t h = qbx::fileOpen(path.c_str(), qbx::kOpenExisting);
  ASSERT_GE(h, 0);
  ASSERT_TRUE(qbx::fileMapped(h));
  char buf[16] = {};
  EXPECT_EQ(qbx::fileReadAt(h, 2, buf, 10), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(qbx::fileWriteAt(h, 4, "XYZ", 3), 3);  // over the end
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(qbx::fileMappedAt(h, 0, 7)), 7), "abcdXYZ");
  EXPECT_EQ(qbx::fileMappedAt(h, 0, 8), nullptr);
  EXPECT_EQ(qbx::fileSetSize(h, 3), 0);
  EXPECT_EQ(qbx::fileReadAt(h, 0, buf, 10), 3);
  EXPECT_EQ(qbx::fileReadAt(h, 3, buf, 10), 0);
  EXPECT_EQ(qbx::fileMappedAt(h, 2, 2), nullptr);
  // Fill past the written bytes is not the file's.
  qbx::setDurability(qbx::Durability::kNormal);
  qbx::fileSetGrowthChunk(4096);
  qbx::fileSetGrowing(h, true);
  EXPECT_EQ(qbx::fileWriteAt(h, 3, "de", 2), 2);
  EXPECT_EQ(qbx::fileReadAt(h, 0, buf, 16), 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  {
    // A wrapped read call sees every read, mapped file or not.
    const qbx::FileCalls saved = qbx::fileCalls();
    static int reads;
    reads = 0;
    qbx::fileCalls().readAt = [](int fd, void* b, int64_t n, int64_t at) {
      return ++reads, qbx::systemFileCalls().readAt(fd, b, n, at);
    };
    EXPECT_FALSE(qbx::fileMapped(h));
    EXPECT_EQ(qbx::fileReadAt(h, 1, buf, 2), 2);
    EXPECT_EQ(reads, 1);
    qbx::fileCalls() = saved;
  }
  EXPECT_EQ(qbx::fileSyncPending(), 0);
  qbx::fileSetGrowthChunk(0);
  qbx::setDurability(qbx::Durability::kFull);
  EXPECT_EQ(qbx::fileClose(h), 1);
  // Another handle on the file shares the lock, and the map with it; let
  // go to reading, the first handle reads through the call.
  h = qbx::fileOpen(path.c_str(), qbx::kOpenExisting);
  int16_t second = qbx::fileOpen(path.c_str(), qbx::kOpenExisting);
  ASSERT_GE(second, 0);
  EXPECT_TRUE(qbx::fileMapped(second));
  qbx::fileKeepForReading(h);
  EXPECT_FALSE(qbx::fileMapped(h));
  EXPECT_TRUE(qbx::fileMapped(second));
  EXPECT_EQ(qbx::fileReadAt(h, 0, buf, 16), 5);
  qbx::fileClose(second);
  qbx::fileClose(h);

  int16_t reader = qbx::fileOpen(path.c_str(), qbx::kOpenForReading);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(qbx::fileMapped(reader));
  EXPECT_EQ(qbx::fileReadAt(reader, 0, buf, 16), 5);
  qbx::fileClose(reader);

  const qbx::FileCalls saved = qbx::fileCalls();
  qbx::fileCalls().map = [](int, int64_t) -> void* { return errno = ENOMEM, nullptr; };
  int16_t refused = qbx::fileOpen(path.c_str(), qbx::kOpenExisting);
  qbx::fileCalls() = saved;
  ASSERT_GE(refused, 0);
  EXPECT_FALSE(qbx::fileMapped(refused));
  EXPECT_EQ(qbx::fileReadAt(refused, 0, buf, 16), 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  qbx::fileClose(refused);
}

// What the maps keep resident is bounded: reads at random let the system
// drop the maps' pages once past the budget, a walk in file order drops the
// pages behind it, and every byte still reads right after.
TEST(FileMap, PagesAreDroppedPastTheBudget) {
  TempDir dir;
  std::string path = dir.path("BIG.DAT");
  constexpr int64_t kWindow = 65536;
  const int64_t windows = qbx::kMapResidentBudget / kWindow * 5 / 4;
  std::vector<uint8_t> content(size_t(windows * kWindow));
  for (size_t i = 0; i < content.size(); i += 4093) content[i] = uint8_t(i / 4093 % 251 + 1);
  qbt::writeFile(path, content);
  const qbx::FileCalls saved = qbx::fileCalls();
  static int releases;
  releases = 0;
  qbx::fileCalls().advise = [](void* at, int64_t n, int advice) {
    releases += advice == MADV_DONTNEED;
    return qbx::systemFileCalls().advise(at, n, advice);
  };
  int16_t h = qbx::fileOpen(path.c_str(), qbx::kOpenExisting);
  ASSERT_GE(h, 0);
  ASSERT_TRUE(qbx::fileMapped(h));
  // Every other window, then the rest, each read whole: reads at random.
  bool same = true;
  for (int pass = 0; pass < 2; ++pass)
    for (int64_t w = pass; w < windows; w += 2) {
      const uint8_t* p = qbx::fileMappedAt(h, w * kWindow, int32_t(kWindow));
      same = same && p && std::memcmp(p, content.data() + w * kWindow, size_t(kWindow)) == 0;
    }
  EXPECT_TRUE(same);
  EXPECT_EQ(releases, 1);
  // A walk in 4 KiB reads drops the pages behind it a stride at a time,
  // never the window it reads in.
  static int64_t readingAt, passed;
  static bool behind;
  passed = 0, behind = true;
  qbx::fileCalls().advise = [](void* at, int64_t n, int advice) {
    if (advice == MADV_DONTNEED) {
      passed += n;
      behind = behind && n <= 16 * 65536 && static_cast<uint8_t*>(at) + n <= reinterpret_cast<uint8_t*>(readingAt);
    }
    return qbx::systemFileCalls().advise(at, n, advice);
  };
  std::vector<uint8_t> back(content.size());
  const uint8_t* base = qbx::fileMappedAt(h, 0, 1);
  for (int64_t at = 0; at < int64_t(back.size()); at += 4096) {
    readingAt = reinterpret_cast<int64_t>(base + at / kWindow * kWindow);
    ASSERT_EQ(qbx::fileReadAt(h, at, back.data() + at, 4096), 4096);
  }
  EXPECT_TRUE(back == content);
  EXPECT_TRUE(behind);
  EXPECT_GE(passed, int64_t(back.size()) - 17 * kWindow);
  qbx::fileClose(h);
  qbx::fileCalls() = saved;
}
