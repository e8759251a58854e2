// The quillbox script runner: parses and evaluates the script format, one
// statement per line, against a ScriptHost. It knows nothing of the engine;
// every engine command goes through the host's Quillbox handler.
#pragma once
#include <iosfwd>
#include <string>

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

struct RunOptions {
  bool json = false;       // `put` prints JSON lines
  bool prompt = false;     // print "> " before each line (a terminal)
  bool keepGoing = false;  // report a script error and go on with the next line
};

class ScriptRunner {
 public:
  ScriptRunner(ScriptHost& host, std::ostream& out, bool json);
  // Runs one line of a script; throws ScriptError with the message on a
  // line that does not parse or fails. A line that does not parse runs nothing.
  void runLine(const std::string& line);

 private:
  ScriptHost& host_;
  std::ostream& out_;
  bool json_;
};

// Runs a whole script from `in`. A script error prints "quillbox: LINE:
// message" on `err` and stops the script (unless keepGoing); the result is
// then 2, else 0, whatever the commands replied.
int runScript(std::istream& in, ScriptHost& host, std::ostream& out, std::ostream& err,
              const RunOptions& options);

}  // namespace qbtool
