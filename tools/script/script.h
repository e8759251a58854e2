// The quillbox script runner: parses a script once into a tree and runs it
// against a ScriptHost. It knows nothing of the engine; every engine command
// goes through the host's Quillbox handler.
#pragma once
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "script_host.h"

namespace qbtool {

// The text form of a value: what `&` joins and what Quillbox receives for
// each argument. Integers in decimal, floats with four decimals, strings as
// they are, symbols without '#', void as "", lists as [1, "a"].
std::string textForm(const ScriptValue& value);

// How `put` shows a value after "-- ": strings in double quotes, symbols
// with '#', void as <Void>, lists as [...].
std::string putForm(const ScriptValue& value);

// One JSON value on one line: strings with every byte as the code point of
// the same number, numbers, null, {"symbol":"name"}, arrays.
std::string jsonForm(const ScriptValue& value);

// Exit statuses of a run besides 0 and those `halt N` gives.
constexpr int kExitScriptError = 2;
constexpr int kExitCommandFailed = 3;

// What a line reader gives for Ctrl-C: the byte 3 alone, which no typed
// line holds.
inline constexpr const char* kCancelLine = "\x03";

struct RunOptions {
  bool json = false;       // `put` prints JSON lines
  bool prompt = false;     // prompt before each line (a terminal); multi-line blocks continue
  bool keepGoing = false;  // report a script error and go on with the next statement
  bool explain = false;    // `put` adds the meaning of a negative reply
  bool strict = false;     // stop at the first command that leaves gDBErrorFlag negative
  bool hints = true;       // hints on standard error for the commonest slips
  bool progress = false;   // standard error is a terminal: `progress` draws its bar
  std::vector<std::string> arguments;  // `the arguments`
  // Where `include "NAME"` looks: the folder of the script that includes
  // (the folder of scriptPath; the current folder for standard input), then
  // these folders in order.
  std::string scriptPath;
  std::vector<std::string> includeFolders;
  // Reads one line at the prompt (with line editing); when empty, lines come
  // from the input stream. A line that is kCancelLine (Ctrl-C) gives up the
  // statement being typed, the lines of an open block with it.
  std::function<bool(const std::string& prompt, std::string& line)> readLine;
};

// Runs a whole script from `in`. A script error prints "quillbox: LINE:COL:
// message" on `err` and stops the script (unless keepGoing): the result is
// then kExitScriptError. With `strict`, a failed command stops it with
// kExitCommandFailed; `halt N` stops it with N; otherwise the result is 0.
int runScript(std::istream& in, ScriptHost& host, std::ostream& out, std::ostream& err,
              const RunOptions& options);

// What the `help` statement prints.
extern const char* const kLanguageSummary;

}  // namespace qbtool
