// Parses tokens into the tree the interpreter runs. A script is parsed
// once, before any of it runs.
#pragma once
#include <stdexcept>
#include <vector>

#include "script_lexer.h"
#include "script_tree.h"

namespace qbtool {

// Thrown when the tokens end inside an open block: the prompt then reads
// more lines.
struct NeedMoreLines : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How deep constructs may nest before the parser refuses the script.
constexpr int kMaxExpressionDepth = 200;
constexpr int kMaxBlockDepth = 64;

// Parses every statement and handler of `tokens` into `program`, in order.
// A statement goes into program.top only once it is whole, so when a
// ScriptError is thrown, program.top holds exactly the statements before
// the one that failed. With `redefine`, a handler may replace one of the
// same name (the prompt); otherwise that is an error. An included script
// (`included`) holds only handlers and includes.
void parseProgram(const std::vector<Token>& tokens, Program& program, bool redefine = false,
                  bool included = false);

// The literal a text holds, as `value` reads it: a number, a quoted string,
// a symbol, VOID, or a list of those. False when the text holds anything else.
bool parseLiteral(const std::string& text, ScriptValue& out);

}  // namespace qbtool
