// The file access layer: every byte the engine moves to or from a table, memo,
// index or sort file goes through here. Handles are the engine's own 16-bit
// numbers (-1 is no file). Reads and writes name their position (one system
// call each); the old current-position forms are kept over them. How soon a
// write reaches the disk follows the durability level (see Durability).
//
// File names: the script's name is the identity (upper-cased by
// withDefaultExtension). On disk the folder part is used as given; a created
// file's last component is the upper-cased name; an opened file is looked up
// upper-cased first, then by a case-blind match in its folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qbx {


// Identity name in a 256-byte destination: at most 255 characters, upper-cased,
// with `extension` (".DBF", ".DBT", ".NDX") appended unless the part from the
// last '.' already equals it.
void withDefaultExtension(char* dest, const char* name, const char* extension);
// The path to use on disk for the same name: folder part as given, last
// component upper-cased, extension rule as above. 256-byte destination.
void diskPathWithExtension(char* dest, const char* name, const char* extension);

// The memo file of a table: the table's name with its extension replaced by
// ".DBT", as an identity (diskForm false) or a disk path (true).
void memoNameFor(char* dest, const char* tableName, bool diskForm, const char* extension = ".DBT");

enum OpenMode : int16_t { kOpenExisting = 0, kCreateNew = 1, kReplace = 2, kOpenForReading = 3 };

// Opens `path` (a disk path). Mode 0: existing file (-120); 1: create, failing
// when it exists (-100); 2: replace (-100); 3: existing file, for reading
// only (-120). Returns the handle or -1.
// Mode 0 falls back to a case-blind match of the last component, and mode 1
// also fails when such a match exists; mode 2 removes only the exact name.
// `found`, when given (256 bytes), receives the path actually opened.
//
// Reading and writing: a file that mode 0 cannot open for writing (its mode,
// a read-only folder or mount) is opened for reading, and so is every file in
// a reading session; fileWriteRefusal then names the code its writes reply.
// Modes 1 and 2 in a reading session fail with -125.
//
// One writer at a time: a handle open for writing holds an advisory lock on
// its file (an open-file-description lock, so it binds other processes and
// other opens alike). Mode 0, 1 or 2 on a file another process holds so fails
// at once with -130; handles of this process on one file share one lock.
// Handles open for reading take no lock, so a reader never stops a writer.
//
// Mode 2 replaces the file a symbolic link names, keeps its permissions,
// and refuses a file with other hard links (-190), one open for writing
// elsewhere (-130) and one that cannot be written (-125).
int16_t fileOpen(const char* path, int16_t mode, char* found = nullptr);

// The session reads only (gDBAccess "read"): every open is for reading, and
// nothing is created, written, cut, renamed or removed.
void setReadingSession(bool reading);
bool readingSession();
// 0 while the handle may be written; else the code its writes reply
// (kErrReadOnly: a file opened for reading).
int16_t fileWriteRefusal(int16_t handle);
// From now on the handle only reads: its writer's lock goes (a file the
// engine reads but must not write).
void fileKeepForReading(int16_t handle);
// A handle open for reading reads as if its file ended at `length` (when
// that is shorter): a repair that a reading open applies in memory only.
void fileViewAs(int16_t handle, int32_t length);
// The length of the file as it lies on the disk, what fileViewAs hides and
// fill included; -1 when unknown.
int64_t fileStoredLength(int16_t handle);

// The largest length of a table, memo or index file: positions are signed
// 32-bit. A write or size change past it is refused before anything is
// written (kErrFileTooLarge); sort files are exempt.
constexpr int64_t kLargestFileLength = INT32_MAX;
// The code to report for the last write or size change that failed: the
// layer's own refusal (kErrReadOnly, kErrFileTooLarge) or kErrWriteFailed.
int16_t fileWriteError();

// What a file is on the disk: its permission bits and its number of names.
struct FileFacts {
  uint32_t mode = 0;
  uint64_t links = 0;
};
// Of the file a path names (links followed): 0, 1 when there is none, or -1.
int16_t filePathFacts(const char* path, FileFacts* facts);
// The path of the file itself when `path` is a symbolic link (256 bytes);
// else `path` unchanged. A new file written to take a file's place goes
// beside the file, so that the link still names it afterwards.
void fileResolve(const char* path, char* out);
int16_t fileSetMode(int16_t handle, uint32_t mode);  // 0, or -1
// Flushes first (unless the level is off): 1, or -1 when the flush fails and
// the handle stays open. `evenUnflushed` closes it all the same (still -1).
int16_t fileClose(int16_t handle, bool evenUnflushed = false);
int16_t fileRead(int16_t handle, void* buffer, int16_t count);     // bytes read, or -1
int16_t fileWrite(int16_t handle, const void* buffer, int16_t count);  // count, or -1; as fileWriteAt
void fileSeek(int16_t handle, int32_t offset, int16_t origin);     // 0 start, 1 current, 2 end
int16_t fileSetPos(int16_t handle, int16_t mode, int32_t offset);  // 0, -39, -36, -40, -errno
int16_t fileSetSize(int16_t handle, int32_t length);               // 0, -61, -45, -34, -errno
int32_t fileSize(int16_t handle);  // kept per handle, no system call; -1 on failure
int16_t fileLock(int16_t handle, int32_t offset, int32_t length, int16_t wait);  // always 0
int16_t fileUnlock(int16_t handle, int32_t offset, int32_t length);              // always 0
int16_t fileRemove(const char* path);  // 0, or -1

// Positioned forms: the current position of the handle is neither used nor moved.
// Bytes read (fewer at the end of the file), or -1.
int32_t fileReadAt(int16_t handle, int64_t offset, void* buffer, int32_t count);
// `count`, or -1. With `flush` the write is made durable as the level asks;
// without, the caller makes it durable later with fileSync (the nodes and
// sort runs of a build), or the end of the command does (fileSyncPending).
int32_t fileWriteAt(int16_t handle, int64_t offset, const void* buffer, int32_t count, bool flush = true);
// Makes what was written through the handle durable now: 0, or -1 with lastError -160.
int16_t fileSync(int16_t handle);
int16_t fileRename(const char* from, const char* to);  // 0, or -1
// True when two open handles name one file (a file reached by two names).
bool fileSameFile(int16_t a, int16_t b);
// Makes the folder entry of a file created, renamed or removed in the folder
// of `pathInFolder` durable: 0, or -1.
int16_t fileSyncFolder(const char* pathInFolder);
// Counts every write, size change, open, close, rename and removal through
// the layer: bytes read from a file earlier still stand while it is unchanged.
uint64_t fileChangeCount();

// Reads served from memory: a file this process holds under the writer's
// lock (and not a sort file) is mapped once, read-only, over the largest
// length a file may reach, so the map never moves as the file grows; only
// bytes inside the file's length are ever touched, and the engine's own
// writes show in it at once (one page cache). The lock is what keeps
// another program from cutting the file under the map, which would turn a
// read into SIGBUS; files opened for reading take no lock and keep pread,
// and so does every file whose map the system refuses. The map stands in
// for the system's pread: while a test wraps the read call, reads go
// through the wrapper. The pages a map has touched count in the process's
// resident size: a reader in file order lets the system drop the pages
// behind it as it goes, and past kMapResidentBudget bytes read at random
// the layer lets it drop every map's pages (they stay in the page cache).
constexpr int64_t kMapResidentBudget = int64_t(32) << 20;
// Whether the handle's reads are served from its map.
bool fileMapped(int16_t handle);
// The file's bytes offset .. offset + count - 1 in the map, to read in place
// until the next change through the layer; nullptr when the handle is not
// mapped or the bytes are not all inside the file.
const uint8_t* fileMappedAt(int16_t handle, int64_t offset, int32_t count);

// How soon writes reach the disk, chosen per session (gDBDurability):
//  kFull   every write is flushed before the call returns (the default);
//  kNormal writes are flushed together once per command, by fileSyncPending
//          before the command replies;
//  kOff    nothing is flushed; the files survive a killed process only.
enum class Durability : int16_t { kFull = 0, kNormal = 1, kOff = 2 };
void setDurability(Durability level);
// "full", "normal" or "off", case-blind; anything else (or null) is kFull.
Durability durabilityNamed(const char* name);
Durability durability();
// Flushes every file written since its last flush, and the folders of files
// created since: 0, or -1 with lastError -160 when one failed (the others are
// still flushed). Called once after every command.
int16_t fileSyncPending();
// A growing file (a table's .DBF while the table is open): at a level that
// flushes, a write that would reach its end also writes fill bytes (NUL)
// past what it carries, a chunk at a time, so that the appends after it land
// inside the file and their flushes need not record a new length. The fill
// is no part of the file to the rest of the engine: fileSize and reads end
// where the written bytes end, and a close cuts the file back to them.
// A file left long by a crash is mended by its next open.
void fileSetGrowing(int16_t handle, bool growing);
// The fill written at a time, in bytes; 0 restores the default. Tests set a
// small one so that a short workload crosses its boundaries.
void fileSetGrowthChunk(int32_t bytes);
constexpr uint8_t kFillByte = 0x00;

// A trailing file (an index at normal, once it is marked to be rebuilt after
// a crash): its writes are neither flushed by fileSyncPending nor ordered
// against the other files' writes. Its owner makes it durable with fileSync.
void fileSetTrailing(int16_t handle, bool trailing);

struct FileStatus {
  uint64_t device, inode, links;
  uint32_t mode;       // st_mode: type and permission bits
  int64_t length;
};

// The system calls under the layer, as one table so that a test can wrap
// them while it runs (fail a call, cut a write short, record what reached
// the disk). Each returns what its POSIX call returns, with errno set.
struct FileCalls {
  int (*open)(const char* path, int flags, int permissions);
  int64_t (*readAt)(int fd, void* buffer, int64_t count, int64_t offset);
  int64_t (*writeAt)(int fd, const void* buffer, int64_t count, int64_t offset);
  int (*sync)(int fd);
  int (*size)(int fd, int64_t* length);
  int (*setSize)(int fd, int64_t length);
  int (*rename)(const char* from, const char* to);
  int (*remove)(const char* path);
  int (*close)(int fd);
  int (*syncFolder)(const char* folder);  // "" is the working folder
  int (*status)(const char* path, int fd, FileStatus* out);  // stat of path, or fstat of fd when path is null
  int (*lock)(int fd, bool hold);  // F_OFD_SETLK: a write lock on the whole file, or its release
  int (*resolve)(const char* path, char* out, int outBytes);  // realpath; 0 or -1
  int (*setMode)(int fd, uint32_t mode);  // fchmod
  // The names in a folder ("" is the working folder), "." and ".." included: opendir and readdir.
  int (*listFolder)(const char* folder, std::vector<std::string>* names);
  // A read-only shared map of `length` bytes of the file from its start
  // (mmap PROT_READ, MAP_SHARED), or nullptr when refused; and its release.
  void* (*map)(int fd, int64_t length);
  int (*unmap)(void* at, int64_t length);
  // Advice on a range of a map (madvise): MADV_DONTNEED lets the system drop
  // this process's pages (the file's bytes stay in the page cache and the
  // next read maps them again); MADV_POPULATE_READ maps the pages at once.
  int (*advise)(void* at, int64_t length, int advice);
};
FileCalls& fileCalls();               // the table the layer calls through
const FileCalls& systemFileCalls();   // the operating system's own

// The names in the folder of `pathInFolder` (its part up to the last '/';
// none: the working folder): 0, or -1 when it cannot be read.
int16_t fileListFolder(const char* pathInFolder, std::vector<std::string>* names);

// Creates a new, uniquely named file in the folder of `nearPath`, exclusively
// (never an existing name). `pathOut` (256 bytes) receives its path. Handle or -1.
int16_t fileCreateTemp(const char* nearPath, char* pathOut);


}  // namespace qbx
