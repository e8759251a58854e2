#include "row_text.h"

#include <algorithm>
#include <cstring>

namespace qbtool {

namespace {

bool digitsOnly(const char* b, const char* e) {
  for (; b < e; ++b)
    if (*b < '0' || *b > '9') return false;
  return true;
}

// The value's bytes without the blanks around them.
void trimBlanks(const char*& b, const char*& e) {
  while (b < e && *b == ' ') ++b;
  while (e > b && e[-1] == ' ') --e;
}

// ASCII case-blind: the bytes from b to e spell `word` (lower case).
bool sameWord(const char* b, const char* e, const char* word) {
  for (; b < e; ++b, ++word)
    if (!*word || (*b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b) != *word) return false;
  return !*word;
}

// The engine's text for a number, after `dest`; false when it is refused.
bool appendNumber(const char* b, const char* e, int width, int decimals, std::string& dest) {
  trimBlanks(b, e);
  if (b == e) {
    dest.append(size_t(width), ' ');
    return true;
  }
  const bool negative = *b == '-';
  if (*b == '-' || *b == '+') ++b;
  const char* point = std::find(b, e, '.');
  const char* wholeEnd = point;
  const char* fraction = point == e ? e : point + 1;
  const char* fractionEnd = e;
  if ((b == wholeEnd && fraction == fractionEnd) || !digitsOnly(b, wholeEnd) || !digitsOnly(fraction, fractionEnd))
    return false;
  // Digits beyond the field's decimals are refused unless they are zeros.
  while (fractionEnd - fraction > decimals) {
    if (fractionEnd[-1] != '0') return false;
    --fractionEnd;
  }
  const char* lead = b;
  while (lead < wholeEnd && *lead == '0') ++lead;
  const int digits = int(wholeEnd - lead);
  // The engine formats through a double, exact to 15 digits.
  if (digits + decimals > 15) return false;
  const int shown = std::max(digits, 1) + (negative ? 1 : 0) + (decimals > 0 ? 1 + decimals : 0);
  if (shown > width) return false;
  dest.append(size_t(width) + 1, ' ');
  if (negative) dest += '-';
  if (b == wholeEnd) dest += '0';
  else dest.append(b, wholeEnd);
  dest += '.';
  if (fraction == fractionEnd) dest += '0';
  else dest.append(fraction, fractionEnd);
  return true;
}

// YYYYMMDD after `dest`; false when the value is no real day.
bool appendDate(const char* b, const char* e, std::string& dest) {
  trimBlanks(b, e);
  if (b == e) {
    dest.append(8, ' ');
    return true;
  }
  char v[8];
  if (e - b == 10 && b[4] == '-' && b[7] == '-') {
    std::memcpy(v, b, 4);
    std::memcpy(v + 4, b + 5, 2);
    std::memcpy(v + 6, b + 8, 2);
  } else if (e - b == 8) {
    std::memcpy(v, b, 8);
  } else {
    return false;
  }
  if (!digitsOnly(v, v + 8)) return false;
  auto number = [&](int from, int n) {
    int x = 0;
    for (int i = from; i < from + n; ++i) x = x * 10 + (v[i] - '0');
    return x;
  };
  int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  int days = kDays[month - 1];
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) days = 29;
  if (day > days) return false;
  dest.append(v, 8);
  return true;
}

// A logical: 'T', 'F', or 0 when the value is none.
char logicalOf(const char* b, const char* e) {
  trimBlanks(b, e);
  // What GDAL and csvkit write too, in any case.
  if (b == e || sameWord(b, e, "f") || sameWord(b, e, "n") || sameWord(b, e, "false") || sameWord(b, e, "no"))
    return 'F';
  if (sameWord(b, e, "t") || sameWord(b, e, "y") || sameWord(b, e, "true") || sameWord(b, e, "yes")) return 'T';
  return 0;
}

// Appends the stored text of a value for its field (not for a memo field,
// whose text goes apart); false with *why said.
bool appendStored(const std::string& v, const RowField& f, std::string& dest, std::string& why) {
  // The engine takes texts up to their first NUL: the rest would be lost.
  if (v.find('\0') != std::string::npos) {
    why = "holds a NUL byte, which the table cannot keep";
    return false;
  }
  const char* b = v.data();
  const char* e = b + v.size();
  switch (f.type) {
    case 'C':
      if (int(v.size()) > f.length) {
        why = "is " + std::to_string(v.size()) + " characters long; the field holds " + std::to_string(f.length);
        return false;
      }
      dest += v;
      return true;
    case 'N':
      if (appendNumber(b, e, f.length, f.decimals, dest)) return true;
      why = "is not a number that fits N(" + std::to_string(f.length) + "," + std::to_string(f.decimals) + ")";
      return false;
    case 'D':
      if (appendDate(b, e, dest)) return true;
      why = "is not a date (YYYYMMDD or YYYY-MM-DD)";
      return false;
    case 'L':
      if (char l = logicalOf(b, e)) {
        dest += l;
        return true;
      }
      why = "is not a logical (T, F, Y, N, true, false, yes or no)";
      return false;
    default:
      // A memo text ends at its first byte 26 in the memo file.
      if (v.find('\x1a') != std::string::npos) why = "holds the byte 26 (Ctrl-Z), which ends a memo text";
      else if (v.size() > 32767) why = "is a memo text of " + std::to_string(v.size()) + " bytes; at most 32767 are kept";
      return why.empty();
  }
}

}  // namespace

std::string numberInput(const std::string& value, int width, int decimals) {
  std::string out;
  return appendNumber(value.data(), value.data() + value.size(), width, decimals, out) ? out : std::string();
}

std::string dateInput(const std::string& value) {
  std::string out;
  return appendDate(value.data(), value.data() + value.size(), out) ? out : std::string();
}

void rowText(const std::vector<std::string>& values, const RowLayout& layout, const ToCodePage& convert,
             const std::string& encoding, RowText& out) {
  out.problem.clear();
  out.text.clear();
  out.memos.clear();
  out.values.clear();
  out.deleted = false;
  bool byGlobals = false;
  // Where each field's stored text lies in the record text (a memo's: its
  // value), kept to make the globals only when the row needs them.
  out.pieces.clear();
  std::string converted;
  // The column _DELETED is checked as a logical field of its own.
  static const RowField kDeletedMark{"_DELETED", 'L', 1, 0};
  for (size_t c = 0; c < layout.columns.size() && c < values.size(); ++c) {
    const int f = layout.columns[c];
    const std::string& original = values[c];
    const std::string* vp = &original;
    if (!encoding.empty()) {
      converted = convert(original);
      vp = &converted;
    }
    const std::string& v = *vp;
    std::string why;
    // iconv gives ? for a character the code page cannot hold (or bytes
    // that are no UTF-8): such a value does not fit.
    if (!encoding.empty() && std::count(v.begin(), v.end(), '?') != std::count(original.begin(), original.end(), '?'))
      why = "holds a character that " + encoding + " cannot hold";
    const RowField& field = f < 0 ? kDeletedMark : layout.fields[size_t(f)];
    const bool inText = f >= 0 && field.type != 'M';
    const size_t before = out.text.size();
    size_t at = before;
    if (inText) {
      if (at > 0) out.text += '\r', ++at;
      out.text += field.name;
      out.text += ',';
      at = out.text.size();
    }
    std::string scratch;
    if (why.empty()) appendStored(v, field, inText ? out.text : scratch, why);
    if (!why.empty()) {
      // The value as the CSV has it.
      std::string shown = original.size() > 40 ? original.substr(0, 37) + "..." : original;
      out.problem = "column " + std::to_string(c + 1) + " (" + field.name + "): \"" + shown + "\" " + why;
      out.text.resize(before);
      return;
    }
    if (f < 0) {
      out.deleted = scratch == "T";
    } else if (field.type == 'M') {
      if (!v.empty()) out.memos.push_back({field.name, v});
      out.pieces.push_back({size_t(f), c, std::string::npos});
    } else {
      if (field.type == 'C' && v.find_first_of("\r\n") != std::string::npos) byGlobals = true;
      out.pieces.push_back({size_t(f), at, out.text.size() - at});
    }
  }
  // A line end inside a character value cannot travel in the record text;
  // memo texts go with their record in one command, so that one that cannot
  // be written takes the record back with it.
  if (byGlobals || !out.memos.empty()) {
    for (const auto& [f, at, length] : out.pieces) {
      const std::string& name = layout.fields[f].name;
      if (length == std::string::npos) {
        out.values.push_back({name, encoding.empty() ? values[at] : convert(values[at])});
      } else {
        out.values.push_back({name, out.text.substr(at, length)});
      }
    }
  }
}

}  // namespace qbtool
