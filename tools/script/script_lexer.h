// Tokens of the script language. A script is cut into tokens once; every
// token keeps its line and column for messages.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qbtool {

struct Token {
  enum class Kind { Name, Integer, Float, String, Symbol, Op, Newline, End } kind = Kind::End;
  std::string text;   // Name: as written; String/Symbol: the bytes; Op: the operator
  std::string lower;  // Name: lower case, for keywords and lookups
  int64_t integer = 0;
  double number = 0;
  int line = 0, col = 0;
  int file = 0;       // which source: 0 the script, above that an included one
};

// Cuts `source` into tokens, one Newline at the end of every line that holds
// any, and End last. A UTF-8 byte-order mark at the start is skipped; `--`
// starts a comment outside strings. Throws ScriptError (with its position in
// the message) for an unterminated string, a bad number or a stray character.
std::vector<Token> scan(const std::string& source, int firstLine = 1, int file = 0);

// "LINE:COL: message", the form of every script error.
std::string at(int line, int col, const std::string& message);
// The same with the source named in front ("NAME:LINE:COL: message") when
// `file` is an included script, whose name `names` holds at that place.
std::string at(const std::vector<std::string>* names, int file, int line, int col, const std::string& message);

std::string lowerCase(std::string s);

}  // namespace qbtool
