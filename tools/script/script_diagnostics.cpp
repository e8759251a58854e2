#include "script_diagnostics.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace qbtool {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

bool replyCode(const std::string& text, int& code) {
  if (text.empty() || text.size() > 11) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  code = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
  return true;
}

CommandText readCommandText(const std::string& text) {
  CommandText r;
  size_t i = 0, n = text.size();
  while (i < n && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
    i += 2;
    for (; i < n && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
      char c = text[i];
      value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      value &= 0xFFFFFFFFu;
      r.found = true;
    }
  } else {
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = (value * 10 + static_cast<uint64_t>(text[i] - '0')) & 0xFFFFFFFFu;
      r.found = true;
    }
  }
  uint32_t low = static_cast<uint32_t>(negative ? (0 - value) : value) & 0xFFFFu;
  r.number = static_cast<int16_t>(low);
  while (i < n && isSpace(text[i])) ++i;
  r.trailing = i < n;
  return r;
}

std::string commandTextHint(const std::string& text, const ScriptHost& host) {
  CommandText c = readCommandText(text);
  std::string shown = "\"" + text + "\"";
  if (!c.found) return "the command text " + shown + " holds no number: the engine answers with its banner";
  const char* name = c.found ? host.commandName(c.number) : nullptr;
  if (!name)
    return "the command text " + shown + " selects no command (" + std::to_string(c.number) +
           "): the engine answers with its banner";
  if (c.trailing)
    return "the command text " + shown + " has characters after the number: the engine runs command " +
           std::to_string(c.number) + " (" + name + ")";
  return "";
}

}  // namespace qbtool
