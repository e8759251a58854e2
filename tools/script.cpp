// The script format: one statement per line, `--` starts a comment outside
// string literals.
//
//   put EXPR                   print the value
//   set NAME = EXPR            (also `set NAME to EXPR`, `NAME = EXPR`) set a global
//   global NAME, NAME, ...     accepted; every name is a global
//   clearGlobals               every global becomes void
//   EXPR                       evaluated, value dropped (usually a call)
//
// Expressions: "string" (no escapes), 12, -5, 1.5, #symbol, VOID, EMPTY,
// RETURN, QUOTE, TAB, SPACE, numToChar(N), [EXPR, ...], a global's name,
// Quillbox(EXPR, ...), new(xtra "Quillbox"), forget(OBJ), getv(OBJ),
// setv(OBJ, EXPR), (EXPR), and `&` / `&&` joining text forms left to right.
//
// A line is parsed whole before anything of it runs, so a line that does not
// parse sends no command to the engine.
#include "script.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <istream>
#include <ostream>
#include <memory>

namespace qbtool {

namespace {

std::string lower(std::string s) {
  // ASCII letters alone are folded, whatever the locale, so bytes above 0x7F keep their value.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string floatText(double v) {
  // The largest double has 309 digits before the point; with sign, point, four decimals and the
  // terminator it needs 316 bytes, so nothing is cut.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

// Names a script cannot assign: statement words and constants.
bool isReserved(const std::string& lowered) {
  // Function names are not listed: `new = 3` is accepted, and that global can be read back because
  // a name counts as a call when '(' follows it.
  static const char* const kWords[] = {"put",    "set",   "global", "clearglobals", "void", "empty",
                                       "return", "quote", "tab",    "space",        "xtra"};
  for (const char* w : kWords)
    if (lowered == w) return true;
  return false;
}

enum class Function { Quillbox, NumToChar, New, Forget, Getv, Setv };

struct FunctionInfo {
  const char* name;  // lower case
  const char* shown;
  Function id;
  int minArgs, maxArgs;  // maxArgs < 0: any number
};

// A new function needs a row here, a Function id and a case in Evaluator::call. The arity error
// prints minArgs alone, which fits rows whose minArgs equals maxArgs; the open-ended row cannot
// fail that check.
constexpr FunctionInfo kFunctions[] = {
    {"quillbox", "Quillbox", Function::Quillbox, 0, -1},
    {"numtochar", "numToChar", Function::NumToChar, 1, 1},
    {"new", "new", Function::New, 1, 1},
    {"forget", "forget", Function::Forget, 1, 1},
    {"getv", "getv", Function::Getv, 1, 1},
    {"setv", "setv", Function::Setv, 2, 2},
};

const FunctionInfo* findFunction(const std::string& lowered) {
  for (const FunctionInfo& f : kFunctions)
    if (lowered == f.name) return &f;
  return nullptr;
}

// A parsed expression as a tree that owns its parts by value. Kind decides which fields have
// meaning. function points into the static kFunctions table, so it stays valid when a node is
// copied or moved.
struct Node {
  enum class Kind { Literal, Global, Call, List, Join, XtraRef } kind = Kind::Literal;
  ScriptValue value;           // Literal
  std::string name;            // Global, XtraRef
  const FunctionInfo* function = nullptr;  // Call
  std::vector<Node> items;     // Call arguments, List items, Join operands (2)
  bool spaced = false;         // Join: && puts a space between
};

// Kind None stands for a line with nothing to run: blank, comment only, or a `global` statement,
// whose names are checked for syntax and then dropped.
struct Statement {
  enum class Kind { None, Put, Set, Eval, ClearGlobals } kind = Kind::None;
  std::string name;  // Set
  Node expr;
};

// Cuts the line at `--` outside string literals.
std::string withoutComment(const std::string& line) {
  // Strings have no escapes, so a quote mark simply flips the state. `put "a--b" -- note` is cut
  // at the second pair of dashes, and `put 1 & --5` becomes `put 1 & `, which then fails for want
  // of a value.
  bool inString = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') inString = !inString;
    else if (!inString && line[i] == '-' && i + 1 < line.size() && line[i + 1] == '-')
      return line.substr(0, i);
  }
  return line;
}

// Recursive descent over one line: each method starts at pos_, consumes what it recognises and
// leaves pos_ just after it; errors leave through fail as ScriptError. The text is held by
// reference and must outlive the parser.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  Statement statement() {
    Statement st;
    skipBlanks();
    if (atEnd()) return st;
    size_t start = pos_;
    // Looked at without being consumed, because the same word may turn out to start an expression.
    // The whole name is compared, so `putter` is not taken for `put`.
    std::string word = lower(peekName());
    if (word == "put") {
      pos_ += 3;
      skipBlanks();
      if (atEnd()) fail("put needs a value");
      st.kind = Statement::Kind::Put;
      st.expr = expression();
    } else if (word == "set") {
      pos_ += 3;
      skipBlanks();
      st.name = name("set needs a global's name");
      skipBlanks();
      if (peek() == '=') {
        ++pos_;
      } else if (lower(peekName()) == "to") {
        pos_ += 2;
      } else {
        fail("expected '=' or 'to' after the name");
      }
      st.kind = Statement::Kind::Set;
      st.expr = value("a value to set");
    } else if (word == "global") {
      pos_ += 6;
      for (;;) {
        skipBlanks();
        name("global needs names");
        skipBlanks();
        if (peek() != ',') break;
        ++pos_;
      }
    } else if (word == "clearglobals") {
      pos_ += word.size();
      skipBlanks();
      if (peek() == '(') {
        ++pos_;
        skipBlanks();
        expect(')', "expected ')'");
      }
      st.kind = Statement::Kind::ClearGlobals;
    } else if (!word.empty() && followedByAssignment(start + word.size())) {
      // This cannot fail, since word was found not empty. '=' is not an operator in expressions,
      // so a name followed by it can be read as an assignment without doubt.
      st.name = name("");
      skipBlanks();
      ++pos_;  // '='
      st.kind = Statement::Kind::Set;
      st.expr = value("a value to set");
    } else {
      st.kind = Statement::Kind::Eval;
      st.expr = expression();
    }
    skipBlanks();
    // Leftover text rejects the whole statement. This is what keeps `put 1 2` from printing 1
    // before the error is noticed.
    if (!atEnd()) fail("unexpected text: " + s_.substr(pos_));
    // Checked once for both forms of assignment, so `set void = 1` and `VOID = 1` fail alike,
    // whatever the case of the letters.
    if (st.kind == Statement::Kind::Set && isReserved(lower(st.name))) fail("cannot set " + st.name);
    return st;
  }

 private:
  [[noreturn]] void fail(const std::string& message) { throw ScriptError(message); }

  bool atEnd() const { return pos_ >= s_.size(); }
  // The zero returned at the end matches none of the characters the grammar tests for, so callers
  // can compare without a bounds check first.
  char peek() const { return atEnd() ? '\0' : s_[pos_]; }
  void skipBlanks() {
    while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  void expect(char c, const std::string& message) {
    if (peek() != c) fail(message);
    ++pos_;
  }

  std::string peekName() const {
    size_t end = pos_;
    if (end < s_.size() && isNameStart(s_[end]))
      while (end < s_.size() && isNameChar(s_[end])) ++end;
    return s_.substr(pos_, end - pos_);
  }
  std::string name(const std::string& message) {
    std::string n = peekName();
    if (n.empty()) fail(message);
    pos_ += n.size();
    return n;
  }
  // Looks ahead from a given position and leaves pos_ alone, so the caller is still free to parse
  // the line as an expression.
  bool followedByAssignment(size_t at) const {
    while (at < s_.size() && (s_[at] == ' ' || s_[at] == '\t')) ++at;
    return at < s_.size() && s_[at] == '=';
  }

  Node value(const std::string& what) {
    skipBlanks();
    if (atEnd()) fail("expected " + what);
    return expression();
  }

  Node expression() {
    // The loop makes joins lean left: `"x" & 1 && "y"` becomes a spaced join of (`"x" & 1`) and
    // `"y"`, giving `x1 y`. The two characters of && must touch.
    Node left = primary();
    for (;;) {
      skipBlanks();
      if (peek() != '&') return left;
      ++pos_;
      Node join;
      join.kind = Node::Kind::Join;
      if (peek() == '&') {
        join.spaced = true;
        ++pos_;
      }
      skipBlanks();
      if (atEnd()) fail("expected a value after '&'");
      // The tree so far becomes the first operand and the new join takes its place.
      // Evaluator::eval relies on finding exactly two items here.
      join.items.push_back(std::move(left));
      join.items.push_back(primary());
      left = std::move(join);
    }
  }

  Node literal(ScriptValue v) {
    Node n;
    n.value = std::move(v);
    return n;
  }

  Node primary() {
    skipBlanks();
    char c = peek();
    if (c == '"') return literal(ScriptValue::ofString(stringLiteral()));
    if (c == '#') {
      ++pos_;
      return literal(ScriptValue::ofSymbol(name("a symbol needs a name after '#'")));
    }
    if (c == '[') return list();
    if (c == '(') {
      ++pos_;
      Node inner = value("a value after '('");
      skipBlanks();
      expect(')', "expected ')'");
      return inner;
    }
    // A minus sign is part of a number and not an operator: `-5` is a literal, while `-x` is
    // refused by number(). A leading point needs a digit after it.
    if (isDigit(c) || c == '-' || (c == '.' && isDigit(peekAt(1)))) return number();
    if (isNameStart(c)) return named();
    if (atEnd()) fail("expected a value");
    fail(std::string("unexpected '") + c + "'");
  }

  char peekAt(size_t ahead) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

  std::string stringLiteral() {
    // The first quote mark after the opening one closes the string, so a quote inside text has to
    // be joined in with QUOTE.
    size_t close = s_.find('"', pos_ + 1);
    if (close == std::string::npos) fail("unterminated string");
    std::string text = s_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    return text;
  }

  Node list() {
    ++pos_;  // '['
    Node n;
    n.kind = Node::Kind::List;
    skipBlanks();
    if (peek() == ']') {
      ++pos_;
      return n;
    }
    for (;;) {
      // An item must follow each comma: `[1,]` fails on the closing bracket, though `[]` was
      // accepted above.
      n.items.push_back(value("a list item"));
      skipBlanks();
      if (peek() == ']') {
        ++pos_;
        return n;
      }
      expect(',', "expected ',' or ']' in the list");
    }
  }

  Node number() {
    size_t start = pos_;
    if (peek() == '-') ++pos_;
    size_t digitsStart = pos_;
    while (isDigit(peek())) ++pos_;
    bool isFloat = false;
    if (peek() == '.') {
      isFloat = true;
      ++pos_;
      while (isDigit(peek())) ++pos_;
    }
    std::string text = s_.substr(start, pos_ - start);
    // Digits may be missing on one side of the point but not on both: `5.` and `-.5` pass, while
    // `-` and `-.` fail.
    if (pos_ == digitsStart || text == "-." || text == "-" || text == ".") fail("expected a number after '-'");
    // There is no exponent form. `1e5` stops after the 1, sees a name character and is reported as
    // `bad number: 1e5`, as `12ab` would be.
    if (isNameChar(peek())) fail("bad number: " + text + peekName());
    if (isFloat) return literal(ScriptValue::ofFloat(std::strtod(text.c_str(), nullptr)));
    // Parsed in 64 bits so that 2147483648 can be read and then refused, while -2147483648 is
    // still allowed. Text too long even for 64 bits is caught through ec.
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    (void)end;
    if (ec != std::errc() || v < INT32_MIN || v > INT32_MAX) fail("integer out of range: " + text);
    return literal(ScriptValue::ofInt(static_cast<int32_t>(v)));
  }

  Node named() {
    std::string n = name("");
    std::string key = lower(n);
    // Constants are matched before globals and in any letter case. A global's name, by contrast,
    // goes to the host spelled as typed.
    if (key == "void") return literal(ScriptValue::voidValue());
    if (key == "empty") return literal(ScriptValue::ofString(""));
    if (key == "return") return literal(ScriptValue::ofString("\r"));
    if (key == "quote") return literal(ScriptValue::ofString("\""));
    if (key == "tab") return literal(ScriptValue::ofString("\t"));
    if (key == "space") return literal(ScriptValue::ofString(" "));
    skipBlanks();
    // xtra has this meaning just before a string. The reference is not a value: it is kept as its
    // own kind of node for new to inspect.
    if (key == "xtra" && peek() == '"') {
      Node x;
      x.kind = Node::Kind::XtraRef;
      x.name = stringLiteral();
      return x;
    }
    // Blanks were skipped, so `getv (x)` is a call too.
    if (peek() == '(') return call(n);
    Node g;
    g.kind = Node::Kind::Global;
    g.name = n;
    return g;
  }

  Node call(const std::string& shownName) {
    // An unknown function is an error of parsing, so none of the line's arguments have been
    // evaluated when it is reported.
    const FunctionInfo* f = findFunction(lower(shownName));
    if (!f) fail("unknown function " + shownName);
    ++pos_;  // '('
    Node n;
    n.kind = Node::Kind::Call;
    n.function = f;
    skipBlanks();
    if (peek() == ')') {
      ++pos_;
    } else {
      for (;;) {
        n.items.push_back(value("an argument"));
        skipBlanks();
        if (peek() == ')') {
          ++pos_;
          break;
        }
        expect(',', "expected ',' or ')' after an argument of " + std::string(f->shown));
      }
    }
    // The number of arguments is settled here, which lets Evaluator::call index items[0] and
    // items[1] without checking.
    int count = static_cast<int>(n.items.size());
    if (count < f->minArgs || (f->maxArgs >= 0 && count > f->maxArgs))
      fail(std::string(f->shown) + " takes " + std::to_string(f->minArgs) +
           (f->minArgs == 1 ? " argument" : " arguments"));
    return n;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

// Walks the tree and turns it into a value, sending calls and globals to the host. Operands and
// arguments are evaluated left to right, which matters because a nested call can change what a
// later one sees.
class Evaluator {
 public:
  explicit Evaluator(ScriptHost& host) : host_(host) {}

  ScriptValue eval(const Node& n) {
    switch (n.kind) {
      case Node::Kind::Literal:
        return n.value;
      case Node::Kind::Global:
        return host_.getGlobal(n.name);
      case Node::Kind::List: {
        std::vector<ScriptValue> items;
        for (const Node& item : n.items) items.push_back(eval(item));
        return ScriptValue::ofList(std::move(items));
      }
      case Node::Kind::Join: {
        // Two separate statements fix the order; inside one C++ sum the right operand could run
        // first. Text forms drop a string's quotes and make VOID empty, so `1.5 & VOID & "a"`
        // gives `1.5000a`.
        std::string left = textForm(eval(n.items[0]));
        std::string right = textForm(eval(n.items[1]));
        return ScriptValue::ofString(left + (n.spaced ? " " : "") + right);
      }
      case Node::Kind::XtraRef:
        throw ScriptError("xtra \"" + n.name + "\" can only be given to new");
      case Node::Kind::Call:
        return call(n);
    }
    return {};
  }

 private:
  ScriptValue call(const Node& n) {
    switch (n.function->id) {
      case Function::Quillbox: {
        std::vector<ScriptValue> args;
        for (const Node& a : n.items) args.push_back(eval(a));
        return host_.callQuillbox(args);
      }
      case Function::NumToChar: {
        ScriptValue v = eval(n.items[0]);
        // The result is one raw byte, not an encoded character: 233 yields the single byte 0xE9.
        if (v.kind != ScriptValue::Kind::Integer || v.integer < 0 || v.integer > 255)
          throw ScriptError("numToChar needs an integer from 0 to 255");
        return ScriptValue::ofString(std::string(1, static_cast<char>(v.integer)));
      }
      case Function::New: {
        const Node& arg = n.items[0];
        // The argument is examined as a node and never evaluated, because eval throws for an
        // XtraRef.
        if (arg.kind != Node::Kind::XtraRef) throw ScriptError("new needs xtra \"Quillbox\"");
        if (lower(arg.name) != "quillbox") throw ScriptError("unknown xtra \"" + arg.name + "\"");
        return host_.newXtra();
      }
      case Function::Forget:
        host_.forget(eval(n.items[0]));
        return {};
      case Function::Getv:
        return host_.getv(eval(n.items[0]));
      case Function::Setv: {
        // Evaluated ahead of the call, since C++ does not fix the order of a function's arguments
        // and the value's expression may call the host as well.
        ScriptValue object = eval(n.items[0]);
        host_.setv(object, eval(n.items[1]));
        return {};
      }
    }
    return {};
  }

  ScriptHost& host_;
};

void appendJsonString(std::string& out, const std::string& bytes) {
  out += '"';
  // Read as unsigned: with a signed char, bytes from 0x80 up would be negative and pass for
  // control characters.
  for (unsigned char b : bytes) {
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", b);
          out += buf;
        } else if (b < 0x80) {
          out += static_cast<char>(b);
        } else {
          // The byte stands for the code point of the same number.
          out += static_cast<char>(0xC0 | (b >> 6));
          // Byte 0xE9 becomes 0xC3 0xA9: the top two bits go in the first byte and the low six in
          // this one. Two bytes are enough for values up to 0xFF.
          out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
  }
  out += '"';
}

void appendJson(std::string& out, const ScriptValue& v) {
  switch (v.kind) {
    case ScriptValue::Kind::Void:
      out += "null";
      break;
    case ScriptValue::Kind::Integer:
      out += std::to_string(v.integer);
      break;
    case ScriptValue::Kind::Float: {
      // JSON has no way to write infinity or NaN, so they come out like a void.
      if (!std::isfinite(v.number)) {
        out += "null";
        break;
      }
      char buf[64];
      // Writes the shortest text that reads back as the same double, so 0.1 stays `0.1` here where
      // textForm gives `0.1000`.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.number);
      (void)ec;
      std::string text(buf, end);
      // Keep it a float for readers that tell 2 from 2.0.
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      out += text;
      break;
    }
    case ScriptValue::Kind::String:
      appendJsonString(out, v.text);
      break;
    case ScriptValue::Kind::Symbol:
      // Wrapped in an object so that a reader can tell #ok from the string "ok".
      out += "{\"symbol\":";
      appendJsonString(out, v.text);
      out += '}';
      break;
    case ScriptValue::Kind::List:
      out += '[';
      for (size_t i = 0; i < v.list.size(); ++i) {
        if (i) out += ',';
        appendJson(out, v.list[i]);
      }
      out += ']';
      break;
    case ScriptValue::Kind::Object:
      out += "{\"object\":" + std::to_string(v.integer) + "}";
      break;
  }
}

}  // namespace

std::string putForm(const ScriptValue& v) {
  switch (v.kind) {
    case ScriptValue::Kind::Void:
      return "<Void>";
    case ScriptValue::Kind::String:
      return "\"" + v.text + "\"";
    case ScriptValue::Kind::Symbol:
      return "#" + v.text;
    case ScriptValue::Kind::List: {
      std::string s = "[";
      for (size_t i = 0; i < v.list.size(); ++i) {
        if (i) s += ", ";
        s += putForm(v.list[i]);
      }
      return s + "]";
    }
    default:
      // Integers, floats and objects look the same in both forms. Lists must be handled above:
      // textForm hands them back to putForm, and the two would call each other without end.
      return textForm(v);
  }
}

std::string textForm(const ScriptValue& v) {
  switch (v.kind) {
    case ScriptValue::Kind::Void:
      return "";
    case ScriptValue::Kind::Integer:
      return std::to_string(v.integer);
    case ScriptValue::Kind::Float:
      return floatText(v.number);
    case ScriptValue::Kind::String:
    case ScriptValue::Kind::Symbol:
      return v.text;
    case ScriptValue::Kind::List:
      // Strings within a list keep their quotes even when the list is joined to text: `"n" &
      // ["a"]` gives `n["a"]`.
      return putForm(v);
    case ScriptValue::Kind::Object:
      return "<Object " + std::to_string(v.integer) + ">";
  }
  return "";
}

std::string jsonForm(const ScriptValue& v) {
  std::string s;
  appendJson(s, v);
  return s;
}

// Both references are kept, so the host and the stream must outlive the runner.
ScriptRunner::ScriptRunner(ScriptHost& host, std::ostream& out, bool json) : host_(host), out_(out), json_(json) {}

void ScriptRunner::runLine(const std::string& line) {
  std::string text = withoutComment(line);
  // The parser is gone after this line, but the statement owns its names and values, so it does
  // not depend on it. A parse error throws here, before the host is called.
  Statement st = Parser(text).statement();
  Evaluator ev(host_);
  switch (st.kind) {
    case Statement::Kind::None:
      break;
    case Statement::Kind::Put: {
      ScriptValue v = ev.eval(st.expr);
      if (json_) {
        // A CR stays escaped as \r in JSON, which keeps each value on one line; the plain form
        // below can spread over several.
        out_ << jsonForm(v) << '\n';
      } else {
        // A CR in a string shows as a line break, as the host's message window does.
        std::string shown = putForm(v);
        // Done on the finished text, so strings nested in lists are covered too.
        for (char& c : shown)
          if (c == '\r') c = '\n';
        out_ << "-- " << shown << '\n';
      }
      break;
    }
    case Statement::Kind::Set:
      // The value is computed before the host is asked to store it, so an expression that throws
      // leaves the global as it was.
      host_.setGlobal(st.name, ev.eval(st.expr));
      break;
    case Statement::Kind::Eval:
      ev.eval(st.expr);
      break;
    case Statement::Kind::ClearGlobals:
      host_.clearGlobals();
      break;
  }
}

int runScript(std::istream& in, ScriptHost& host, std::ostream& out, std::ostream& err,
              const RunOptions& options) {
  ScriptRunner runner(host, out, options.json);
  int status = 0;
  std::string line;
  // Blank and comment lines are counted as well, so the number in an error message is the line's
  // place in the script.
  for (long number = 1;; ++number) {
    if (options.prompt) out << "> " << std::flush;
    if (!std::getline(in, line)) break;
    // Scripts with CR LF line ends leave a CR here. skipBlanks does not pass over it, so even an
    // empty line would fail to parse.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    try {
      runner.runLine(line);
    } catch (const std::exception& e) {
      // Earlier output is pushed out first, so that on a shared terminal the error appears after
      // the results that came before it.
      out << std::flush;
      err << "quillbox: " << number << ": " << e.what() << std::endl;
      // Never set back to 0: with keepGoing later lines still run, but the final status tells that
      // one failed.
      status = 2;
      if (!options.keepGoing) return status;
    }
    if (options.prompt) out << std::flush;
  }
  // Input ended while a prompt was waiting, so this moves whatever is printed next off the
  // prompt's line.
  if (options.prompt) out << '\n';
  return status;
}

}  // namespace qbtool
