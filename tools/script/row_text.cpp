#include "row_text.h"

#include <algorithm>

namespace qbtool {

namespace {

std::string trimmed(const std::string& v) {
  size_t a = v.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return v.substr(a, v.find_last_not_of(' ') - a + 1);
}

bool digitsOnly(const std::string& t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool sameWord(const std::string& a, const char* b) {
  size_t n = 0;
  for (; b[n]; ++n)
    if (n >= a.size() || std::tolower(static_cast<unsigned char>(a[n])) != std::tolower(static_cast<unsigned char>(b[n])))
      return false;
  return n == a.size();
}

// The stored text of a value for its field, or "" with *why said.
std::string stored(const std::string& v, const RowField& f, std::string& why) {
  // The engine takes texts up to their first NUL: the rest would be lost.
  if (v.find('\0') != std::string::npos) {
    why = "holds a NUL byte, which the table cannot keep";
    return "";
  }
  switch (f.type) {
    case 'C':
      if (int(v.size()) > f.length)
        why = "is " + std::to_string(v.size()) + " characters long; the field holds " + std::to_string(f.length);
      return v;
    case 'N': {
      std::string t = numberInput(v, f.length, f.decimals);
      if (t.empty())
        why = "is not a number that fits N(" + std::to_string(f.length) + "," + std::to_string(f.decimals) + ")";
      return t;
    }
    case 'D': {
      std::string t = dateInput(v);
      if (t.empty()) why = "is not a date (YYYYMMDD or YYYY-MM-DD)";
      return t;
    }
    case 'L': {
      // What GDAL and csvkit write too, in any case.
      std::string t = trimmed(v);
      if (t.empty() || sameWord(t, "F") || sameWord(t, "N") || sameWord(t, "false") || sameWord(t, "no")) return "F";
      if (sameWord(t, "T") || sameWord(t, "Y") || sameWord(t, "true") || sameWord(t, "yes")) return "T";
      why = "is not a logical (T, F, Y, N, true, false, yes or no)";
      return "";
    }
    default:
      if (v.size() > 32767) why = "is a memo text of " + std::to_string(v.size()) + " bytes; at most 32767 are kept";
      // A memo text ends at its first byte 26 in the memo file.
      if (v.find('\x1a') != std::string::npos) why = "holds the byte 26 (Ctrl-Z), which ends a memo text";
      return v;
  }
}

}  // namespace

std::string numberInput(const std::string& value, int width, int decimals) {
  std::string v = trimmed(value);
  if (v.empty()) return std::string(size_t(width), ' ');
  std::string sign;
  if (v[0] == '-' || v[0] == '+') {
    if (v[0] == '-') sign = "-";
    v.erase(0, 1);
  }
  size_t point = v.find('.');
  std::string whole = v.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : v.substr(point + 1);
  if ((whole.empty() && fraction.empty()) || !digitsOnly(whole) || !digitsOnly(fraction)) return "";
  // Digits beyond the field's decimals are refused unless they are zeros.
  while (int(fraction.size()) > decimals) {
    if (fraction.back() != '0') return "";
    fraction.pop_back();
  }
  size_t lead = whole.find_first_not_of('0');
  int digits = lead == std::string::npos ? 0 : int(whole.size() - lead);
  // The engine formats through a double, exact to 15 digits.
  if (digits + decimals > 15) return "";
  int shown = std::max(digits, 1) + (sign.empty() ? 0 : 1) + (decimals > 0 ? 1 + decimals : 0);
  if (shown > width) return "";
  if (whole.empty()) whole = "0";
  if (fraction.empty()) fraction = "0";
  return std::string(size_t(width) + 1, ' ') + sign + whole + "." + fraction;
}

std::string dateInput(const std::string& value) {
  std::string v = trimmed(value);
  if (v.empty()) return "        ";
  if (v.size() == 10 && v[4] == '-' && v[7] == '-') v = v.substr(0, 4) + v.substr(5, 2) + v.substr(8, 2);
  if (v.size() != 8 || !digitsOnly(v)) return "";
  auto number = [&](size_t from, size_t n) {
    int x = 0;
    for (size_t i = from; i < from + n; ++i) x = x * 10 + (v[i] - '0');
    return x;
  };
  int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return "";
  int days = kDays[month - 1];
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) days = 29;
  return day > days ? "" : v;
}

void rowText(const std::vector<std::string>& values, const RowLayout& layout, const ToCodePage& convert,
             const std::string& encoding, RowText& out) {
  out.problem.clear();
  out.text.clear();
  out.memos.clear();
  out.values.clear();
  out.deleted = false;
  bool byGlobals = false;
  std::vector<std::pair<std::string, std::string>> all;
  // The column _DELETED is checked as a logical field of its own.
  static const RowField kDeletedMark{"_DELETED", 'L', 1, 0};
  for (size_t c = 0; c < layout.columns.size() && c < values.size(); ++c) {
    const int f = layout.columns[c];
    const std::string& original = values[c];
    std::string v = encoding.empty() ? original : convert(original);
    std::string why;
    // iconv gives ? for a character the code page cannot hold (or bytes
    // that are no UTF-8): such a value does not fit.
    if (!encoding.empty() && std::count(v.begin(), v.end(), '?') != std::count(original.begin(), original.end(), '?'))
      why = "holds a character that " + encoding + " cannot hold";
    const RowField& field = f < 0 ? kDeletedMark : layout.fields[size_t(f)];
    std::string s;
    if (why.empty()) s = stored(v, field, why);
    if (!why.empty()) {
      // The value as the CSV has it.
      std::string shown = original.size() > 40 ? original.substr(0, 37) + "..." : original;
      out.problem = "column " + std::to_string(c + 1) + " (" + field.name + "): \"" + shown + "\" " + why;
      return;
    }
    if (f < 0) {
      out.deleted = s == "T";
    } else if (field.type == 'M') {
      if (!v.empty()) out.memos.push_back({field.name, v});
      all.push_back({field.name, v});
    } else {
      if (field.type == 'C' && v.find_first_of("\r\n") != std::string::npos) byGlobals = true;
      if (!out.text.empty()) out.text += '\r';
      out.text += field.name;
      out.text += ',';
      out.text += s;
      all.push_back({field.name, s});
    }
  }
  // A line end inside a character value cannot travel in the record text;
  // memo texts go with their record in one command, so that one that cannot
  // be written takes the record back with it.
  if (byGlobals || !out.memos.empty()) out.values = std::move(all);
}

}  // namespace qbtool
