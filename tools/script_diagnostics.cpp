#include "script_diagnostics.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "../src/command/error_list.h"

namespace qbtool {

namespace {

struct Meaning {
  int code;
  const char* text;
};

// Picks number and meaning from each row of QBX_ERRORS and drops the name, so an error added to
// that list appears here without further work.
#define QBX_MEANING_ROW(name, number, meaning) {number, meaning},
constexpr Meaning kMeanings[] = {QBX_ERRORS(QBX_MEANING_ROW)};
#undef QBX_MEANING_ROW

struct Command {
  int number;
  const char* name;
};

constexpr Command kCommands[] = {
    {0, "version"},           {1, "start session"},        {2, "end session"},          {3, "open table"},
    {4, "close table"},       {5, "select table"},         {6, "close all tables"},     {7, "open index"},
    {8, "close index"},       {9, "select index"},         {10, "go to record"},        {11, "go to top"},
    {12, "go to bottom"},     {13, "find key"},            {14, "skip records"},        {15, "delete records"},
    {16, "recall records"},   {17, "remove records"},      {18, "pack"},                {19, "record count"},
    {20, "is deleted"},       {21, "current record number"}, {22, "sum numeric field"}, {23, "fixed reply"},
    {24, "read memo"},        {25, "write memo"},          {26, "read field by name"},  {27, "read field by number"},
    {28, "read record"},      {29, "table structure"},     {30, "write record"},        {31, "create index"},
    {32, "rebuild index"},    {33, "create table"},        {34, "check index"},         {35, "set filter"},
    {36, "current table number"}, {38, "scramble text"},   {39, "unscramble text"},     {40, "search memo field"},
    {41, "convert line ends"}, {42, "platform tag"},       {43, "check table"},         {44, "key expression"},
    {45, "make key text"},    {46, "key field names"},     {48, "library folder"},      {49, "stored state"},
    {201, "read global"},
    {202, "write global"},
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

const char* errorMeaning(int code) {
  for (const Meaning& m : kMeanings)
    if (m.code == code) return m.text;
  return nullptr;
}

const char* commandName(int number) {
  for (const Command& c : kCommands)
    if (c.number == number) return c.name;
  return nullptr;
}

// Accepts an optional minus and digits only, so "12 rows", "+5" and " 5" are not codes. Eleven
// characters is the length of "-2147483648". On false, code is left as the caller set it.
bool replyCode(const std::string& text, int& code) {
  if (text.empty() || text.size() > 11) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  // A minus sign alone has no digits.
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  code = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
  return true;
}

// Skips leading spaces, takes a sign, then hexadecimal or decimal digits, and keeps the low 16
// bits. found tells whether there was any digit, trailing whether something other than spaces
// follows.
CommandText readCommandText(const std::string& text) {
  CommandText r;
  size_t i = 0, n = text.size();
  while (i < n && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  // A hex digit must follow the x. "0xg" is therefore read as decimal 0 with characters after it.
  if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
    i += 2;
    for (; i < n && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
      char c = text[i];
      // Setting bit 0x20 turns capitals into small letters, so 'B' and 'b' both give 11. "0x1F"
      // gives 1 * 16 + 15 = 31.
      value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      // Cutting to 32 bits at each digit keeps a long run of digits from overflowing the 64-bit
      // value, and the low 16 bits used below are unaffected.
      value &= 0xFFFFFFFFu;
      r.found = true;
    }
  } else {
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = (value * 10 + static_cast<uint64_t>(text[i] - '0')) & 0xFFFFFFFFu;
      r.found = true;
    }
  }
  // Higher bits fall away, so "65537" and "-65535" both select command 1. The subtraction is
  // unsigned and wraps by definition.
  uint32_t low = static_cast<uint32_t>(negative ? (0 - value) : value) & 0xFFFFu;
  // From 32768 up the number turns negative: 40000 becomes -25536.
  r.number = static_cast<int16_t>(low);
  while (i < n && isSpace(text[i])) ++i;
  r.trailing = i < n;
  return r;
}

std::string commandTextHint(const std::string& text) {
  CommandText c = readCommandText(text);
  std::string shown = "\"" + text + "\"";
  // This test must come first: without digits the number is 0, which is a listed command.
  if (!c.found) return "the command text " + shown + " holds no number: the engine answers with its banner";
  if (!commandName(c.number))
    return "the command text " + shown + " selects no command (" + std::to_string(c.number) +
           "): the engine answers with its banner";
  if (c.trailing)
    return "the command text " + shown + " has characters after the number: the engine runs command " +
           std::to_string(c.number) + " (" + commandName(c.number) + ")";
  // Empty means the text is a known command number with nothing after it.
  return "";
}

}  // namespace qbtool
