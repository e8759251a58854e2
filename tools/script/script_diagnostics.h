// What the runner tells a person about engine replies: hints for the
// commonest slips. The meanings of error codes and the names of commands come
// from the host. It only reads replies and arguments; it never changes them.
#pragma once
#include <string>

#include "script_host.h"

namespace qbtool {

// The number a text holds when it is a plain integer ("-240"), else false.
bool replyCode(const std::string& text, int& code);

// A hint for a command text that runs something other than the writer meant,
// or "" when the text names a command plainly.
std::string commandTextHint(const std::string& text, const ScriptHost& host);

}  // namespace qbtool
