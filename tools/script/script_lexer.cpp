/*
 * Cuts script text into tokens in one pass from left to right, without backtracking. Each step of
 * scan looks at the current byte, reads the longest token that can start there and hands it to
 * push, which stamps it with the source, line and column. The shared state is line, lineStart and
 * lineHasTokens, so a token has to be pushed before the line counter moves on. Faults are thrown
 * at once, with their position written by at().
 */
#include "script_lexer.h"

#include <cstdlib>

#include "script_host.h"

namespace qbtool {

namespace {

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Changes A to Z alone, whatever the locale; bytes of UTF-8 text pass through as they are.
std::string lowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string at(int line, int col, const std::string& message) {
  return std::to_string(line) + ":" + std::to_string(col) + ": " + message;
}

// File 0, a null list or a number past the list's end falls back to the form without a name.
std::string at(const std::vector<std::string>* names, int file, int line, int col, const std::string& message) {
  if (file <= 0 || !names || static_cast<size_t>(file) >= names->size()) return at(line, col, message);
  return (*names)[static_cast<size_t>(file)] + ":" + at(line, col, message);
}

std::vector<Token> scan(const std::string& s, int firstLine, int file) {
  std::vector<Token> out;
  size_t i = 0;
  if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  int line = firstLine;
  size_t lineStart = i;
  bool lineHasTokens = false;
  // `pos` must lie on the current line: the column is its byte distance from lineStart, counted
  // from 1.
  auto fail = [&](size_t pos, const std::string& message) {
    throw ScriptError(at(line, static_cast<int>(pos - lineStart) + 1, message));
  };
  auto push = [&](Token t, size_t pos) {
    t.file = file;
    t.line = line;
    t.col = static_cast<int>(pos - lineStart) + 1;
    out.push_back(std::move(t));
    lineHasTokens = true;
  };
  auto mark = [&](Token::Kind kind, size_t pos) {
    Token t;
    t.kind = kind;
    push(std::move(t), pos);
  };
  // A line of no tokens (blank, or a comment) ends no statement.
  auto endLine = [&](size_t pos) {
    if (lineHasTokens) mark(Token::Kind::Newline, pos);
    lineHasTokens = false;
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '\n' || c == '\r') {
      endLine(i);
      // CR, LF and CR LF each end one line; taking the pair together keeps the line count right.
      i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      ++line;
      lineStart = i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    } else if (c == '"') {
      size_t end = i + 1;
      while (end < s.size() && s[end] != '"' && s[end] != '\n' && s[end] != '\r') ++end;
      if (end >= s.size() || s[end] != '"') fail(i, "unterminated string");
      Token t;
      t.kind = Token::Kind::String;
      t.text = s.substr(i + 1, end - i - 1);
      push(std::move(t), i);
      i = end + 1;
    } else if (isDigit(c) || (c == '.' && i + 1 < s.size() && isDigit(s[i + 1]))) {
      size_t start = i;
      while (i < s.size() && isDigit(s[i])) ++i;
      bool isFloat = false;
      // The dot joins the number unless a name follows: "1.5" and "2." are floats, while "5.x"
      // gives the integer 5, a dot and a name.
      if (i < s.size() && s[i] == '.' && !(i + 1 < s.size() && isNameStart(s[i + 1]))) {
        isFloat = true;
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i;
      }
      std::string text = s.substr(start, i - start);
      // "12ab" is refused whole here instead of splitting into a number and a name.
      if (i < s.size() && isNameChar(s[i])) {
        size_t end = i;
        while (end < s.size() && isNameChar(s[end])) ++end;
        fail(start, "bad number: " + s.substr(start, end - start));
      }
      Token t;
      t.text = text;
      if (isFloat) {
        t.kind = Token::Kind::Float;
        t.number = std::strtod(text.c_str(), nullptr);
      } else {
        t.kind = Token::Kind::Integer;
        // Anything past the 32-bit range is refused where the literal is used.
        t.integer = text.size() > 12 ? INT64_MAX : std::strtoll(text.c_str(), nullptr, 10);
      }
      push(std::move(t), start);
    } else if (isNameStart(c)) {
      size_t start = i;
      while (i < s.size() && isNameChar(s[i])) ++i;
      Token t;
      t.kind = Token::Kind::Name;
      t.text = s.substr(start, i - start);
      t.lower = lowerCase(t.text);
      push(std::move(t), start);
    } else if (c == '#') {
      size_t start = i++;
      if (i >= s.size() || !isNameStart(s[i])) fail(start, "a symbol needs a name after '#'");
      while (i < s.size() && isNameChar(s[i])) ++i;
      Token t;
      t.kind = Token::Kind::Symbol;
      t.text = s.substr(start + 1, i - start - 1);
      push(std::move(t), start);
    } else {
      // The first match wins, so the longer operators stand ahead of their own beginnings: with
      // "&" before "&&", a double one would scan as two.
      static const char* const kOps[] = {"&&", "<>", "<=", ">=", "&", "+", "-", "*", "/", "=", "<",
                                         ">",  "(",  ")",  "[",  "]", ",", ".", ":"};
      const char* found = nullptr;
      for (const char* op : kOps) {
        size_t n = std::char_traits<char>::length(op);
        if (s.compare(i, n, op) == 0) {
          found = op;
          break;
        }
      }
      if (!found) {
        if (static_cast<unsigned char>(c) >= 0x80) fail(i, "unexpected byte outside a string");
        fail(i, std::string("unexpected '") + c + "'");
      }
      Token t;
      t.kind = Token::Kind::Op;
      t.text = found;
      // Measured before push, which moves the token's text away.
      size_t width = t.text.size();
      push(std::move(t), i);
      i += width;
    }
  }
  // Closes a last line that has no line break, so a statement is followed by Newline even there.
  endLine(i);
  mark(Token::Kind::End, i);
  return out;
}

}  // namespace qbtool
