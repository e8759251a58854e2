/*
 * Gives scripts buffered file access on POSIX descriptors, with each outcome left in a status code
 * that meaning() puts into words. A FileObject owns one descriptor, a read-ahead buffer and a
 * buffer of pending writes. Reads and writes first pass ready(), which empties the buffer of the
 * other direction, so unread input and pending output never exist together. fill() brings in input
 * and flushWrites() sends output. FileTable owns the objects and hands scripts numbered handles
 * that are looked up again on use.
 */
#include "script_fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qbtool {

namespace fileio {
const char* meaning(int status) {
  switch (status) {
    case kOk: return "OK";
    case kDiskFull: return "the disk is full";
    case kIoError: return "input/output error";
    case kBadName: return "bad file name";
    case kNotOpen: return "no file is open";
    case kEndOfFile: return "end of file";
    case kTooManyFiles: return "too many files are open";
    case kNotFound: return "file not found";
    case kExists: return "the file already exists";
    case kAlreadyOpen: return "a file is already open in this object";
    case kBadArgument: return "bad argument";
    case kDenied: return "permission denied";
    case kWrongMode: return "the file is not open for this (reading or writing)";
    default: return "unknown status";
  }
}

// Tries the exact path first, then scans its folder for a regular file whose name differs only in
// ASCII case. The folder part must match exactly: "Data/REPORT.txt" finds "Data/report.txt" but
// not "data/report.txt". If several names match, the first one readdir yields wins. The result is
// "" when nothing fits.
std::string findCaseBlind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  auto lower = [](std::string t) {
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
  };
  const std::string wanted = lower(leaf);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return "";
  std::string found;
  while (dirent* entry = ::readdir(dir)) {
    if (lower(entry->d_name) != wanted) continue;
    std::string candidate = folder + entry->d_name;
    // A directory of the same name is passed over and the scan goes on.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      found = candidate;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace fileio

namespace {

constexpr size_t kBuffer = 1 << 16;

// Folds errno values into the script's statuses; a used-up quota or an oversized file counts as a
// full disk, and unlisted errors become kIoError. Callers must pass errno before another call can
// change it.
int statusOf(int error) {
  switch (error) {
    case ENOENT: case ENOTDIR: return fileio::kNotFound;
    case EEXIST: return fileio::kExists;
    case EACCES: case EPERM: case EROFS: case EISDIR: return fileio::kDenied;
    case ENOSPC: case EDQUOT: case EFBIG: return fileio::kDiskFull;
    case EMFILE: case ENFILE: return fileio::kTooManyFiles;
    case ENAMETOOLONG: return fileio::kBadName;
    default: return fileio::kIoError;
  }
}

}  // namespace

FileObject::~FileObject() {
  if (fd_ >= 0) close();
}

void FileObject::open(const std::string& path, int mode) {
  if (fd_ >= 0) {
    status = fileio::kAlreadyOpen;
    return;
  }
  // c_str() ends at the first NUL, so a name with one inside would reach a different, shorter
  // path.
  if (path.empty() || path.find('\0') != std::string::npos) {
    status = fileio::kBadName;
    return;
  }
  // Mode 1 reads, mode 2 creates or empties the file for writing, and mode 0 reads and writes a
  // file that must already exist. The -1 marks other modes, since O_RDONLY is itself 0.
  int flags = mode == 1 ? O_RDONLY : mode == 2 ? O_WRONLY | O_CREAT | O_TRUNC : mode == 0 ? O_RDWR : -1;
  if (flags < 0) {
    status = fileio::kBadArgument;
    return;
  }
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    status = statusOf(errno);
    return;
  }
  fd_ = fd;
  mode_ = mode;
  path_ = path;
  in_.clear();
  inPos_ = 0;
  atEnd_ = false;
  out_.clear();
  status = fileio::kOk;
}

void FileObject::create(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    status = fileio::kBadName;
    return;
  }
  // O_EXCL makes an existing file fail with kExists instead of being touched. The descriptor is
  // local, so a file already open in this object stays as it is.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    status = statusOf(errno);
    return;
  }
  ::close(fd);
  status = fileio::kOk;
}

bool FileObject::ready(bool forWriting) {
  if (fd_ < 0) {
    status = fileio::kNotOpen;
    return false;
  }
  // Mode 0 passes both ways; only mode 1 refuses writing and only mode 2 refuses reading.
  if (forWriting ? mode_ == 1 : mode_ == 2) {
    status = fileio::kWrongMode;
    return false;
  }
  if (forWriting) {
    dropReads();
  } else if (!out_.empty() && !flushWrites()) {
    return false;
  }
  return true;
}

// Gives back to the file what was read ahead, so the next write lands
// where the script has read to.
void FileObject::dropReads() {
  size_t unread = in_.size() - inPos_;
  // The descriptor stands after everything read. With 10 bytes buffered and 4 consumed, it moves
  // back 6.
  if (unread) lseek(fd_, -static_cast<off_t>(unread), SEEK_CUR);
  in_.clear();
  inPos_ = 0;
  atEnd_ = false;
}

// write() may take only part of the data, so the loop goes on from done. On failure the bytes
// already written are cut from out_, which leaves just the unwritten tail and keeps a later flush
// from writing them twice.
bool FileObject::flushWrites() {
  size_t done = 0;
  while (done < out_.size()) {
    ssize_t n = ::write(fd_, out_.data() + done, out_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      status = n < 0 ? statusOf(errno) : fileio::kIoError;
      out_.erase(0, done);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  out_.clear();
  return true;
}

// Appends up to kBuffer bytes and returns true only if some arrived. Consumed bytes are erased
// first, so indexes into in_ go stale across a call, while distances from inPos_ stay good. Both
// end of file and a read error set atEnd_; only the error changes status.
bool FileObject::fill() {
  if (atEnd_) return false;
  if (inPos_ > 0) {
    in_.erase(0, inPos_);
    inPos_ = 0;
  }
  size_t old = in_.size();
  in_.resize(old + kBuffer);
  ssize_t n;
  do {
    n = ::read(fd_, &in_[old], kBuffer);
  } while (n < 0 && errno == EINTR);
  in_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n < 0) status = statusOf(errno);
  if (n <= 0) atEnd_ = true;
  return n > 0;
}

ScriptValue FileObject::readLine() {
  if (!ready(false)) return {};
  status = fileio::kOk;
  // Offsets from inPos_, which fill moves to the front.
  size_t searched = 0;
  for (;;) {
    // Bytes already searched are not scanned again after a refill.
    const size_t from = inPos_ + searched;
    size_t end = from < in_.size() ? in_.find_first_of("\r\n", from) : std::string::npos;
    if (end != std::string::npos) {
      size_t length = end - inPos_;
      size_t skip = 1;
      if (in_[end] == '\r') {
        // A CR ends the line; an LF right after it belongs to the same end,
        // also when the next read brings it.
        if (end + 1 >= in_.size()) fill();
        // Recomputed because fill may have moved the line to the front.
        size_t at = inPos_ + length;
        if (at + 1 < in_.size() && in_[at + 1] == '\n') skip = 2;
      }
      ScriptValue line = ScriptValue::ofString(in_.substr(inPos_, length));
      inPos_ += length + skip;
      status = fileio::kOk;
      return line;
    }
    searched = in_.size() - inPos_;
    if (!fill()) break;
  }
  // After a read error the partial line is not returned; it stays in the buffer.
  if (status != fileio::kOk && status != fileio::kEndOfFile) return {};
  if (inPos_ >= in_.size()) {
    status = fileio::kEndOfFile;
    return {};
  }
  // The last line has no line end.
  ScriptValue line = ScriptValue::ofString(in_.substr(inPos_));
  inPos_ = in_.size();
  status = fileio::kOk;
  return line;
}

ScriptValue FileObject::readChar() {
  if (!ready(false)) return {};
  status = fileio::kOk;
  if (inPos_ >= in_.size() && !fill()) {
    // A read error set by fill is kept, so end of file is reported only when nothing went wrong.
    if (status == fileio::kOk) status = fileio::kEndOfFile;
    return {};
  }
  return ScriptValue::ofString(std::string(1, in_[inPos_++]));
}

bool FileObject::readCsvRecord(size_t limit, size_t most, CsvRecord& record) {
  if (!ready(false)) return false;
  status = fileio::kOk;
  // Records handed back come before anything from the buffer.
  if (!unread_.empty()) {
    record = std::move(unread_.front());
    unread_.pop_front();
    return true;
  }
  if (!csv_) csv_ = std::make_unique<CsvReader>(limit, most);
  csv_->setLimits(limit, most);
  for (;;) {
    if (csv_->next(in_.data(), in_.size(), inPos_, atEnd_, record)) return true;
    // Checked after the parser has run, so when fill first meets the end, the parser gets one more
    // call with atEnd_ set before end of file is reported.
    if (atEnd_) break;
    fill();
    if (status != fileio::kOk) return false;
  }
  status = fileio::kEndOfFile;
  return false;
}

// Puts the records at the front in their given order, so the first is read next. They are moved
// out of the caller's range.
void FileObject::unreadCsvRecords(std::vector<CsvRecord>::iterator first, std::vector<CsvRecord>::iterator last) {
  unread_.insert(unread_.begin(), std::make_move_iterator(first), std::make_move_iterator(last));
}

ScriptValue FileObject::readFile() {
  if (!ready(false)) return {};
  status = fileio::kOk;
  // Gathers the whole rest of the file in memory, starting at the current read position.
  while (fill()) {
  }
  if (status != fileio::kOk) return {};
  if (inPos_ >= in_.size()) {
    status = fileio::kEndOfFile;
    return {};
  }
  ScriptValue all = ScriptValue::ofString(in_.substr(inPos_));
  in_.clear();
  inPos_ = 0;
  return all;
}

void FileObject::write(const std::string& text) {
  if (!ready(true)) return;
  out_ += text;
  status = fileio::kOk;
  // Small writes collect until 65536 bytes are pending. An error from the disk can therefore
  // surface on a later write, a read, or close().
  if (out_.size() >= kBuffer) flushWrites();
}

void FileObject::close() {
  if (fd_ < 0) {
    status = fileio::kNotOpen;
    return;
  }
  status = fileio::kOk;
  flushWrites();
  // A flush error is kept over one from closing. The descriptor is given up in either case.
  if (::close(fd_) != 0 && status == fileio::kOk) status = statusOf(errno);
  fd_ = -1;
  in_.clear();
  inPos_ = 0;
  out_.clear();
  unread_.clear();
}

void FileObject::remove() {
  if (fd_ < 0) {
    status = fileio::kNotOpen;
    return;
  }
  std::string path = path_;
  out_.clear();  // a file about to go needs none of its pending writes
  close();
  if (::unlink(path.c_str()) != 0) status = statusOf(errno);
}

int64_t FileObject::length() {
  if (fd_ < 0) {
    status = fileio::kNotOpen;
    return 0;
  }
  // fstat knows nothing of pending writes, so they must reach the file first.
  if (!out_.empty() && !flushWrites()) return 0;
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    status = statusOf(errno);
    return 0;
  }
  status = fileio::kOk;
  return st.st_size;
}

int64_t FileObject::position() {
  if (fd_ < 0) {
    status = fileio::kNotOpen;
    return 0;
  }
  off_t at = lseek(fd_, 0, SEEK_CUR);
  if (at < 0) {
    status = statusOf(errno);
    return 0;
  }
  status = fileio::kOk;
  // The script's position, not the descriptor's: 65536 bytes read with 65500 unread gives 36, and
  // a descriptor at 100 with 20 bytes pending gives 120.
  return static_cast<int64_t>(at) - static_cast<int64_t>(in_.size() - inPos_) + static_cast<int64_t>(out_.size());
}

void FileObject::setPosition(int64_t to) {
  if (fd_ < 0) {
    status = fileio::kNotOpen;
    return;
  }
  if (to < 0) {
    status = fileio::kBadArgument;
    return;
  }
  // Pending writes belong at the old position, so they go out before the seek; if that fails, the
  // position is not moved.
  if (!out_.empty() && !flushWrites()) return;
  in_.clear();
  inPos_ = 0;
  atEnd_ = false;
  status = lseek(fd_, static_cast<off_t>(to), SEEK_SET) < 0 ? statusOf(errno) : fileio::kOk;
}

ScriptValue FileTable::make() {
  ScriptValue v;
  v.kind = ScriptValue::Kind::Object;
  v.text = "FileIO";
  // Numbers only count up, so a handle to a forgotten object does not come to mean a newer one.
  v.integer = next_++;
  files_[v.integer] = std::make_unique<FileObject>();
  return v;
}

FileObject* FileTable::find(const ScriptValue& object) {
  if (object.kind != ScriptValue::Kind::Object || object.text != "FileIO") return nullptr;
  auto it = files_.find(object.integer);
  return it == files_.end() ? nullptr : it->second.get();
}

void FileTable::forget(const ScriptValue& object) {
  if (FileObject* f = find(object)) {
    if (f->isOpen()) f->close();
    // Destroys the object, so pointers obtained from find() for it are no longer valid.
    files_.erase(object.integer);
  }
}

// Closes what is still open and returns one "path: reason" text per file whose close failed, such
// as when its last writes did not fit. The objects stay in the table.
std::vector<std::string> FileTable::closeAll() {
  std::vector<std::string> failed;
  for (auto& [n, f] : files_) {
    if (!f->isOpen()) continue;
    std::string path = f->path();
    f->close();
    if (f->status != fileio::kOk) failed.push_back(path + ": " + fileio::meaning(f->status));
  }
  return failed;
}

}  // namespace qbtool
