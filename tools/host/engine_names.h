// What the engine's own tables say about a reply, for the runner's messages:
// the meaning of an error code and the name of a command.
#pragma once

namespace qbtool {

// The meaning of an engine error code, or nullptr for a number that is none.
const char* engineErrorMeaning(int code);

// The command's name ("write record"), or nullptr when the number selects none.
const char* engineCommandName(int number);

}  // namespace qbtool
