#include "record_line.h"

#include <array>
#include <cstring>

namespace qbtool {

namespace {

// The longest piece one memo read gives (commands 24 and 49).
constexpr size_t kMemoPiece = 32767;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isBlank(const std::string& v) { return v.find_first_not_of(' ') == std::string::npos; }


}  // namespace

void appendCsvValue(std::string& out, const std::string& v) {
  // The bytes that make a value quoted, as a table for one look each.
  static const auto kSpecial = [] {
    std::array<bool, 256> t{};
    t[','] = t['"'] = t['\r'] = t['\n'] = true;
    return t;
  }();
  bool plain = true;
  for (unsigned char c : v)
    if (kSpecial[c]) {
      plain = false;
      break;
    }
  if (plain) {
    out += v;
    return;
  }
  out += '"';
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendJsonText(std::string& out, const std::string& v) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : v) {
    if (c >= 32 && c != '"' && c != '\\') {
      out += char(c);
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += '"';
}

bool isUtf8(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
    if (more < 0 || end - p <= more) return false;
    unsigned char second = p[1];
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second > 0x8F))
      return false;
    for (int i = 1; i <= more; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += more + 1;
  }
  return true;
}

bool jsonNumber(const std::string& stored, std::string& out) {
  out.clear();
  size_t at = stored.find_first_not_of(' ');
  if (at == std::string::npos) return false;
  size_t end = stored.find_last_not_of(' ') + 1;
  if (stored[at] == '-' || stored[at] == '+') {
    if (stored[at] == '-') out += '-';
    ++at;
  }
  size_t point = end, digits = 0;
  for (size_t i = at; i < end; ++i) {
    if (stored[i] == '.' && point == end) {
      point = i;
    } else if (!isDigit(stored[i])) {
      return false;
    } else {
      ++digits;
    }
  }
  if (digits == 0) return false;
  // Leading zeros go, but one stays before the point.
  size_t first = at;
  while (first + 1 < point && stored[first] == '0') ++first;
  if (first == point) out += '0';
  out.append(stored, first, point - first);
  if (point + 1 < end) out.append(stored, point, end - point);
  return true;
}

RecordLines::RecordLines(RecordLayout layout) : layout_(std::move(layout)) {
  read_ = {"28", "C"};
  readMemo_ = {"24", ""};
  for (size_t i = 0; i < layout_.names.size(); ++i) readField_.push_back({"27", std::to_string(i + 1)});
  values_.resize(layout_.names.size());
}

// The fields of a record text of command 28: record number, Y or N, then
// NAME,T,value for each field (NAME,M for a memo), each ended by CR. False
// when a value holds a line end of its own, or the text is not laid out
// so: the caller then reads the fields one by one.
bool RecordLines::split(const std::string& text) {
  // One pass finds every line end; a value holding one of its own makes
  // more of them than the layout has lines.
  const size_t lines = layout_.names.size() + 2;
  ends_.clear();
  const char* p = text.data();
  const char* end = p + text.size();
  if (std::memchr(p, '\n', text.size())) return false;
  for (const char* cr = p; (cr = static_cast<const char*>(std::memchr(cr, '\r', size_t(end - cr)))); ++cr) {
    if (ends_.size() == lines) return false;
    ends_.push_back(size_t(cr - p));
  }
  if (ends_.size() != lines) return false;
  number_.assign(text, 0, ends_[0]);
  deleted_ = ends_[1] == ends_[0] + 2 && p[ends_[0] + 1] == 'Y';
  for (size_t i = 0; i < layout_.names.size(); ++i) {
    size_t at = ends_[i + 1] + 1, end = ends_[i + 2];
    const std::string& name = layout_.names[i];
    size_t from = at + name.size() + 2;  // past NAME,T
    if (from > end || text.compare(at, name.size(), name) != 0 || p[at + name.size()] != ',') return false;
    if (layout_.types[i] != 'M') {
      if (from >= end || p[from] != ',') return false;
      values_[i].assign(p + from + 1, end - from - 1);
    }
  }
  return true;
}

const std::string& RecordLines::line(const EngineCommand& engine, std::vector<LineProblem>& problems,
                                     std::string* failed) {
  int flag = 0;
  line_.clear();
  skipped_ = false;
  std::string text = engine(read_, &flag);
  if (flag < 0) {
    if (failed) *failed = text;
    return line_;
  }
  if (!split(text)) {
    // A line end inside a value: each field on its own (27), and the record
    // number and mark from the start of the text, which no value can reach.
    size_t end = text.find('\r');
    number_.assign(text, 0, end);
    deleted_ = end != std::string::npos && text.compare(end + 1, 1, "Y") == 0;
    for (int c : layout_.columns)
      if (layout_.types[size_t(c)] != 'M') values_[size_t(c)] = engine(readField_[size_t(c)], &flag);
  }
  skipped_ = deleted_ && layout_.skipDeleted;
  if (skipped_) return line_;

  std::string& line = line_;
  bool firstColumn = true;
  for (int c : layout_.columns) {
    const std::string& name = layout_.names[size_t(c)];
    char type = layout_.types[size_t(c)];
    std::string& v = values_[size_t(c)];
    if (type == 'M') {
      // 27 gives the memo's block number: a blank one has no text to read.
      std::string block = engine(readField_[size_t(c)], &flag);
      v.clear();
      if (block.find_first_not_of(" 0") != std::string::npos) {
        readMemo_[1] = name;
        v = engine(readMemo_, &flag);
        // A text as long as one read gives may go on: 49 reads the rest.
        std::string piece = v;
        while (flag >= 0 && piece.size() == kMemoPiece) {
          piece = engine({"49", name, std::to_string(v.size())}, &flag);
          if (flag >= 0) v += piece;
        }
        if (flag < 0) {
          problems.push_back({"memo", number_, name, flag});
          v.clear();
        }
      }
    } else if (type == 'D') {
      // Blank, or the zeros some programs write for no date.
      if (isBlank(v) || v == "00000000") v.clear();
    } else if (type == 'L') {
      char f = v.empty() ? ' ' : v[0];
      v = f == 'T' || f == 't' || f == 'Y' || f == 'y' ? "T" : f == 'F' || f == 'f' || f == 'N' || f == 'n' ? "F" : "";
    }

    if (!layout_.json) {
      if (!firstColumn) line += ',';
      appendCsvValue(line, v);
    } else {
      line += firstColumn ? '{' : ',';
      appendJsonText(line, name);
      line += ':';
      if (type == 'N') {
        if (jsonNumber(v, scratch_)) {
          line += scratch_;
        } else {
          // A blank field is null without a word; other text is no number.
          if (!isBlank(v))
            problems.push_back({"number", "record " + number_ + ": " + name + " holds \"" + v +
                                              "\", which is no number; it is written as null", "", 0});
          line += "null";
        }
      } else if (type == 'L') {
        line += v == "T" ? "true" : v == "F" ? "false" : "null";
      } else if (type == 'D' && v.empty()) {
        line += "null";
      } else {
        appendJsonText(line, v);
      }
    }
    firstColumn = false;
  }
  if (layout_.markDeleted) {
    if (layout_.json) line += std::string(firstColumn ? "{" : ",") + (deleted_ ? "\"_DELETED\":true" : "\"_DELETED\":false");
    else line += std::string(firstColumn ? "" : ",") + (deleted_ ? "T" : "F");
    firstColumn = false;
  }
  if (layout_.json) line += firstColumn ? "{}" : "}";
  return line;
}

}  // namespace qbtool
