// File handles over POSIX descriptors. The engine's handles are small 16-bit
// numbers kept in a table of their own, so that a handle seen by the rest of
// the engine never depends on what the system hands out. Every write goes
// straight to the descriptor (no user-space buffer) and is followed by
// fdatasync, so that a write the engine has reported is on the disk.
#include "table/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "command/errors.h"
#include "table/ascii.h"
#include "table/engine.h"

namespace qbx {

namespace {

// Engine handle h maps to descriptor slotOf[h] - 1; 0 marks a free entry, so
// the table needs no constructor or destructor: tables still open when the
// library unloads are closed by the session's own clean-up, which may run
// after this file's other statics are gone. Handle 0 is never given out, so a
// zero-filled handle field never names a live file.
constexpr int kHandleLimit = INT16_MAX;
int slotOf[kHandleLimit + 1];
int handlesUsed = 1;  // handles 1 .. handlesUsed - 1 have been given out

#ifdef QBX_FAULT_HOOKS
WriteHook writeHook = nullptr;
int64_t writeNumber = 0;
#endif

int descriptorOf(int16_t handle) {
  if (handle <= 0 || handle >= handlesUsed) return -1;
  return slotOf[handle] - 1;
}

// Enters an open descriptor into the table; -1 (descriptor closed) when the
// 16-bit handle space is used up.
int16_t newHandle(int fd) {
  for (int h = 1; h < handlesUsed; ++h) {
    if (slotOf[h] == 0) {
      slotOf[h] = fd + 1;
      return int16_t(h);
    }
  }
  if (handlesUsed > kHandleLimit) {
    ::close(fd);
    return -1;
  }
  slotOf[handlesUsed] = fd + 1;
  return int16_t(handlesUsed++);
}

int openReadWrite(const char* path) {
  int fd;
  do fd = ::open(path, O_RDWR | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool sameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (asciiUpper(*a) != asciiUpper(*b)) return false;
  return *a == *b;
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
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  std::string best;
  while (dirent* e = ::readdir(dir)) {
    if (!sameIgnoringCase(e->d_name, leaf)) continue;
    if (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
  }
  ::closedir(dir);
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
  do r = ::fdatasync(fd);
  while (r < 0 && errno == EINTR);
  return r == 0;
}

}  // namespace

int16_t fileOpen(const char* path, int16_t mode, char* found) {
  if (!path) path = "";
  int fd = -1;
  switch (mode) {
    case kOpenExisting: {
      fd = openReadWrite(path);
      if (fd >= 0) {
        copyPath(found, path);
        break;
      }
      char other[kNameBytes];
      if (errno == ENOENT && findIgnoringCase(path, other)) {
        fd = openReadWrite(other);
        if (fd >= 0) copyPath(found, other);
      }
      if (fd < 0) return setError(kErrCannotOpen), -1;
      break;
    }
    case kCreateNew:
    case kReplace: {
      if (mode == kReplace) ::unlink(path);
      char other[kNameBytes];
      // The engine's names ignore case: a file that differs only in case is
      // the same table to a script, so "create, failing when it exists"
      // refuses it too.
      if (mode == kCreateNew && findIgnoringCase(path, other)) return setError(kErrCannotCreate), -1;
      // O_EXCL: a file that exists (or appeared since the unlink) is never
      // taken over; the mode-1 caller wants exactly that refusal.
      do fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      while (fd < 0 && errno == EINTR);
      if (fd < 0) return setError(kErrCannotCreate), -1;
      copyPath(found, path);
      break;
    }
    default:
      return setError(kErrCannotOpen), -1;
  }
  int16_t handle = newHandle(fd);
  if (handle < 0) return setError(mode == kOpenExisting ? kErrCannotOpen : kErrCannotCreate), -1;
  return handle;
}

int16_t fileClose(int16_t handle) {
  int fd = descriptorOf(handle);
  if (fd < 0) return -1;
  if (!syncData(fd)) return -1;  // the handle stays open: its data may not be on disk
  slotOf[handle] = 0;
  ::close(fd);
  return 1;
}

int16_t fileRead(int16_t handle, void* buffer, int16_t count) {
  int fd = descriptorOf(handle);
  if (fd < 0 || count < 0 || (count > 0 && !buffer)) return -1;
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, p + done, size_t(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += int32_t(n);
  }
  return int16_t(done);
}

int16_t fileWrite(int16_t handle, const void* buffer, int16_t count) {
#ifdef QBX_FAULT_HOOKS
  if (writeHook && !writeHook(++writeNumber, handle, count)) return -1;
#endif
  int fd = descriptorOf(handle);
  if (fd < 0 || count < 0 || (count > 0 && !buffer)) return -1;
  const auto* p = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, p + done, size_t(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += int32_t(n);
  }
  if (!syncData(fd)) return -1;
  return count;
}

void fileSeek(int16_t handle, int32_t offset, int16_t origin) {
  int fd = descriptorOf(handle);
  if (fd < 0) return;
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return;
  }
  ::lseek(fd, off_t(offset), whence);
}

int16_t fileSetPos(int16_t handle, int16_t mode, int32_t offset) {
  int fd = descriptorOf(handle);
  if (fd < 0) return kErrBadHandleSeek;
  off_t position;
  switch (mode) {
    case 1: position = ::lseek(fd, off_t(offset), SEEK_SET); break;
    case 2: position = ::lseek(fd, off_t(offset), SEEK_END); break;
    case 3: position = ::lseek(fd, off_t(offset), SEEK_CUR); break;
    default: position = ::lseek(fd, 0, SEEK_CUR); break;
  }
  if (position < 0) {
    if (errno == EBADF) return kErrBadHandleSeek;
    if (errno == EINVAL) return kErrBadPosition;
    return int16_t(-errno);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno == EBADF ? int16_t(kErrBadHandleSeek) : int16_t(-errno);
  return position >= st.st_size ? int16_t(kErrPastEnd) : int16_t(0);
}

int16_t fileSetSize(int16_t handle, int32_t length) {
  int fd = descriptorOf(handle);
  if (fd < 0) return kErrBadHandleSize;
  int r;
  do r = ::ftruncate(fd, off_t(length));
  while (r < 0 && errno == EINTR);
  if (r == 0 && !syncData(fd)) r = -1;
  if (r == 0) return 0;
  switch (errno) {
    case EBADF: return kErrBadHandleSize;
    case EACCES: return kErrAccessDenied;
    case ENOSPC: return kErrDiskFull;
    default: return int16_t(-errno);
  }
}

int32_t fileSize(int16_t handle) {
  int fd = descriptorOf(handle);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size > INT32_MAX) return -1;
  return int32_t(st.st_size);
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
  if (!path || ::unlink(path) != 0) return -1;
  return 0;
}

int16_t fileCreateTemp(const char* nearPath, char* pathOut) {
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
    int fd;
    do fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    int16_t handle = newHandle(fd);
    if (handle < 0) {
      ::unlink(path);
      break;
    }
    copyPath(pathOut, path);
    return handle;
  }
  return setError(kErrCannotOpen), -1;
}

#ifdef QBX_FAULT_HOOKS
void setWriteHook(WriteHook hook) {
  writeHook = hook;
  writeNumber = 0;
}
#endif

}  // namespace qbx
