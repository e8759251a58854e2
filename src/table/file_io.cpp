// File handles over POSIX descriptors. The engine's handles are small 16-bit
// numbers kept in a table of their own, so that a handle seen by the rest of
// the engine never depends on what the system hands out. Each handle keeps
// its file's length and its current position, so a record visit costs one
// pread and no size query (an open table's file may run ahead of that
// length by fill: fileSetGrowing). Writes go straight to the descriptor (no
// user-space buffer); the durability level decides when fdatasync follows.
#include "table/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "command/errors.h"
#include "table/ascii.h"
#include "table/engine.h"

namespace qbx {

namespace {

int systemOpen(const char* path, int flags, int permissions) { return ::open(path, flags, permissions); }
int64_t systemReadAt(int fd, void* buffer, int64_t count, int64_t offset) {
  return ::pread(fd, buffer, size_t(count), off_t(offset));
}
int64_t systemWriteAt(int fd, const void* buffer, int64_t count, int64_t offset) {
  return ::pwrite(fd, buffer, size_t(count), off_t(offset));
}
int systemSync(int fd) { return ::fdatasync(fd); }
int systemSize(int fd, int64_t* length) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  *length = int64_t(st.st_size);
  return 0;
}
int systemSetSize(int fd, int64_t length) { return ::ftruncate(fd, off_t(length)); }
int systemRename(const char* from, const char* to) { return ::rename(from, to); }
int systemRemove(const char* path) { return ::unlink(path); }
int systemClose(int fd) { return ::close(fd); }
int systemSyncFolder(const char* folder) {
  int fd = ::open(*folder ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return r;
}

int systemStatus(const char* path, int fd, FileStatus* out) {
  struct stat st;
  if ((path ? ::stat(path, &st) : ::fstat(fd, &st)) != 0) return -1;
  out->device = uint64_t(st.st_dev);
  out->inode = uint64_t(st.st_ino);
  out->links = uint64_t(st.st_nlink);
  out->mode = uint32_t(st.st_mode);
  out->length = int64_t(st.st_size);
  return 0;
}
// The whole file, whatever its length becomes: one lock says "a writer has it".
int systemLock(int fd, bool hold) {
  struct flock region {};
  region.l_type = hold ? F_WRLCK : F_UNLCK;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 0;
  return ::fcntl(fd, F_OFD_SETLK, &region);
}
// A path that is no symbolic link is left as given (relative stays relative).
int systemResolve(const char* path, char* out, int outBytes) {
  struct stat st;
  if (::lstat(path, &st) != 0) return -1;
  const char* result = path;
  char* real = nullptr;
  if (S_ISLNK(st.st_mode)) {
    real = ::realpath(path, nullptr);
    if (!real) return -1;
    result = real;
  }
  size_t n = std::strlen(result);
  bool fits = n < size_t(outBytes);
  if (fits) std::memcpy(out, result, n + 1);
  std::free(real);
  if (!fits) errno = ENAMETOOLONG;
  return fits ? 0 : -1;
}
int systemSetMode(int fd, uint32_t mode) { return ::fchmod(fd, mode_t(mode)); }
int systemListFolder(const char* folder, std::vector<std::string>* names) {
  DIR* dir = ::opendir(*folder ? folder : ".");
  if (!dir) return -1;
  while (dirent* e = ::readdir(dir)) names->push_back(e->d_name);
  ::closedir(dir);
  return 0;
}

void* systemMap(int fd, int64_t length) {
  void* at = ::mmap(nullptr, size_t(length), PROT_READ, MAP_SHARED, fd, 0);
  return at == MAP_FAILED ? nullptr : at;
}
int systemUnmap(void* at, int64_t length) { return ::munmap(at, size_t(length)); }
int systemAdvise(void* at, int64_t length, int advice) { return ::madvise(at, size_t(length), advice); }

constexpr FileCalls kSystemCalls = {systemOpen,    systemReadAt, systemWriteAt, systemSync,
                                    systemSize,    systemSetSize, systemRename, systemRemove,
                                    systemClose,   systemSyncFolder, systemStatus, systemLock,
                                    systemResolve, systemSetMode, systemListFolder, systemMap,
                                    systemUnmap,   systemAdvise};
// The calls the layer makes; a test swaps the table while it runs.
FileCalls calls = kSystemCalls;

// What the layer keeps per engine handle. fdPlusOne 0 marks a free entry, so
// the table is plain zero-filled data with no constructor or destructor:
// tables still open when the library unloads are closed by the session's own
// clean-up, which may run after this file's other statics are gone. Handle 0
// is never given out, so a zero-filled handle field never names a live file.
struct OpenFile {
  int fdPlusOne;
  bool unsynced;       // written since its last flush (listed in `pending`)
  bool folderUnsynced; // created here; its folder entry not yet flushed
  bool scratch;        // a sort file: removed when done, never worth a flush
  bool shared;         // another handle is open on the same file
  bool trailing;       // flushed by its owner only (fileSetTrailing)
  bool growing;        // written past its end a chunk at a time (fileSetGrowing)
  int64_t length;      // the bytes written: the file as the engine sees it
  int64_t allocated;   // the file's length on disk, fill included; >= length
  int64_t position;
  uint64_t device, inode;  // the file's identity; 0, 0 when unknown
  bool readOnly;       // opened for reading: every write is refused
  bool locked;         // holds the writer's lock of its file for this process
  const uint8_t* map;  // its reads' map (fileMapped), kMapBytes long; null: pread
  int64_t lastWindowPlusOne;  // the map window its last read ended in (noteMapRead); 0 none
  int64_t runFrom;            // the first window of the run of reads in file order that read ended
};

// The layer's state is the process's, not a session's: descriptors, locks
// and unflushed writes belong to the process, and files a session leaves
// open are closed through these same entries when the library unloads.
constexpr int kHandleLimit = INT16_MAX;
OpenFile files[kHandleLimit + 1];
int handlesUsed = 1;  // handles 1 .. handlesUsed - 1 have been given out
Durability level = Durability::kFull;
bool reading = false;     // a reading session (setReadingSession)
int16_t lastRefusal = 0;  // the layer's refusal of the last write or size change

// Handles written since their last flush, so the end of a command visits
// only those. A handle is listed at most once (its `unsynced` mark).
int16_t pending[kHandleLimit + 1];
int pendingCount = 0;
// The file last written (scratch files aside), for the normal level's order.
int16_t lastWritten = 0;

// 64 KiB of fill holds some thousand records of a usual table, so the new
// length is flushed once for as many appends; the write that grows the file
// costs no more than about two appends.
constexpr int32_t kDefaultGrowthChunk = 65536;
int32_t growthChunk = kDefaultGrowthChunk;  // a test's lever (fileSetGrowthChunk)

uint64_t changes = 0;  // fileChangeCount

// One map covers every length a file may reach, so it is made once. Each
// takes 2 GiB of address space and none of memory until pages are read (they
// count in the resident size as they are, as any cached page would); the
// number of maps is bounded so that many open files cannot use up the
// address space, and files past it read with pread.
constexpr int64_t kMapBytes = int64_t(kLargestFileLength) + 1;
constexpr int kMapLimit = 256;
int mapsMade = 0;
// A read that faults a page in maps the pages around it too, about this
// many bytes' worth, aligned: runs of reads in file order are followed in
// these windows.
constexpr int64_t kMapWindow = 65536;
int64_t mapBytesServed = 0;  // bytes read at random through every map since their pages were last dropped
// A reader in file order lets the system drop the pages behind it each time
// it has passed this many windows (1 MiB).
constexpr int64_t kRunWindows = 16;

int descriptorOf(int16_t handle) {
  if (handle <= 0 || handle >= handlesUsed) return -1;
  return files[handle].fdPlusOne - 1;
}

// Lists a handle written since its last flush (nothing is listed at off).
void markUnsynced(int16_t handle) {
  OpenFile& f = files[handle];
  if (f.unsynced || f.scratch || f.trailing || level == Durability::kOff) return;
  f.unsynced = true;
  pending[pendingCount++] = handle;
}

// A table reached through two names is two tables on one file: what one
// appends the other must count, or its next append lands on that record.
// So handles on the same file share the length they keep.
void identify(int fd, OpenFile& f) {
  FileStatus st{};
  if (calls.status(nullptr, fd, &st) != 0) return;
  f.device = st.device;
  f.inode = st.inode;
  for (int h = 1; h < handlesUsed; ++h) {
    OpenFile& other = files[h];
    if (&other == &f || other.fdPlusOne == 0 || other.inode != f.inode || other.device != f.device) continue;
    other.shared = f.shared = true;
  }
}

// The written length and the length on disk; a handle on the same file
// must not take fill another handle wrote for its records.
void setExtent(int16_t handle, int64_t length, int64_t allocated) {
  OpenFile& f = files[handle];
  f.length = length;
  f.allocated = allocated;
  if (!f.shared) return;
  for (int h = 1; h < handlesUsed; ++h) {
    OpenFile& other = files[h];
    if (other.fdPlusOne != 0 && other.shared && other.inode == f.inode && other.device == f.device) {
      other.length = length;
      other.allocated = allocated;
    }
  }
}

// Enters an open descriptor into the table with the file's length; -1
// (descriptor closed) when the length is unknown or the 16-bit handle space
// is used up.
int16_t newHandle(int fd) {
  ++changes;
  int64_t length = 0;
  int h = 1;
  while (h < handlesUsed && files[h].fdPlusOne != 0) ++h;
  if (h > kHandleLimit || calls.size(fd, &length) != 0 || length < 0) {
    calls.close(fd);
    return -1;
  }
  if (h == handlesUsed) ++handlesUsed;
  files[h] = OpenFile{fd + 1, false, false, false, false, false, false, length, length, 0, 0, 0, false, false, nullptr, 0, 0};
  identify(fd, files[h]);
  return int16_t(h);
}

int openFile(const char* path, int flags, int permissions) {
  int fd;
  do fd = calls.open(path, flags | O_CLOEXEC, permissions);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// An existing file for reading and writing, or for reading alone when its
// mode, its folder or its mount allows no more (`readOnly` set then).
int openExisting(const char* path, bool forWriting, bool* readOnly) {
  if (forWriting) {
    int fd = openFile(path, O_RDWR, 0);
    *readOnly = false;
    if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM && errno != ETXTBSY)) return fd;
  }
  int fd = openFile(path, O_RDONLY, 0);
  *readOnly = true;
  return fd;
}

bool sameFile(const OpenFile& a, uint64_t device, uint64_t inode) {
  return a.fdPlusOne != 0 && (a.inode != 0 || a.device != 0) && a.inode == inode && a.device == device;
}

// A handle of this process that holds the writer's lock of that file; 0 none.
int16_t lockHolder(uint64_t device, uint64_t inode) {
  if (device == 0 && inode == 0) return 0;
  for (int h = 1; h < handlesUsed; ++h)
    if (files[h].locked && sameFile(files[h], device, inode)) return int16_t(h);
  return 0;
}

// Maps a handle this process writes under the writer's lock.
void mapGuarded(int16_t handle) {
  OpenFile& f = files[handle];
  if (f.map || f.readOnly || f.scratch || mapsMade >= kMapLimit || !lockHolder(f.device, f.inode)) return;
  if (sizeof(void*) < 8 || !calls.map || !calls.unmap) return;  // no room for the map
  f.map = static_cast<const uint8_t*>(calls.map(f.fdPlusOne - 1, kMapBytes));
  if (f.map) ++mapsMade;
}

void unmap(OpenFile& f) {
  if (!f.map) return;
  calls.unmap(const_cast<uint8_t*>(f.map), kMapBytes);
  f.map = nullptr;
  --mapsMade;
}

// A file whose lock this process no longer holds may be cut by another
// program: its handles read with pread from now on.
void unmapUnguarded(uint64_t device, uint64_t inode) {
  if (lockHolder(device, inode)) return;
  for (int h = 1; h < handlesUsed; ++h)
    if (files[h].map && sameFile(files[h], device, inode)) unmap(files[h]);
}

// Reads come from the map while the read call is the system's own.
bool servedFromMap(const OpenFile& f) { return f.map && calls.readAt == kSystemCalls.readAt; }

// Drops this process's pages of every map; the next read maps them again
// from the page cache.
void releaseMappedPages() {
  for (int h = 1; h < handlesUsed; ++h) {
    OpenFile& f = files[h];
    if (!f.map) continue;
    f.lastWindowPlusOne = 0;
    const int64_t touched = std::min<int64_t>((f.length + kMapWindow - 1) / kMapWindow * kMapWindow, kMapBytes);
    if (touched > 0 && calls.advise) calls.advise(const_cast<uint8_t*>(f.map), touched, MADV_DONTNEED);
  }
  mapBytesServed = 0;
}

// Counts the bytes the maps serve at random and keeps what they may hold
// resident under about kMapResidentBudget. A read that goes on from the
// window where the file's last one ended extends a run in file order (a
// sum, a build, a physical walk): it counts nothing, and the run's windows
// behind it are dropped a stride at a time, so such a reader holds about a
// stride of the file.
void noteMapRead(OpenFile& f, int64_t offset, int64_t count) {
  const int64_t first = offset / kMapWindow;
  const int64_t last = (offset + std::max<int64_t>(count, 1) - 1) / kMapWindow;
  const int64_t previous = f.lastWindowPlusOne - 1;
  const bool inRun = f.lastWindowPlusOne > 0 && (first == previous || first == previous + 1);
  f.lastWindowPlusOne = last + 1;
  if (!inRun) {
    f.runFrom = first;
    mapBytesServed += count;
  } else if (first - f.runFrom >= kRunWindows && calls.advise) {
    uint8_t* map = const_cast<uint8_t*>(f.map);
    calls.advise(map + f.runFrom * kMapWindow, (first - f.runFrom) * kMapWindow, MADV_DONTNEED);
    f.runFrom = first;
    // The next stride is mapped in one call rather than a fault a window.
#ifdef MADV_POPULATE_READ
    const int64_t end = std::min<int64_t>((first + kRunWindows) * kMapWindow, (f.length + 4095) / 4096 * 4096);
    if (end > first * kMapWindow) calls.advise(map + first * kMapWindow, end - first * kMapWindow, MADV_POPULATE_READ);
#endif
  }
  if (mapBytesServed > kMapResidentBudget) releaseMappedPages();
}

// Takes the writer's lock through `fd`: 1 taken, -1 another process holds
// it, 0 the file system keeps no locks (keeping to one writer is then the
// user's care).
int tryLock(int fd) {
  if (calls.lock(fd, true) == 0) return 1;
  return errno == EAGAIN || errno == EACCES ? -1 : 0;
}

// 0, or kErrInUse when another process writes the file. Handles of this
// process on one file share its lock: two open file descriptions would
// otherwise refuse each other.
int16_t takeWriterLock(int16_t handle) {
  OpenFile& f = files[handle];
  if (lockHolder(f.device, f.inode)) return 0;
  int taken = tryLock(f.fdPlusOne - 1);
  if (taken < 0) return kErrInUse;
  f.locked = taken > 0;
  return 0;
}

// The lock of a file whose holder let it go passes to another handle of this
// process still writing it, so the file stays taken while any of them is open.
void passWriterLock(uint64_t device, uint64_t inode) {
  if (device == 0 && inode == 0) return;
  for (int h = 1; h < handlesUsed; ++h) {
    OpenFile& other = files[h];
    if (other.readOnly || other.scratch || !sameFile(other, device, inode)) continue;
    other.locked = calls.lock(other.fdPlusOne - 1, true) == 0;
    return;
  }
}

// Before mode 2 removes a file: 0 when it may go (its permissions in `mode`,
// `had` set, when there was one), else the code that refuses it.
int16_t clearForReplacing(const char* path, uint32_t* mode, bool* had) {
  *had = false;
  int fd = openFile(path, O_RDWR, 0);
  if (fd < 0) {
    if (errno == ENOENT) {
      calls.remove(path);  // a dangling link: the name alone is replaced
      return 0;
    }
    return errno == EACCES || errno == EPERM ? int16_t(kErrReadOnly) : int16_t(kErrCannotCreate);
  }
  FileStatus st{};
  int16_t code = 0;
  if (calls.status(nullptr, fd, &st) == 0) {
    *mode = st.mode & 07777;
    *had = true;
    // Removing one of several names would leave the others on the old file.
    if (st.links > 1) code = kErrHardLinks;
    else if (!lockHolder(st.device, st.inode) && tryLock(fd) < 0) code = kErrInUse;
  }
  // Removed under the lock just taken, so no writer elsewhere takes it meanwhile.
  if (code == 0) calls.remove(path);
  calls.close(fd);
  return code;
}

// The file names on this platform are case-sensitive while the engine's names
// are not: when `path` does not exist as written, look in its folder for an
// entry whose last component equals it regardless of case. Among several, the
// one first in byte order wins, so the choice does not depend on the
// directory's order. Writes the path into `out` (256 bytes); false when none.
bool findIgnoringCase(const char* path, char* out) {
  const char* slash = std::strrchr(path, '/');
  const char* leaf = slash ? slash + 1 : path;
  size_t folderLength = size_t(leaf - path);
  if (*leaf == '\0') return false;
  std::string folder(path, folderLength);
  std::vector<std::string> names;
  if (calls.listFolder(folder.c_str(), &names) != 0) return false;
  std::string best;
  for (const std::string& name : names) {
    if (!sameIgnoringCase(name.c_str(), leaf)) continue;
    if (best.empty() || name < best) best = name;
  }
  if (best.empty() || folderLength + best.size() >= size_t(kNameBytes)) return false;
  std::memcpy(out, path, folderLength);
  std::memcpy(out + folderLength, best.c_str(), best.size() + 1);
  return true;
}

void copyPath(char* dest, const char* path) {
  if (!dest) return;
  size_t n = strnlen(path, size_t(kNameBytes) - 1);
  std::memcpy(dest, path, n);
  dest[n] = '\0';
}

// Flushes data and the length, retrying when a signal interrupts.
bool syncData(int fd) {
  int r;
  do r = calls.sync(fd);
  while (r < 0 && errno == EINTR);
  return r == 0;
}

// The folder part of a path ("" for the working folder), in 256 bytes.
void folderOf(const char* path, char* folder) {
  const char* slash = std::strrchr(path, '/');
  size_t n = slash ? size_t(slash - path) : 0;
  if (slash == path) n = 1;  // the root folder
  if (n >= size_t(kNameBytes)) n = size_t(kNameBytes) - 1;
  std::memcpy(folder, path, n);
  folder[n] = '\0';
}

bool syncFolderOf(const char* path) {
  char folder[kNameBytes];
  folderOf(path, folder);
  int r;
  do r = calls.syncFolder(folder);
  while (r < 0 && errno == EINTR);
  return r == 0;
}

// The path of each created file whose folder entry is not yet flushed, by handle.
std::string* createdPaths[kHandleLimit + 1];

void forgetPending(int16_t handle) {
  for (int i = 0; i < pendingCount; ++i) {
    if (pending[i] == handle) {
      pending[i] = pending[--pendingCount];
      break;
    }
  }
  files[handle].unsynced = false;
}

// Flushes one handle as the level asks: its data, then (the first time) the
// folder entry of a file it created. Clears its marks when that worked.
bool flushHandle(int16_t handle) {
  OpenFile& f = files[handle];
  if (level == Durability::kOff) return true;
  if (!syncData(f.fdPlusOne - 1)) return false;
  if (f.unsynced) forgetPending(handle);
  if (f.folderUnsynced && createdPaths[handle]) {
    if (!syncFolderOf(createdPaths[handle]->c_str())) {
      markUnsynced(handle);  // so that the end of the command tries again
      return false;
    }
    f.folderUnsynced = false;
    delete createdPaths[handle];
    createdPaths[handle] = nullptr;
  }
  return true;
}

// At normal, a write to another file than the last one first makes the last
// one durable. The engine writes what a change refers to before what refers
// to it (a memo text before its record, a record before its keys), so this
// keeps that order on the disk too; and as a command writes its files one
// after another, each is still flushed only once.
bool orderAcrossFiles(int16_t handle) {
  if (files[handle].scratch || files[handle].trailing) return true;
  int16_t last = lastWritten;
  lastWritten = handle;
  if (level != Durability::kNormal || last == handle || last <= 0 || last >= handlesUsed) return true;
  if (!files[last].unsynced || files[last].fdPlusOne == 0) return true;
  return flushHandle(last);
}

// The write itself, in as many calls as the system needs; false on a failure.
bool writeAll(int fd, int64_t offset, const uint8_t* p, int32_t count, int32_t* done) {
  *done = 0;
  while (*done < count) {
    int64_t n = calls.writeAt(fd, p + *done, count - *done, offset + *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    *done += int32_t(n);
  }
  return true;
}

// Cuts the fill past the written bytes off: 0, or -1 when the cut failed.
int trimFill(int16_t handle) {
  OpenFile& f = files[handle];
  // A handle open for reading may see less than the file holds (fileViewAs); it cuts nothing.
  if (f.allocated <= f.length || f.readOnly) return 0;
  int r;
  do r = calls.setSize(f.fdPlusOne - 1, f.length);
  while (r < 0 && errno == EINTR);
  if (r == 0) {
    setExtent(handle, f.length, f.length);
    markUnsynced(handle);  // flushed by the close, as a closed table is left
  }
  return r;
}

// A write that reaches the end of a growing file carries the next chunk of
// fill after its bytes, in the same call: the record comes first in it, so
// a write torn part way leaves the record whole or a tail the open tells
// from a record. `reached` receives the end of what went into the file.
// False on a failure before the caller's bytes were all written.
bool writeGrowing(int fd, int64_t offset, const uint8_t* p, int32_t count, int32_t* done, int64_t* reached) {
  int64_t total = int64_t(count) + growthChunk;
  if (offset + total > INT32_MAX) total = INT32_MAX - offset;  // the file stays within 32-bit offsets
  uint8_t* joined = total > count ? new (std::nothrow) uint8_t[size_t(total)] : nullptr;
  if (!joined) {
    bool ok = writeAll(fd, offset, p, count, done);
    *reached = offset + *done;
    return ok;
  }
  std::memcpy(joined, p, size_t(count));
  std::memset(joined + count, kFillByte, size_t(total - count));
  int32_t all = 0;
  bool ok = writeAll(fd, offset, joined, int32_t(total), &all);
  delete[] joined;
  *done = all < count ? all : count;
  *reached = offset + all;
  return ok || all >= count;  // fill that did not fit is only less room
}

}  // namespace

int16_t fileOpen(const char* path, int16_t mode, char* found) {
  if (!path) path = "";
  int fd = -1;
  bool readOnly = false, hadFile = false;
  uint32_t keptMode = 0;
  char real[kNameBytes];
  switch (mode) {
    case kOpenExisting:
    case kOpenForReading: {
      const bool forWriting = mode == kOpenExisting && !reading;
      fd = openExisting(path, forWriting, &readOnly);
      if (fd >= 0) {
        copyPath(found, path);
        break;
      }
      char other[kNameBytes];
      if (errno == ENOENT && findIgnoringCase(path, other)) {
        fd = openExisting(other, forWriting, &readOnly);
        if (fd >= 0) copyPath(found, other);
      }
      if (fd < 0) return setError(kErrCannotOpen), -1;
      break;
    }
    case kCreateNew:
    case kReplace: {
      if (reading) return setError(kErrReadOnly), -1;
      if (mode == kReplace) {
        // The file a link names is replaced, and the link still names it.
        fileResolve(path, real);
        path = real;
        if (int16_t code = clearForReplacing(path, &keptMode, &hadFile)) return setError(code), -1;
      }
      char other[kNameBytes];
      // The engine's names ignore case: a file that differs only in case is
      // the same table to a script, so "create, failing when it exists"
      // refuses it too.
      if (mode == kCreateNew && findIgnoringCase(path, other)) return setError(kErrCannotCreate), -1;
      // O_EXCL: a file that exists (or appeared since the unlink) is never
      // taken over; the mode-1 caller wants exactly that refusal.
      fd = openFile(path, O_RDWR | O_CREAT | O_EXCL, 0666);
      if (fd < 0) return setError(kErrCannotCreate), -1;
      if (hadFile) calls.setMode(fd, keptMode);
      copyPath(found, path);
      break;
    }
    default:
      return setError(kErrCannotOpen), -1;
  }
  const bool existing = mode == kOpenExisting || mode == kOpenForReading;
  int16_t handle = newHandle(fd);
  if (handle < 0) return setError(existing ? kErrCannotOpen : kErrCannotCreate), -1;
  files[handle].readOnly = readOnly;
  if (!readOnly) {
    if (int16_t code = takeWriterLock(handle)) {
      files[handle] = OpenFile{};
      calls.close(fd);
      return setError(code), -1;
    }
  }
  if (!existing) {
    // A new file vanishes whole at a power failure until its folder entry is
    // flushed: that happens with its first flush.
    files[handle].folderUnsynced = true;
    createdPaths[handle] = new std::string(path);
    markUnsynced(handle);
  }
  mapGuarded(handle);
  return handle;
}

int16_t fileClose(int16_t handle, bool evenUnflushed) {
  int fd = descriptorOf(handle);
  if (fd < 0) return -1;
  // The fill goes first, so that a closed file holds its written bytes and
  // nothing else, as other programs expect. A cut that fails leaves a long
  // file, which the next open mends.
  const bool trimmed = trimFill(handle) == 0;
  if (!trimmed && !evenUnflushed) return -1;
  // At full every close flushes, as a close always has; at normal only what
  // is still unflushed.
  const OpenFile& f = files[handle];
  bool flush = !f.scratch && !f.readOnly && (level == Durability::kFull || f.unsynced || f.folderUnsynced);
  const bool flushed = !flush || flushHandle(handle);
  if (!flushed && !evenUnflushed) return -1;  // the handle stays open: its data may not be on disk
  ++changes;
  if (files[handle].unsynced) forgetPending(handle);
  if (lastWritten == handle) lastWritten = 0;
  delete createdPaths[handle];
  createdPaths[handle] = nullptr;
  const bool locked = files[handle].locked;
  const uint64_t device = files[handle].device, inode = files[handle].inode;
  unmap(files[handle]);
  files[handle] = OpenFile{};
  calls.close(fd);
  if (locked) {
    passWriterLock(device, inode);
    unmapUnguarded(device, inode);
  }
  return flushed && trimmed ? 1 : -1;
}

namespace {
// The read call until `count` bytes or the end of the file.
int32_t readThrough(int fd, int64_t offset, uint8_t* p, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int64_t n = calls.readAt(fd, p + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += int32_t(n);
  }
  return done;
}

// What both reads check first: the descriptor, or -1 for a read that cannot
// be made; `count` cut where fill past the written bytes begins, which reads
// as the end of the file.
int readableAt(int16_t handle, int64_t offset, const void* buffer, int32_t& count) {
  int fd = descriptorOf(handle);
  if (fd < 0 || count < 0 || offset < 0 || (count > 0 && !buffer)) return -1;
  const OpenFile& f = files[handle];
  if (f.allocated > f.length && offset + count > f.length)
    count = offset < f.length ? int32_t(f.length - offset) : 0;
  return fd;
}
}  // namespace

int32_t fileReadAt(int16_t handle, int64_t offset, void* buffer, int32_t count) {
  int fd = readableAt(handle, offset, buffer, count);
  if (fd < 0) return -1;
  OpenFile& f = files[handle];
  auto* p = static_cast<uint8_t*>(buffer);
  if (servedFromMap(f)) {
    // Never past the length: the map's pages beyond the file's end are not the file's.
    if (offset >= f.length) return 0;
    const int32_t n = int32_t(std::min<int64_t>(count, f.length - offset));
    std::memcpy(p, f.map + offset, size_t(n));
    noteMapRead(f, offset, n);
    return n;
  }
  return readThrough(fd, offset, p, count);
}

int32_t fileReadThrough(int16_t handle, int64_t offset, void* buffer, int32_t count) {
  int fd = readableAt(handle, offset, buffer, count);
  if (fd < 0) return -1;
  return readThrough(fd, offset, static_cast<uint8_t*>(buffer), count);
}

int32_t fileWriteAt(int16_t handle, int64_t offset, const void* buffer, int32_t count, bool flush) {
  int fd = descriptorOf(handle);
  lastRefusal = 0;
  if (fd < 0 || count < 0 || offset < 0 || (count > 0 && !buffer)) return -1;
  if (files[handle].readOnly) return lastRefusal = kErrReadOnly, errno = EBADF, -1;
  if (!files[handle].scratch && offset + count > kLargestFileLength)
    return lastRefusal = kErrFileTooLarge, errno = EFBIG, -1;
  if (!orderAcrossFiles(handle)) return -1;
  ++changes;
  int32_t done = 0;
  OpenFile& f = files[handle];
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int64_t reached = offset;
  bool written;
  // Only a write that passes the file's end grows it: an append that lands
  // in the fill changes no length, and its flush records none.
  if (f.growing && count > 0 && level != Durability::kOff && offset <= f.length && offset + count > f.allocated) {
    written = writeGrowing(fd, offset, bytes, count, &done, &reached);
  } else {
    written = writeAll(fd, offset, bytes, count, &done);
    reached = offset + done;
  }
  if (done > 0 && (offset + done > f.length || reached > f.allocated))
    setExtent(handle, std::max(f.length, offset + done), std::max(f.allocated, reached));
  if (done > 0 || count == 0) markUnsynced(handle);
  if (!written) return -1;
  if (flush && level == Durability::kFull && !f.scratch && !flushHandle(handle)) return -1;
  return count;
}

int16_t fileSync(int16_t handle) {
  if (descriptorOf(handle) < 0 || !flushHandle(handle)) return setError(kErrWriteFailed), -1;
  return 0;
}

int16_t fileSyncPending() {
  bool ok = true;
  // From the end: a flushed handle leaves the list by taking the last
  // entry's place, and that entry has been visited already. One that fails
  // stays listed, so the next command's end tries it again.
  for (int i = pendingCount - 1; i >= 0; --i)
    if (!flushHandle(pending[i])) ok = false;
  lastWritten = 0;
  if (!ok) return setError(kErrWriteFailed), -1;
  return 0;
}

void fileSetGrowing(int16_t handle, bool growing) {
  if (descriptorOf(handle) < 0) return;
  files[handle].growing = growing;
}

void fileSetGrowthChunk(int32_t bytes) { growthChunk = bytes > 0 ? bytes : kDefaultGrowthChunk; }

void fileSetTrailing(int16_t handle, bool trailing) {
  if (descriptorOf(handle) < 0) return;
  files[handle].trailing = trailing;
}

void setDurability(Durability newLevel) { level = newLevel; }

Durability durabilityNamed(const char* name) {
  if (name && sameIgnoringCase(name, "normal")) return Durability::kNormal;
  if (name && sameIgnoringCase(name, "off")) return Durability::kOff;
  return Durability::kFull;
}
Durability durability() { return level; }

int16_t fileRead(int16_t handle, void* buffer, int16_t count) {
  if (descriptorOf(handle) < 0) return -1;
  int32_t got = fileReadAt(handle, files[handle].position, buffer, count);
  if (got > 0) files[handle].position += got;
  return int16_t(got);
}

int16_t fileWrite(int16_t handle, const void* buffer, int16_t count) {
  if (descriptorOf(handle) < 0) return -1;
  int32_t wrote = fileWriteAt(handle, files[handle].position, buffer, count);
  if (wrote > 0) files[handle].position += wrote;
  return int16_t(wrote);
}

namespace {

// The position `mode` names (1 start, 2 end, 3 current, else no move);
// negative when it would fall before the start, where callers leave it.
int64_t movedPosition(const OpenFile& f, int16_t mode, int32_t offset) {
  int64_t at;
  switch (mode) {
    case 1: at = offset; break;
    case 2: at = f.length + offset; break;
    case 3: at = f.position + offset; break;
    default: at = f.position; break;
  }
  return at;
}

}  // namespace

void fileSeek(int16_t handle, int32_t offset, int16_t origin) {
  if (descriptorOf(handle) < 0 || origin < 0 || origin > 2) return;
  static constexpr int16_t kMode[] = {1, 3, 2};
  int64_t at = movedPosition(files[handle], kMode[origin], offset);
  if (at >= 0) files[handle].position = at;
}

int16_t fileSetPos(int16_t handle, int16_t mode, int32_t offset) {
  if (descriptorOf(handle) < 0) return kErrBadHandleSeek;
  OpenFile& f = files[handle];
  int64_t at = movedPosition(f, mode, offset);
  if (at < 0) return kErrBadPosition;
  f.position = at;
  return at >= f.length ? int16_t(kErrPastEnd) : int16_t(0);
}

int16_t fileSetSize(int16_t handle, int32_t length) {
  int fd = descriptorOf(handle);
  lastRefusal = 0;
  if (fd < 0) return kErrBadHandleSize;
  if (files[handle].readOnly) return lastRefusal = kErrReadOnly;
  if (!orderAcrossFiles(handle)) return kErrWriteFailed;
  // At normal a cut waits for what was written before it: reaching the disk
  // first, it could leave the old header of a file naming blocks now gone.
  OpenFile& f = files[handle];
  if (level == Durability::kNormal && length < f.length && f.unsynced && !f.scratch && !flushHandle(handle))
    return kErrWriteFailed;
  ++changes;
  int r;
  do r = calls.setSize(fd, length);
  while (r < 0 && errno == EINTR);
  if (r == 0) {
    setExtent(handle, length, length);
    markUnsynced(handle);
    if (level == Durability::kFull && !f.scratch && !flushHandle(handle)) r = -1;
  }
  if (r == 0) return 0;
  switch (errno) {
    case EBADF: return kErrBadHandleSize;
    case EACCES: return kErrAccessDenied;
    case ENOSPC: return kErrDiskFull;
    default: return int16_t(-errno);
  }
}

int32_t fileSize(int16_t handle) {
  if (descriptorOf(handle) < 0 || files[handle].length > INT32_MAX) return -1;
  return int32_t(files[handle].length);
}

int16_t fileLock(int16_t, int32_t, int32_t, int16_t) {
  errno = 0;
  return 0;
}

int16_t fileUnlock(int16_t, int32_t, int32_t) {
  errno = 0;
  return 0;
}

int16_t fileRemove(const char* path) {
  if (reading) return -1;
  ++changes;
  if (!path || calls.remove(path) != 0) return -1;
  return 0;
}

bool fileSameFile(int16_t a, int16_t b) {
  if (descriptorOf(a) < 0 || descriptorOf(b) < 0) return false;
  const OpenFile &x = files[a], &y = files[b];
  return x.inode != 0 && x.inode == y.inode && x.device == y.device;
}

int16_t fileRename(const char* from, const char* to) {
  if (reading) return -1;
  ++changes;
  if (!from || !to || calls.rename(from, to) != 0) return -1;
  return 0;
}

int16_t fileSyncFolder(const char* pathInFolder) {
  if (!pathInFolder) return -1;
  if (level == Durability::kOff) return 0;
  return syncFolderOf(pathInFolder) ? int16_t(0) : int16_t(-1);
}

uint64_t fileChangeCount() { return changes; }

void setReadingSession(bool readOnly) { reading = readOnly; }
bool readingSession() { return reading; }

int16_t fileWriteRefusal(int16_t handle) {
  if (descriptorOf(handle) < 0) return 0;
  return files[handle].readOnly ? int16_t(kErrReadOnly) : int16_t(0);
}

void fileKeepForReading(int16_t handle) {
  if (descriptorOf(handle) < 0) return;
  OpenFile& f = files[handle];
  f.readOnly = true;
  unmap(f);
  if (!f.locked) return;
  calls.lock(f.fdPlusOne - 1, false);
  f.locked = false;
  passWriterLock(f.device, f.inode);
  unmapUnguarded(f.device, f.inode);
}

bool fileMapped(int16_t handle) { return descriptorOf(handle) >= 0 && servedFromMap(files[handle]); }

const uint8_t* fileMappedAt(int16_t handle, int64_t offset, int32_t count) {
  if (descriptorOf(handle) < 0) return nullptr;
  OpenFile& f = files[handle];
  if (!servedFromMap(f) || offset < 0 || count < 0 || offset + count > f.length) return nullptr;
  noteMapRead(f, offset, count);
  return f.map + offset;
}

void fileViewAs(int16_t handle, int32_t length) {
  if (descriptorOf(handle) < 0 || !files[handle].readOnly || length < 0) return;
  if (length < files[handle].length) files[handle].length = length;
}

int64_t fileStoredLength(int16_t handle) {
  if (descriptorOf(handle) < 0) return -1;
  return files[handle].allocated;
}

int16_t fileWriteError() { return lastRefusal ? lastRefusal : int16_t(kErrWriteFailed); }

int16_t filePathFacts(const char* path, FileFacts* facts) {
  FileStatus st{};
  if (!path || !facts) return -1;
  if (calls.status(path, -1, &st) != 0) return errno == ENOENT ? int16_t(1) : int16_t(-1);
  facts->mode = st.mode & 07777;
  facts->links = st.links;
  return 0;
}

void fileResolve(const char* path, char* out) {
  if (!path) path = "";
  if (calls.resolve(path, out, kNameBytes) != 0) copyPath(out, path);
}

int16_t fileSetMode(int16_t handle, uint32_t mode) {
  int fd = descriptorOf(handle);
  if (fd < 0 || files[handle].readOnly || calls.setMode(fd, mode) != 0) return -1;
  return 0;
}

FileCalls& fileCalls() { return calls; }
const FileCalls& systemFileCalls() { return kSystemCalls; }

int16_t fileListFolder(const char* pathInFolder, std::vector<std::string>* names) {
  if (!pathInFolder || !names) return -1;
  const char* slash = std::strrchr(pathInFolder, '/');
  std::string folder(pathInFolder, slash ? size_t(slash + 1 - pathInFolder) : 0);
  return calls.listFolder(folder.c_str(), names) == 0 ? int16_t(0) : int16_t(-1);
}

int16_t fileCreateTemp(const char* nearPath, char* pathOut) {
  if (reading) return setError(kErrReadOnly), -1;
  if (!nearPath) nearPath = "";
  const char* slash = std::strrchr(nearPath, '/');
  size_t folderLength = slash ? size_t(slash + 1 - nearPath) : 0;
  static uint32_t serial = 0;  // only spreads the names; O_EXCL decides
  uint32_t seed = uint32_t(::getpid()) * 2654435761u ^ uint32_t(std::time(nullptr));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "QB%06X.TMP", unsigned((seed + serial++) & 0xFFFFFF));
    if (folderLength + std::strlen(leaf) >= size_t(kNameBytes)) break;
    char path[kNameBytes];
    std::memcpy(path, nearPath, folderLength);
    std::strcpy(path + folderLength, leaf);
    int fd = openFile(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    int16_t handle = newHandle(fd);
    if (handle < 0) {
      calls.remove(path);
      break;
    }
    files[handle].scratch = true;
    // Held as any file being written: a build in another process that
    // finds it can tell it is in use, not left behind.
    files[handle].locked = tryLock(fd) > 0;
    copyPath(pathOut, path);
    return handle;
  }
  return setError(kErrCannotOpen), -1;
}

}  // namespace qbx
