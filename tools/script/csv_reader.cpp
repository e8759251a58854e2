#include "csv_reader.h"

#include <cstring>

namespace qbtool {

void CsvReader::addByte(char c) {
  if (value_.size() < limit_) {
    value_.push_back(c);
  } else {
    tooLong_ = true;
  }
}

void CsvReader::endValue() {
  ++rec_.valueCount;
  if (tooLong_ && rec_.problem.empty())
    rec_.problem = "value " + std::to_string(rec_.valueCount) + " is longer than " + std::to_string(limit_) +
                   " bytes, more than any field of the table holds";
  tooLong_ = false;
  if (rec_.values.size() < maxValues_) rec_.values.push_back(std::move(value_));
  value_.clear();
}

void CsvReader::problem(const std::string& why) {
  if (rec_.problem.empty()) rec_.problem = why;
}

bool CsvReader::next(const char* bytes, size_t size, size_t& at, bool atEnd, CsvRecord& out) {
  if (first_) {
    if (size - at < 3 && !atEnd) return false;
    if (size - at >= 3 && std::memcmp(bytes + at, "\xEF\xBB\xBF", 3) == 0) at += 3;
    first_ = false;
  }
  bool ended = false;
  while (at < size && !ended) {
    char c = bytes[at];
    // A lone CR ends a line, and so does CR LF: the LF after a CR that
    // already ended the record is passed over.
    if (skipLf_) {
      skipLf_ = false;
      if (c == '\n') {
        ++at;
        prevCr_ = false;
        continue;
      }
    }
    if (state_ == State::RecordStart) {
      rec_ = CsvRecord{};
      rec_.firstLine = line_ + 1;
      state_ = State::ValueStart;
    }
    bool lineEnd = c == '\n' || c == '\r';
    if (c == '\r' || (c == '\n' && !prevCr_)) ++line_;
    prevCr_ = c == '\r';
    lineBegun_ = !lineEnd;
    switch (state_) {
      case State::ValueStart:
        if (c == '"') {
          quoteLine_ = line_ + 1;
          state_ = State::Quoted;
        } else if (c == ',') {
          endValue();
        } else if (lineEnd) {
          endValue();
          ended = true;
        } else {
          addByte(c);
          state_ = State::Unquoted;
        }
        ++at;
        break;
      case State::Unquoted: {
        // The bulk of a value in one step: up to the next comma or line end.
        const char* start = bytes + at;
        const char* stop = start;
        const char* end = bytes + size;
        while (stop < end && *stop != ',' && *stop != '\n' && *stop != '\r') ++stop;
        if (stop > start) {
          size_t n = size_t(stop - start);
          size_t room = value_.size() < limit_ ? limit_ - value_.size() : 0;
          value_.append(start, n < room ? n : room);
          lineBegun_ = true;
          if (n > room) tooLong_ = true;
          at += n;
          break;
        }
        if (c == ',') {
          endValue();
          state_ = State::ValueStart;
        } else {
          endValue();
          ended = true;
        }
        ++at;
        break;
      }
      case State::Quoted: {
        if (c == '"') {
          state_ = State::QuoteInQuoted;
          ++at;
          break;
        }
        // Line ends inside quotes belong to the value.
        addByte(c);
        ++at;
        break;
      }
      case State::QuoteInQuoted:
        if (c == '"') {
          addByte('"');
          state_ = State::Quoted;
        } else if (c == ',') {
          endValue();
          state_ = State::ValueStart;
        } else if (lineEnd) {
          endValue();
          ended = true;
        } else {
          problem("text follows the closing quote of value " + std::to_string(rec_.valueCount + 1) +
                  " (a quote inside a quoted value is doubled)");
          state_ = State::SkipLine;
        }
        ++at;
        break;
      case State::SkipLine:
        if (lineEnd) ended = true;
        ++at;
        break;
      case State::RecordStart:
        break;
    }
    if (ended && c == '\r') skipLf_ = true;
  }
  if (!ended) {
    if (!atEnd || at < size) return false;
    switch (state_) {
      case State::RecordStart:
        return false;
      case State::Quoted:
        problem("the quote that opens value " + std::to_string(rec_.valueCount + 1) + " on line " +
                std::to_string(quoteLine_) + " never closes");
        endValue();
        break;
      case State::SkipLine:
        break;
      default:
        endValue();
        break;
    }
    // The last line may have no line end of its own.
    if (lineBegun_) ++line_;
    lineBegun_ = false;
    rec_.lastLine = line_;
  } else {
    rec_.lastLine = line_;
  }
  state_ = State::RecordStart;
  out = std::move(rec_);
  rec_ = CsvRecord{};
  value_.clear();
  tooLong_ = false;
  return true;
}

}  // namespace qbtool
