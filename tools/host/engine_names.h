// What the engine's own tables and rules say about a call, for the runner's
// messages: the meaning of an error code, the name of a command, and how the
// engine reads a command text.
#pragma once
#include <string>

#include "script_host.h"

namespace qbtool {

// The meaning of an engine error code, or nullptr for a number that is none.
const char* engineErrorMeaning(int code);

// The command's name ("write record"), or nullptr when the number selects none.
const char* engineCommandName(int number);

// The command text read by the engine's own rule.
CommandText engineCommandText(const std::string& text);

}  // namespace qbtool
