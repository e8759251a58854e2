// Reading CSV records (RFC 4180, with LF, CR LF or CR line ends) from a
// buffer that the caller refills: one pass over the bytes, whatever the
// quotes, and no value held longer than the caller's limit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qbtool {

struct CsvRecord {
  std::vector<std::string> values;  // at most the caller's count of them
  size_t valueCount = 0;            // all the values of the record
  int64_t firstLine = 0;            // the physical lines it took, from 1
  int64_t lastLine = 0;
  std::string problem;              // why it cannot be used; "" when it can
};

class CsvReader {
 public:
  // limit: the longest value kept, in bytes (a longer one is a problem of
  // its record, and its bytes are passed over); maxValues: how many values
  // of a record are kept (the rest are only counted).
  CsvReader(size_t limit, size_t maxValues) : limit_(limit), maxValues_(maxValues) {}

  // Limits for the records to come (a record begun keeps its own).
  void setLimits(size_t limit, size_t maxValues) {
    if (state_ == State::RecordStart) limit_ = limit, maxValues_ = maxValues;
  }
  // Reads on from bytes[at]: true when a record ended (at then points past
  // it); false when the bytes ran out first, with what was read kept for the
  // next call (the caller drops bytes before `at` and adds more).
  // atEnd: no more bytes will come, so the record ends here.
  bool next(const char* bytes, size_t size, size_t& at, bool atEnd, CsvRecord& out);
  // True when nothing of a record has been read since the last one ended.
  bool between() const { return state_ == State::RecordStart; }
  int64_t lines() const { return line_; }

 private:
  enum class State { RecordStart, ValueStart, Unquoted, Quoted, QuoteInQuoted, SkipLine };
  void addByte(char c);
  void endValue();
  void endLine();
  void problem(const std::string& why);

  size_t limit_, maxValues_;
  State state_ = State::RecordStart;
  bool skipLf_ = false;                  // the record ended at a CR: an LF next is its line end
  bool lineBegun_ = false;               // bytes of a line were read after its last line end
  bool prevCr_ = false;                  // the last byte was a CR (CR LF is one line end)
  int64_t line_ = 0;                     // lines ended so far
  int64_t quoteLine_ = 0;                // where the open quote was
  bool first_ = true;                    // before the first byte of the file
  bool tooLong_ = false;
  std::string value_;
  CsvRecord rec_;
};

}  // namespace qbtool
