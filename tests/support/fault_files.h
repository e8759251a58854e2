// A wrapper around the file layer's system calls, installed while a test
// runs: it counts every call, fails a chosen one, cuts a write short, and
// records every change and flush per file, so that a test can lay out the
// files as a power failure could leave them.
#pragma once
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qbt {

enum class Call { kOpen, kRead, kWrite, kSync, kSize, kSetSize, kRename, kRemove, kClose, kSyncFolder };
constexpr int kCallKinds = 10;

// One change or flush that reached the system, in the order made.
struct FileEvent {
  enum Kind { kCreate, kWrite, kSetSize, kSync, kRename, kRemove, kSyncFolder } kind;
  int file = -1;               // the file (kept across renames); -1 for a folder flush
  std::string path;            // its path then; a rename's old path
  std::string to;              // a rename's new path
  int64_t offset = 0;          // a write's position; a set size's new length
  std::vector<uint8_t> bytes;  // what a write put in the file
};

// Files of one folder: name in the folder -> bytes.
using Files = std::map<std::string, std::vector<uint8_t>>;
Files takeFiles(const std::string& folder);
// Makes the folder hold exactly `files`.
void putFiles(const std::string& folder, const Files& files);

class FaultFiles {
 public:
  FaultFiles();  // wraps the calls until destroyed; one at a time
  ~FaultFiles();
  FaultFiles(const FaultFiles&) = delete;
  FaultFiles& operator=(const FaultFiles&) = delete;

  // The k-th call of `call` from now on (1: the next) does nothing and
  // returns `result` (-1 with errno `error`; 0 for a read is an early end).
  void fail(Call call, int64_t k, int error = EIO, int64_t result = -1);
  // The k-th write from now on puts only its first `bytes` bytes in the
  // file and then fails with ENOSPC.
  void cutWrite(int64_t k, int64_t bytes);
  // Runs before every call with its kind and its number of that kind from
  // 1; it may end the process.
  std::function<void(Call, int64_t)> before;
  int64_t count(Call call) const { return counts_[int(call)]; }
  // Counts start again from 0, and pending failures are dropped.
  void reset();

  // From now on every change and flush is recorded; the files of `folder`
  // as they are now count as durable.
  void record(const std::string& folder);
  void stopRecording() { recording_ = false; }  // what was recorded stays
  const std::vector<FileEvent>& events() const { return events_; }

  // A power failure after the first `upTo` events: the changes made since
  // the last flush of their file (or, for a create, rename or remove, of
  // the folder) that may or may not have reached the disk, by event index.
  std::vector<size_t> unsynced(size_t upTo) const;
  // The folder after such a power failure when, of those changes, exactly
  // `kept` reached the disk, and change `torn` (when one of `kept`) only up
  // to `tornAt` bytes of the file's offset.
  Files stateAt(size_t upTo, const std::set<size_t>& kept, size_t torn = SIZE_MAX, int64_t tornAt = 0) const;
  // Visits the states a power failure after `upTo` events can leave: every
  // combination of the unsynced changes when there are at most `limit`
  // (folder changes reach the disk in order), else a spread of them (none,
  // all, each prefix, each one left out, each alone, seeded random picks);
  // plus each write larger than 512 bytes torn at each 512-byte boundary
  // after the writes before it. `what` names the state.
  void forEachPowerCut(size_t upTo, size_t limit,
                       const std::function<void(const Files&, const std::string& what)>& visit) const;

  // Called by the trampolines.
  int open(const char* path, int flags, int permissions);
  int64_t readAt(int fd, void* buffer, int64_t count, int64_t offset);
  int64_t writeAt(int fd, const void* buffer, int64_t count, int64_t offset);
  int sync(int fd);
  int size(int fd, int64_t* length);
  int setSize(int fd, int64_t length);
  int rename(const char* from, const char* to);
  int remove(const char* path);
  int close(int fd);
  int syncFolder(const char* folder);

 private:
  struct Failure {
    Call call;
    int64_t at;
    int error;
    int64_t result;
    int64_t cut;  // a write: bytes put before failing; -1 none
  };
  // Counts the call and runs `before`; the failure planned for it, if any.
  const Failure* enter(Call call);
  int fileAt(const std::string& path);  // the file now at `path`, taken in when new
  int fileOf(int fd);  // the file the descriptor is open on; -1 when unknown
  std::string nameOf(const std::string& path) const;

  int64_t counts_[kCallKinds] = {};
  std::vector<Failure> failures_;
  bool recording_ = false;
  std::string folder_;
  std::vector<FileEvent> events_;
  std::map<int, std::vector<uint8_t>> start_;  // file -> bytes when recording began
  std::map<std::string, int> startPaths_;      // name -> file when recording began
  std::map<std::string, int> paths_;           // path -> file now
  std::map<int, int> open_;                    // descriptor -> file
  std::map<int, std::string> openPaths_;       // descriptor -> path opened
  int nextFile_ = 0;
  struct SavedCalls;
  SavedCalls* saved_;
};

}  // namespace qbt
