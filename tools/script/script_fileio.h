// The FileIO objects scripts make with new(xtra "FileIO"): one file each,
// read and written through a buffer. Every operation leaves a status in its
// object: 0 when it went well, else one of the negative codes below.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "csv_reader.h"
#include "script_host.h"

namespace qbtool {

namespace fileio {
constexpr int kOk = 0;
constexpr int kDiskFull = -34;
constexpr int kIoError = -36;
constexpr int kBadName = -37;
constexpr int kNotOpen = -38;
constexpr int kEndOfFile = -39;
constexpr int kTooManyFiles = -42;
constexpr int kNotFound = -43;
constexpr int kExists = -48;
constexpr int kAlreadyOpen = -49;
constexpr int kBadArgument = -50;
constexpr int kDenied = -54;
constexpr int kWrongMode = -61;
// The meaning of a status, as error(OBJ, CODE) gives it.
const char* meaning(int status);
// The path of the file `path` names, its last part matched ASCII case-blind
// among the names of its folder (the name itself first); "" when there is
// no such file.
std::string findCaseBlind(const std::string& path);
}  // namespace fileio

class FileObject {
 public:
  FileObject() = default;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;
  ~FileObject();

  int status = 0;

  void open(const std::string& path, int mode);  // 1 read, 2 write (created or emptied), 0 both
  void create(const std::string& path);          // a new empty file; -48 when one exists
  ScriptValue readLine();                        // without its line end (CR, LF or CR LF); void at the end
  ScriptValue readChar();                        // the next byte as a text; void at the end
  ScriptValue readFile();                        // the rest; void at the end
  // The next CSV record (values of at most `limit` bytes, at most `most`
  // of them kept); false at the end of the file or on a read error.
  bool readCsvRecord(size_t limit, size_t most, CsvRecord& record);
  // Gives back records read ahead and not used (a run of import that
  // stopped part way): the next CSV reads take them first, in order.
  void unreadCsvRecords(std::vector<CsvRecord>::iterator first, std::vector<CsvRecord>::iterator last);
  void write(const std::string& text);
  void close();
  void remove();  // closes the open file and deletes it
  int64_t length();
  int64_t position();
  void setPosition(int64_t to);
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  bool flushWrites();
  void dropReads();
  bool fill();
  bool ready(bool forWriting);

  int fd_ = -1;
  int mode_ = 0;
  std::string path_;
  std::string in_;   // read but not yet given out, from inPos_
  size_t inPos_ = 0;
  bool atEnd_ = false;
  std::string out_;  // written but not yet in the file
  std::unique_ptr<CsvReader> csv_;  // where CSV reading is, once it began
  std::deque<CsvRecord> unread_;    // given back, read before the file
};

class FileTable {
 public:
  ScriptValue make();
  FileObject* find(const ScriptValue& object);  // nullptr for anything else
  void forget(const ScriptValue& object);
  // Closes every file still open; the paths whose last writes failed.
  std::vector<std::string> closeAll();

 private:
  std::map<int32_t, std::unique_ptr<FileObject>> files_;
  int32_t next_ = 1;
};

}  // namespace qbtool
