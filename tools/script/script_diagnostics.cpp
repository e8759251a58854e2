/*
 * Recognises plain integer replies and words hints for command texts that select nothing or select
 * something despite extra characters. The host parses the text and names the command.
 */
#include "script_diagnostics.h"


namespace qbtool {

bool replyCode(const std::string& text, int& code) {
  // Eleven characters is the length of "-2147483648".
  if (text.empty() || text.size() > 11) return false;
  // The index of the first digit. For "-240" it is 1, value grows 2, 24, 240 and is negated; a
  // lone "-" is refused.
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  // At most 11 characters: the value fits, and is cut to an int as strtol's long would be.
  long long value = 0;
  for (size_t k = i; k < text.size(); ++k) value = value * 10 + (text[k] - '0');
  code = static_cast<int>(i ? -value : value);
  return true;
}

std::string commandTextHint(const std::string& text, const ScriptHost& host) {
  CommandText c = host.readCommandText(text);
  if (!c.known) return "";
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
