/*
 * Swaps the table of file calls for trampolines, so that a test can make a chosen call fail and
 * can record the changes made to a folder. A call goes from a trampoline to the active object,
 * which counts it, looks for a planned failure and otherwise calls through to the replaced table.
 * After record(), successful changes are kept as a list of events on numbered files, next to the
 * bytes those files held at the start. unsynced() finds the events a power cut could still lose,
 * stateAt() replays the list without the lost ones, and forEachPowerCut() tries many choices of
 * what survived. The table, the active object and the replaced calls are global, so one object may
 * exist at a time.
 */
#include "fault_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "harness.h"
#include "table/file_io.h"

namespace qbt {

struct FaultFiles::SavedCalls {
  qbx::FileCalls calls;
};

namespace {

// The table holds plain function pointers, which carry no object, so the trampolines find theirs
// here. Null while no wrapper is in.
FaultFiles* active = nullptr;
qbx::FileCalls inner;  // what the wrapper calls through: the calls it replaced

int tOpen(const char* path, int flags, int permissions) { return active->open(path, flags, permissions); }
int64_t tReadAt(int fd, void* buffer, int64_t count, int64_t offset) {
  return active->readAt(fd, buffer, count, offset);
}
int64_t tWriteAt(int fd, const void* buffer, int64_t count, int64_t offset) {
  return active->writeAt(fd, buffer, count, offset);
}
int tSync(int fd) { return active->sync(fd); }
int tSize(int fd, int64_t* length) { return active->size(fd, length); }
int tSetSize(int fd, int64_t length) { return active->setSize(fd, length); }
int tRename(const char* from, const char* to) { return active->rename(from, to); }
int tRemove(const char* path) { return active->remove(path); }
int tClose(int fd) { return active->close(fd); }
int tSyncFolder(const char* folder) { return active->syncFolder(folder); }
// Calls that change no bytes pass straight through.
int tStatus(const char* path, int fd, qbx::FileStatus* out) { return inner.status(path, fd, out); }
int tLock(int fd, bool hold) { return inner.lock(fd, hold); }
int tResolve(const char* path, char* out, int outBytes) { return inner.resolve(path, out, outBytes); }
int tSetMode(int fd, uint32_t mode) { return inner.setMode(fd, mode); }
int tListFolder(const char* folder, std::vector<std::string>* names) { return inner.listFolder(folder, names); }
// No file is mapped while the wrapper is in: every read is a call it counts
// and can fail. A map made before stays and is released as usual.
void* tMap(int, int64_t) { return errno = ENODEV, nullptr; }
int tUnmap(void* at, int64_t length) { return inner.unmap(at, length); }
int tAdvise(void* at, int64_t length, int advice) { return inner.advise(at, length, advice); }

// Filled by position: the order must be that of the fields of qbx::FileCalls.
constexpr qbx::FileCalls kTrampolines = {tOpen,  tReadAt,  tWriteAt, tSync,  tSize,   tSetSize, tRename,
                                         tRemove, tClose, tSyncFolder, tStatus, tLock, tResolve, tSetMode,
                                         tListFolder, tMap, tUnmap, tAdvise};

// Replays one content event on a file's bytes. A kSetSize event carries the new length in its
// offset. upTo is a position in the file, not a count: a write of 100 bytes at 500 with upTo 512
// puts down only 12.
void apply(std::vector<uint8_t>& file, const FileEvent& e, int64_t upTo = INT64_MAX) {
  if (e.kind == FileEvent::kSetSize) {
    file.resize(size_t(e.offset));
    return;
  }
  int64_t n = std::min<int64_t>(int64_t(e.bytes.size()), upTo - e.offset);
  if (n <= 0) return;
  // A write past the end leaves a gap, which resize fills with zeros, as a file would read.
  if (file.size() < size_t(e.offset + n)) file.resize(size_t(e.offset + n));
  std::copy(e.bytes.begin(), e.bytes.begin() + n, file.begin() + e.offset);
}

// These changes become durable by a flush of the folder; content changes need a flush of their own
// file.
bool isFolderChange(FileEvent::Kind k) {
  return k == FileEvent::kCreate || k == FileEvent::kRename || k == FileEvent::kRemove;
}
bool isContentChange(FileEvent::Kind k) { return k == FileEvent::kWrite || k == FileEvent::kSetSize; }

}  // namespace

Files takeFiles(const std::string& folder) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = readFile(entry.path().string());
  return files;
}

// Makes the regular files of the folder exactly those given: others are removed, the given ones
// written anew. Subfolders are left alone, as takeFiles() does not take them either.
void putFiles(const std::string& folder, const Files& files) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && !files.count(entry.path().filename().string()))
      std::filesystem::remove(entry.path());
  for (const auto& [name, bytes] : files) writeFile(folder + "/" + name, bytes);
}

// The object and the inner calls are set before the table is swapped, because a trampoline uses
// both as soon as it is reached.
FaultFiles::FaultFiles() : saved_(new SavedCalls{qbx::fileCalls()}) {
  if (active) throw std::logic_error("one FaultFiles at a time");
  active = this;
  inner = saved_->calls;
  qbx::fileCalls() = kTrampolines;
}

// The table goes back first, so that no call reaches a trampoline once there is no active object.
FaultFiles::~FaultFiles() {
  qbx::fileCalls() = saved_->calls;
  active = nullptr;
  delete saved_;
}

// k counts on from the calls made so far: with 3 counted, k = 1 fails the 4th. The cut of -1 marks
// a call that fails whole, without reaching the system.
void FaultFiles::fail(Call call, int64_t k, int error, int64_t result) {
  failures_.push_back({call, count(call) + k, error, result, -1});
}

// The write puts down at most the given bytes and then reports a full disk, even when the limit is
// not below the write's own length.
void FaultFiles::cutWrite(int64_t k, int64_t bytes) {
  failures_.push_back({Call::kWrite, count(Call::kWrite) + k, ENOSPC, -1, bytes});
}

// Planned failures hold absolute call numbers, so they are dropped together with the counts. The
// recording goes on untouched.
void FaultFiles::reset() {
  std::fill(std::begin(counts_), std::end(counts_), 0);
  failures_.clear();
}

// The call is counted first, then the hook runs, then the failures are searched, so a failure the
// hook adds for this very call still takes effect. The pointer goes into failures_ and holds only
// until that list changes. As the count moves on, a planned failure strikes once.
const FaultFiles::Failure* FaultFiles::enter(Call call) {
  int64_t n = ++counts_[int(call)];
  if (before) before(call, n);
  for (const Failure& f : failures_)
    if (f.call == call && f.at == n) return &f;
  return nullptr;
}

// The name of a file directly in the recorded folder, or empty for other paths. With the folder
// /tmp/a, /tmp/a/T.DBF gives T.DBF, while /tmp/ab/T.DBF and /tmp/a/x/T.DBF give nothing: the
// character after the prefix must be a slash, and no further slash may follow.
std::string FaultFiles::nameOf(const std::string& path) const {
  if (folder_.empty() || path.size() <= folder_.size() + 1 || path.compare(0, folder_.size(), folder_) != 0 ||
      path[folder_.size()] != '/')
    return {};
  std::string name = path.substr(folder_.size() + 1);
  return name.find('/') == std::string::npos ? name : std::string();
}

int FaultFiles::fileOf(int fd) {
  auto it = open_.find(fd);
  if (it != open_.end()) return it->second;
  // Opened before the wrapper came: the system knows its path.
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink adds no terminator; the byte held back leaves room for it.
  ssize_t n = ::readlink(link, path, sizeof path - 1);
  // Without a path the file number is -1, and stateAt() passes over events that carry it.
  if (n <= 0) return -1;
  path[n] = '\0';
  openPaths_[fd] = path;
  return open_[fd] = fileAt(path);
}

// The number stands for the file, not for its path: a rename moves it to the new path, so events
// before and after still meet in the same bytes.
int FaultFiles::fileAt(const std::string& path) {
  auto it = paths_.find(path);
  if (it != paths_.end()) return it->second;
  // A file from outside the recorded folder: what it holds now is its start.
  int file = nextFile_++;
  paths_[path] = file;
  if (recording_) start_[file] = readFile(path);
  return file;
}

// Starts afresh: earlier events are dropped, and what the folder holds now counts as durable. File
// numbers go on from the last one, so none is used twice.
void FaultFiles::record(const std::string& folder) {
  recording_ = true;
  folder_ = folder;
  events_.clear();
  start_.clear();
  startPaths_.clear();
  paths_.clear();
  for (auto& [name, bytes] : takeFiles(folder)) {
    int file = nextFile_++;
    start_[file] = std::move(bytes);
    startPaths_[name] = file;
    paths_[folder + "/" + name] = file;
  }
  // Descriptors already open name the files now at their paths.
  for (auto& [fd, file] : open_) file = fileAt(openPaths_[fd]);
}

int FaultFiles::open(const char* path, int flags, int permissions) {
  if (const Failure* f = enter(Call::kOpen)) return errno = f->error, int(f->result);
  int fd = inner.open(path, flags, permissions);
  if (fd < 0) return fd;
  // Looking up the file below may read it and change errno; the caller must see what the open
  // itself left.
  int saved = errno;
  // Success with both flags proves that the file is new, so it gets a number of its own and a
  // create event.
  if ((flags & O_CREAT) && (flags & O_EXCL)) {
    int file = nextFile_++;
    paths_[path] = file;
    open_[fd] = file;
    openPaths_[fd] = path;
    if (recording_) events_.push_back({FileEvent::kCreate, file, path, {}, 0, {}});
  } else {
    open_[fd] = fileAt(path);
    openPaths_[fd] = path;
  }
  errno = saved;
  return fd;
}

int64_t FaultFiles::readAt(int fd, void* buffer, int64_t count, int64_t offset) {
  if (const Failure* f = enter(Call::kRead)) return errno = f->error, f->result;
  return inner.readAt(fd, buffer, count, offset);
}

// A plain failure writes nothing. A cut one writes its first bytes, records them and still returns
// -1: cut at 10, a write of 100 leaves 10 bytes in the file and in the event.
int64_t FaultFiles::writeAt(int fd, const void* buffer, int64_t count, int64_t offset) {
  const Failure* f = enter(Call::kWrite);
  if (f && f->cut < 0) return errno = f->error, f->result;
  int64_t want = f ? std::min(count, f->cut) : count;
  int64_t n = want > 0 ? inner.writeAt(fd, buffer, want, offset) : 0;
  // Records the n bytes that arrived, not the count asked for, so a short write replays as it
  // happened.
  if (n > 0 && recording_) {
    auto* p = static_cast<const uint8_t*>(buffer);
    events_.push_back({FileEvent::kWrite, fileOf(fd), {}, {}, offset, {p, p + n}});
  }
  if (f) return errno = ENOSPC, -1;
  return n;
}

int FaultFiles::sync(int fd) {
  // A failed flush leaves no event, so the writes before it still count as ones a power cut can
  // lose.
  if (const Failure* f = enter(Call::kSync)) return errno = f->error, int(f->result);
  int r = inner.sync(fd);
  if (r == 0 && recording_) events_.push_back({FileEvent::kSync, fileOf(fd), {}, {}, 0, {}});
  return r;
}

int FaultFiles::size(int fd, int64_t* length) {
  if (const Failure* f = enter(Call::kSize)) return errno = f->error, int(f->result);
  return inner.size(fd, length);
}

int FaultFiles::setSize(int fd, int64_t length) {
  if (const Failure* f = enter(Call::kSetSize)) return errno = f->error, int(f->result);
  int r = inner.setSize(fd, length);
  if (r == 0 && recording_)
    events_.push_back({FileEvent::kSetSize, fileOf(fd), {}, {}, length, {}});
  return r;
}

int FaultFiles::rename(const char* from, const char* to) {
  if (const Failure* f = enter(Call::kRename)) return errno = f->error, int(f->result);
  int r = inner.rename(from, to);
  if (r == 0) {
    int file = fileAt(from);
    paths_.erase(from);
    // A file that stood at the target loses its path here, but descriptors open on it keep its
    // number in open_.
    paths_[to] = file;
    if (recording_) events_.push_back({FileEvent::kRename, file, from, to, 0, {}});
  }
  return r;
}

int FaultFiles::remove(const char* path) {
  if (const Failure* f = enter(Call::kRemove)) return errno = f->error, int(f->result);
  int r = inner.remove(path);
  if (r == 0) {
    auto it = paths_.find(path);
    int file = it == paths_.end() ? -1 : it->second;
    if (it != paths_.end()) paths_.erase(it);
    if (recording_) events_.push_back({FileEvent::kRemove, file, path, {}, 0, {}});
  }
  return r;
}

int FaultFiles::close(int fd) {
  // A planned failure returns before anything is forgotten: the descriptor stays open and known.
  if (const Failure* f = enter(Call::kClose)) return errno = f->error, int(f->result);
  // Forgotten before the real close, since the system may give the same descriptor to the next
  // file opened.
  open_.erase(fd);
  openPaths_.erase(fd);
  return inner.close(fd);
}

int FaultFiles::syncFolder(const char* folder) {
  if (const Failure* f = enter(Call::kSyncFolder)) return errno = f->error, int(f->result);
  int r = inner.syncFolder(folder);
  if (r == 0 && recording_) events_.push_back({FileEvent::kSyncFolder, -1, folder, {}, 0, {}});
  return r;
}

// Gives, in rising order, the indexes of changes before upTo that no flush before upTo covers. For
// write, sync, write on one file, upTo 3 gives only 2, and upTo 1 gives 0, as the flush then comes
// after the cut.
std::vector<size_t> FaultFiles::unsynced(size_t upTo) const {
  upTo = std::min(upTo, events_.size());
  // Walking back: a change is durable when a flush of its file (or of the
  // folder) follows it before the cut.
  std::set<int> synced;
  bool folderSynced = false;
  std::vector<size_t> out;
  for (size_t i = upTo; i-- > 0;) {
    const FileEvent& e = events_[i];
    if (e.kind == FileEvent::kSync) synced.insert(e.file);
    else if (e.kind == FileEvent::kSyncFolder) folderSynced = true;
    else if (isFolderChange(e.kind) ? !folderSynced : !synced.count(e.file)) out.push_back(i);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Builds the folder as a power cut after upTo events would leave it: durable changes and those in
// kept are replayed, other changes are lost. Of the event torn, only the bytes before position
// tornAt are applied.
Files FaultFiles::stateAt(size_t upTo, const std::set<size_t>& kept, size_t torn, int64_t tornAt) const {
  upTo = std::min(upTo, events_.size());
  std::vector<size_t> open = unsynced(upTo);
  std::set<size_t> lost(open.begin(), open.end());
  for (size_t k : kept) lost.erase(k);
  // Names and bytes are replayed apart, joined by file number. Writes to a file whose create was
  // lost change bytes that no name leads to, so the file does not appear in the result.
  std::map<std::string, int> names = startPaths_;
  std::map<int, std::vector<uint8_t>> bytes = start_;
  for (size_t i = 0; i < upTo; ++i) {
    const FileEvent& e = events_[i];
    if (lost.count(i) || e.file < 0) continue;
    if (isContentChange(e.kind)) {
      apply(bytes[e.file], e, i == torn ? tornAt : INT64_MAX);
    } else if (e.kind == FileEvent::kCreate) {
      names[nameOf(e.path)] = e.file;
      bytes[e.file].clear();
    } else if (e.kind == FileEvent::kRename) {
      names.erase(nameOf(e.path));
      names[nameOf(e.to)] = e.file;
    } else if (e.kind == FileEvent::kRemove) {
      names.erase(nameOf(e.path));
    }
  }
  names.erase(std::string());  // paths outside the folder
  Files files;
  for (auto& [name, file] : names) files[name] = bytes[file];
  return files;
}

// Visits states a cut after upTo events could leave. The limit governs the whole-event choices;
// the torn writes at the end come on top of it.
void FaultFiles::forEachPowerCut(size_t upTo, size_t limit,
                                 const std::function<void(const Files&, const std::string& what)>& visit) const {
  std::vector<size_t> open = unsynced(upTo);
  std::vector<size_t> content, folder;
  for (size_t i : open) (isFolderChange(events_[i].kind) ? folder : content).push_back(i);

  // A folder change reaches the disk only after those before it.
  auto closed = [&](std::set<size_t> kept) {
    // With folder changes 2, 5 and 9, picking 5 alone keeps 2 and 5.
    for (size_t k = folder.size(); k-- > 0;)
      if (kept.count(folder[k]))
        for (size_t j = 0; j < k; ++j) kept.insert(folder[j]);
    return kept;
  };
  // Different picks can close to the same set; each set is visited once here.
  std::set<std::set<size_t>> seen;
  auto show = [&](const std::set<size_t>& kept, const std::string& how) {
    std::string what = how + " (events " + std::to_string(upTo) + ", kept";
    for (size_t k : kept) what += " " + std::to_string(k);
    return what + ")";
  };
  auto visitKept = [&](const std::set<size_t>& picked, const std::string& how) {
    std::set<size_t> kept = closed(picked);
    if (!seen.insert(kept).second) return;
    visit(stateAt(upTo, kept), show(kept, how));
  };

  // Only a first part of the folder changes can survive, which gives size + 1 choices, while
  // content changes survive in any mix: 3 content and 2 folder changes make 8 * 3 = 24. Counted in
  // doubles because the power could pass the integer range; the shift below runs only when the
  // count is within the limit.
  double combinations = std::pow(2.0, double(content.size())) * double(folder.size() + 1);
  if (combinations <= double(limit)) {
    for (uint64_t mask = 0; mask < (uint64_t(1) << content.size()); ++mask)
      for (size_t f = 0; f <= folder.size(); ++f) {
        std::set<size_t> kept(folder.begin(), folder.begin() + long(f));
        for (size_t j = 0; j < content.size(); ++j)
          if (mask >> j & 1) kept.insert(content[j]);
        visitKept(kept, "subset");
      }
  } else {
    // The telling cases come first and are visited even if they alone pass the limit.
    visitKept({}, "none");
    visitKept({open.begin(), open.end()}, "all");
    for (size_t n = 1; n < open.size(); ++n) visitKept({open.begin(), open.begin() + long(n)}, "prefix");
    for (size_t i : open) {
      std::set<size_t> without(open.begin(), open.end());
      without.erase(i);
      visitKept(without, "all but one");
      visitKept({i}, "one alone");
    }
    // Seeded by the cut, so a failing state comes up again on the next run.
    std::mt19937 random{uint32_t(upTo)};
    while (seen.size() < limit) {
      std::set<size_t> kept;
      for (size_t i : open)
        if (random() & 1) kept.insert(i);
      size_t before = seen.size();
      visitKept(kept, "random");
      // With few open events the first repeat ends the search; with 20 or more a repeat is simply
      // followed by another pick.
      if (seen.size() == before && open.size() < 20) break;  // few left to find
    }
  }

  // Torn writes: the writes before one reached the disk, and of that one
  // only the sectors before a 512-byte boundary.
  for (size_t w = 0; w < open.size(); ++w) {
    const FileEvent& e = events_[open[w]];
    if (e.kind != FileEvent::kWrite) continue;
    int64_t end = e.offset + int64_t(e.bytes.size());
    // Starts at the first boundary after the write's offset. A write of 600 bytes at 1000 ends at
    // 1600 and is torn at 1024 and 1536, leaving 24 or 536 of its bytes; one that crosses no
    // boundary is not torn.
    for (int64_t at = (e.offset / 512 + 1) * 512; at < end; at += 512) {
      // The torn write itself must be in kept, or stateAt() would drop it whole.
      std::set<size_t> kept = closed({open.begin(), open.begin() + long(w) + 1});
      visit(stateAt(upTo, kept, open[w], at), show(kept, "torn at " + std::to_string(at) + " of"));
    }
  }
}

}  // namespace qbt
