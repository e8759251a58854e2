#include "script_value.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "script.h"

namespace qbtool {

namespace {

char lowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int compareCaseBlind(const std::string& a, const std::string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(lowerChar(a[i]));
    unsigned char y = static_cast<unsigned char>(lowerChar(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool isNumber(const ScriptValue& v) {
  return v.kind == ScriptValue::Kind::Integer || v.kind == ScriptValue::Kind::Float;
}

double asDouble(const ScriptValue& v) { return v.kind == ScriptValue::Kind::Float ? v.number : v.integer; }

}  // namespace

bool numberOf(const ScriptValue& v, ScriptValue& out) {
  if (isNumber(v)) {
    out.kind = v.kind;
    out.integer = v.integer;
    out.number = v.number;
    return true;
  }
  if (v.kind != ScriptValue::Kind::String) return false;
  const std::string& s = v.text;
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  size_t i = b;
  if (i < e && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0, dots = 0;
  for (; i < e; ++i) {
    if (s[i] >= '0' && s[i] <= '9') ++digits;
    else if (s[i] == '.') ++dots;
    else return false;
  }
  if (digits == 0 || dots > 1) return false;
  std::string text = s.substr(b, e - b);
  if (dots == 0) {
    errno = 0;
    long long n = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == 0 && n >= INT32_MIN && n <= INT32_MAX) {
      out = ScriptValue::ofInt(static_cast<int32_t>(n));
      return true;
    }
  }
  out = ScriptValue::ofFloat(std::strtod(text.c_str(), nullptr));
  return true;
}

int listDepth(const ScriptValue& v) {
  if (v.kind != ScriptValue::Kind::List) return 0;
  int deepest = 0;
  for (const ScriptValue& item : v.list) {
    if (item.kind != ScriptValue::Kind::List) continue;
    int d = listDepth(item);
    if (d > deepest) deepest = d;
  }
  return deepest + 1;
}

bool isFileObject(const ScriptValue& v) { return v.kind == ScriptValue::Kind::Object && v.text == "FileIO"; }

const std::string& textOf(const ScriptValue& v, std::string& scratch) {
  if (v.kind == ScriptValue::Kind::String) return v.text;
  scratch = textForm(v);
  return scratch;
}

std::string describe(const ScriptValue& v) {
  std::string s = putForm(v);
  if (s.size() > 40) s = s.substr(0, 37) + "...";
  return s;
}

size_t findCaseBlind(const std::string& text, const std::string& part) {
  if (part.empty()) return 0;
  if (part.size() > text.size()) return std::string::npos;
  const char first = lowerChar(part[0]);
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (lowerChar(text[i]) != first) continue;
    size_t k = 1;
    while (k < part.size() && lowerChar(text[i + k]) == lowerChar(part[k])) ++k;
    if (k == part.size()) return i;
  }
  return std::string::npos;
}

bool valuesOrder(const ScriptValue& a, const ScriptValue& b, int& order) {
  using K = ScriptValue::Kind;
  if (a.kind == K::String && b.kind == K::String) {
    order = compareCaseBlind(a.text, b.text);
    return true;
  }
  if (isNumber(a) || isNumber(b)) {
    ScriptValue x, y;
    if (numberOf(a, x) && numberOf(b, y)) {
      if (x.kind == K::Integer && y.kind == K::Integer) {
        order = x.integer < y.integer ? -1 : x.integer > y.integer ? 1 : 0;
      } else {
        double p = asDouble(x), q = asDouble(y);
        order = p < q ? -1 : p > q ? 1 : 0;
      }
      return true;
    }
  }
  auto texty = [](const ScriptValue& v) {
    return v.kind == K::String || v.kind == K::Symbol || v.kind == K::Void || isNumber(v);
  };
  if (!texty(a) || !texty(b)) return false;
  std::string x, y;
  order = compareCaseBlind(textOf(a, x), textOf(b, y));
  return true;
}

bool valuesEqual(const ScriptValue& a, const ScriptValue& b) {
  using K = ScriptValue::Kind;
  if (a.kind == K::List || b.kind == K::List) {
    if (a.kind != b.kind || a.list.size() != b.list.size()) return false;
    for (size_t i = 0; i < a.list.size(); ++i)
      if (!valuesEqual(a.list[i], b.list[i])) return false;
    return true;
  }
  if (a.kind == K::Object || b.kind == K::Object)
    return a.kind == b.kind && a.integer == b.integer && a.text == b.text;
  if (a.kind == K::Void && b.kind == K::Void) return true;
  int order = 0;
  return valuesOrder(a, b, order) && order == 0;
}

}  // namespace qbtool
