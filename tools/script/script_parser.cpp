/*
 * Turns the tokens from scan into the tree the interpreter runs, by recursive descent that mostly
 * looks one or two tokens ahead. all() splits a source into includes, handlers and top-level
 * statements; statement() chooses by the first word, block() gathers nested statements, and
 * expression() works down the precedence levels to primary(). Names are settled on the way: while
 * scope_ is set they can become numbered local slots, otherwise they are globals. Faults leave as
 * exceptions, and blockDepth_ decides whether running out of tokens is an error or a call for more
 * input. parseLiteral reuses all this to read one constant from a text.
 */
#include "script_parser.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <set>

namespace qbtool {

namespace {

// Words of the language: no variable, parameter or handler takes their names.
bool isKeyword(const std::string& w) {
  // The words are in lower case, so callers pass Token::lower. Built-in functions are not listed:
  // a variable may share their names, and handler() refuses them by a check of its own. Words such
  // as number, chars or arguments, which gain a meaning only behind `the`, stay free as names.
  static const std::set<std::string> kWords = {
      "put",    "set",   "if",     "then",   "else",   "end",      "repeat",       "while",  "with",
      "to",     "down",  "in",     "exit",   "next",   "return",   "on",           "global", "the",
      "of",     "and",   "or",     "not",    "mod",    "contains", "starts",       "char",   "word",
      "item",   "line",  "into",   "after",  "before", "halt",     "print",        "write",  "warn",
      "progress", "void", "empty", "quote",  "tab",    "space",    "true",         "false",  "xtra",
      "help",   "clearglobals", "case", "tell", "property", "include"};
  return kWords.count(w) != 0;
}

// Constructs of the host language this runner does not have, with what to use.
const char* unsupported(const std::string& w) {
  // Expects lower case and returns null for a word that is not refused. The three words are
  // keywords as well, so newName turns them down as names with its own message.
  if (w == "case") return "case statements are not supported; use if ... else if";
  if (w == "tell") return "tell is not supported";
  if (w == "property") return "properties are not supported; use globals or handler arguments";
  return nullptr;
}

// The names of the handler being read, keyed in lower case. `count` is the next free slot and
// parameters come first: `on add a, b` with a later local c gives a 0, b 1, c 2 and a count of 3.
// A name is in locals or in globals, not in both.
struct Scope {
  std::map<std::string, int> locals;
  std::set<std::string> globals;
  int count = 0;
};

// Keeps references to the tokens and the program, so both must outlive it. The token list must not
// be empty and must end with End, because peek and take rely on that last token. After a throw the
// counters and scope_ stay as they were at the fault; parseProgram and parseLiteral build a new
// parser for each run.
class Parser {
 public:
  // `redefine` lets a handler replace an earlier one of the same name; `included` limits the
  // source to handlers and include lines.
  Parser(const std::vector<Token>& tokens, Program& program, bool redefine, bool included = false)
      : t_(tokens), program_(program), redefine_(redefine), included_(included) {}

  void all() {
    for (;;) {
      skipNewlines();
      if (peek().kind == Token::Kind::End) return;
      if (isWord("on")) {
        handler();
      } else if (isWord("include")) {
        include();
      } else if (included_) {
        fail(peek(), "an included script holds only handlers and include lines; this statement would never run");
      } else {
        Stmt st = statement(false);
        endOfStatement();
        // Statements are stored as they are read, so those ahead of a syntax error are already in
        // program_.top when it is thrown.
        program_.top.push_back(std::move(st));
      }
    }
  }

  // Accepts one expression followed by nothing but line ends. The expression need not be constant;
  // parseLiteral has constant() decide that.
  Expr literalOnly() {
    Expr e = expression();
    skipNewlines();
    if (peek().kind != Token::Kind::End) fail(peek(), "unexpected " + shown(peek()));
    return e;
  }

 private:
  // ---- tokens ----
  const Token& peek(size_t ahead = 0) const {
    // Past the end the last token answers again, so callers can look ahead without a bounds check.
    size_t i = pos_ + ahead;
    return i < t_.size() ? t_[i] : t_.back();
  }
  const Token& take() {
    const Token& t = peek();
    // The last token is not stepped over: taking End returns it and leaves it current, so a loop
    // waiting for End still finds it.
    if (pos_ < t_.size() - 1) ++pos_;
    return t;
  }
  // Compares the lower-case form, so `w` must be lower case too. A quoted "end" is a String token
  // and does not match.
  bool isWord(const char* w, size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.kind == Token::Kind::Name && t.lower == w;
  }
  bool isOp(const char* op, size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.kind == Token::Kind::Op && t.text == op;
  }
  bool atLineEnd() const {
    auto k = peek().kind;
    return k == Token::Kind::Newline || k == Token::Kind::End;
  }
  void skipNewlines() {
    while (peek().kind == Token::Kind::Newline) take();
  }
  [[noreturn]] void fail(const Token& t, const std::string& message) {
    // Tokens that run out inside an open block mean the source may go on, as with `repeat while x`
    // and no end yet. scan puts a Newline before End on a line with tokens, so a statement cut
    // short fails at that Newline, as a plain ScriptError.
    if (t.kind == Token::Kind::End && blockDepth_ > 0) throw NeedMoreLines(at(t.line, t.col, message));
    throw ScriptError(at(t.line, t.col, message));
  }
  static std::string place(int line, int col) { return std::to_string(line) + ":" + std::to_string(col); }
  static std::string shown(const Token& t) {
    switch (t.kind) {
      case Token::Kind::Newline: return "end of line";
      case Token::Kind::End: return "end of the script";
      case Token::Kind::String: return "\"" + t.text + "\"";
      case Token::Kind::Symbol: return "#" + t.text;
      case Token::Kind::Op: return "'" + t.text + "'";
      default: return t.text;
    }
  }
  void expectOp(const char* op, const std::string& message) {
    if (!isOp(op)) fail(peek(), message);
    take();
  }
  void expectWord(const char* w, const std::string& message) {
    if (!isWord(w)) fail(peek(), message);
    take();
  }
  void endOfStatement() {
    // The Newline itself stays unread; the loops in all() and block() skip it before the next
    // statement.
    if (!atLineEnd()) fail(peek(), "unexpected " + shown(peek()));
  }

  // ---- names ----
  const Token& newName(const std::string& what) {
    const Token& t = peek();
    if (t.kind != Token::Kind::Name) fail(t, what);
    // The caller's message covers a token that is not a name at all; a keyword gets this one
    // instead.
    if (isKeyword(t.lower)) fail(t, t.text + " is a word of the language, not a name");
    return take();
  }

  // Inside a handler a name not declared global becomes a local at its first mention, even one
  // that merely reads it. Later mentions share the slot whatever their case, so Total and total
  // are one variable. At the top level, where scope_ is null, the name is a global. The Expr keeps
  // the spelling of this mention.
  Expr variable(const Token& t) {
    Expr e;
    e.line = t.line;
    e.col = t.col;
    e.file = t.file;
    e.name = t.text;
    if (scope_ && !scope_->globals.count(t.lower)) {
      // try_emplace leaves an existing slot alone, so count grows for new names only.
      auto [it, added] = scope_->locals.try_emplace(t.lower, scope_->count);
      if (added) ++scope_->count;
      e.kind = Expr::Kind::Local;
      e.slot = it->second;
    } else {
      e.kind = Expr::Kind::Global;
    }
    return e;
  }

  Expr target(const std::string& what) { return variable(newName(what)); }

  // include "NAME": its handlers join the script's before it runs.
  void include() {
    const Token& word = take();
    const Token& name = peek();
    if (name.kind != Token::Kind::String || name.text.empty()) fail(name, "include needs the script's name in quotes");
    take();
    endOfStatement();
    // Records the name and the place of the word include; nothing is opened or read here.
    program_.includes.push_back(Include{name.text, word.file, word.line, word.col});
  }

  // ---- handlers ----
  void handler() {
    const Token& on = take();
    const Token& nameTok = newName("on needs a handler name");
    // call() looks for a built-in first, so a handler of the same name could not be reached.
    if (findBuiltin(nameTok.lower)) fail(nameTok, nameTok.text + " is a built-in function; pick another handler name");
    auto h = std::make_unique<Handler>();
    h->name = nameTok.text;
    h->line = on.line;
    h->col = on.col;
    h->file = on.file;
    Scope scope;
    // The parentheses are optional: `on add a, b` and `on add(a, b)` read alike, and `on add()`
    // has no parameters.
    bool paren = isOp("(");
    if (paren) take();
    if (!atLineEnd() && !(paren && isOp(")"))) {
      for (;;) {
        const Token& p = newName("expected a parameter name");
        if (scope.locals.count(p.lower)) fail(p, "parameter " + p.text + " is named twice");
        scope.locals[p.lower] = scope.count++;
        if (!isOp(",")) break;
        take();
      }
    }
    if (paren) expectOp(")", "expected ')' after the parameters");
    endOfStatement();
    // Taken before the body is read, because count then goes on growing with the handler's locals.
    h->paramCount = scope.count;
    // Points to a variable of this method, so it has to be cleared again before the method
    // returns. While it is set, names resolve against this handler; the raised blockDepth_ makes
    // End inside the body a request for more lines.
    scope_ = &scope;
    ++blockDepth_;
    std::string lowerName = lowerCase(h->name);
    h->body = block([&] {
      // Both `end` alone and `end NAME` close a handler, and the name may differ in case.
      if (atLineEnd()) return;
      if (peek().kind == Token::Kind::Name && peek().lower == lowerName) {
        take();
        return;
      }
      fail(peek(), "expected end " + h->name + " (the handler begins at " + place(h->line, h->col) + ")");
    }, nullptr, "the handler " + h->name + " at " + place(h->line, h->col) +
                   " has no end");
    --blockDepth_;
    scope_ = nullptr;
    // Read after the body, when its locals have their slots; the number includes the parameters.
    h->localCount = scope.count;
    endOfStatement();
    // The handler joins the program here, after its end line has been checked, so an unfinished or
    // faulty one leaves the list as it was. With redefine_ a new handler takes the old one's place
    // in the list; without it a second definition is an error that names the first.
    for (auto& old : program_.handlers) {
      if (lowerCase(old->name) != lowerName) continue;
      if (!redefine_)
        fail(nameTok, "handler " + h->name + " is defined twice (first at " + place(old->line, old->col) +
                          (old->file == nameTok.file ? ""
                           : old->file == 0  ? " of the script"
                                             : " of " + program_.files[static_cast<size_t>(old->file)]) +
                          ")");
      old = std::move(h);
      return;
    }
    program_.handlers.push_back(std::move(h));
  }

  // Statements up to a line that begins with `end` (or `else`, when elseSeen
  // is given). The end word itself is taken; onEnd checks what follows it.
  template <class OnEnd>
  Block block(OnEnd onEnd, bool* elseSeen, const std::string& unclosed) {
    Block body;
    for (;;) {
      skipNewlines();
      const Token& t = peek();
      if (t.kind == Token::Kind::End) {
        fail(t, unclosed);
      }
      if (isWord("end")) {
        take();
        onEnd();
        return body;
      }
      if (isWord("else")) {
        // elseSeen is null for a handler, a repeat and the closing part of an if, none of which
        // can take an else.
        if (!elseSeen) fail(t, "else without an open if");
        *elseSeen = true;
        // The else stays unread, because ifStatement has to take it and then see whether an `if`
        // follows.
        return body;
      }
      if (isWord("on")) fail(t, "a handler cannot begin inside a block or another handler");
      body.push_back(statement(false));
      endOfStatement();
    }
  }

  // Counts one open block for as long as the guard lives. That bounds the recursion between
  // statement() and block(), and lets fail() tell an unclosed block from a plain error. A handler
  // raises the same counter itself, so its body already uses up one level.
  struct BlockGuard {
    Parser& p;
    explicit BlockGuard(Parser& parser, const Token& t) : p(parser) {
      if (++p.blockDepth_ > kMaxBlockDepth)
        p.fail(t, "blocks nest deeper than " + std::to_string(kMaxBlockDepth) + " levels");
    }
    ~BlockGuard() { --p.blockDepth_; }
  };

  // ---- statements ----
  Stmt statement(bool oneLine) {
    // Reads one statement and leaves its line end to the caller. `oneLine` marks a statement
    // behind then or else on the same line, where repeat and an if with lines of its own are
    // refused. The order of the tests matters: words of the language first, then the assignment
    // forms, and calls last.
    const Token& first = peek();
    Stmt st;
    st.line = first.line;
    st.col = first.col;
    st.file = first.file;
    // A number, string, symbol or operator at the front, such as the bracket of a list, can only
    // begin an expression.
    if (first.kind != Token::Kind::Name) {
      st.kind = Stmt::Kind::Eval;
      st.exprs.push_back(expression());
      return st;
    }
    const std::string& w = first.lower;
    if (const char* why = unsupported(w)) fail(first, why);
    if (w == "include") fail(first, "include belongs at the top of a script, outside handlers and blocks");
    if (w == "put") return putStatement(st);
    if (w == "set") {
      take();
      if (isWord("the")) return theAssignment(st);
      st.target = target("set needs a variable's name");
      // `set` has already said that this is an assignment, so the bracket needs no look ahead,
      // unlike the bare form further down.
      if (isOp("[")) return indexAssignment(st);
      if (isOp("=") || isWord("to")) {
        take();
      } else {
        fail(peek(), "expected '=' or 'to' after the name");
      }
      st.kind = Stmt::Kind::Assign;
      st.exprs.push_back(value("expected a value to set"));
      return st;
    }
    // `the number of ...` is an expression; it passes this test and ends in the keyword case
    // below.
    if (w == "the" && !isWord("number", 1)) return theAssignment(st);
    if (w == "global") {
      take();
      for (;;) {
        if (atLineEnd()) fail(peek(), "global needs names");
        const Token& n = newName("global needs names");
        // The declaration does its work while parsing: names go into scope_->globals, and mentions
        // further down resolve to the global. A parameter or a name used earlier is refused, since
        // it already has a local slot. Naming a global twice does no harm. At the top level names
        // are global anyway, so just their form is checked.
        if (scope_) {
          if (scope_->locals.count(n.lower) && !scope_->globals.count(n.lower))
            fail(n, n.text + " is already a local of this handler");
          scope_->globals.insert(n.lower);
        }
        if (!isOp(",")) break;
        take();
      }
      return st;
    }
    if (w == "clearglobals") {
      take();
      if (isOp("(")) {
        take();
        expectOp(")", "expected ')'");
      }
      st.kind = Stmt::Kind::ClearGlobals;
      return st;
    }
    if (w == "if") return ifStatement(st, oneLine);
    if (w == "repeat") {
      if (oneLine) fail(first, "repeat needs lines of its own");
      return repeatStatement(st);
    }
    if (w == "exit") {
      take();
      if (isWord("repeat")) {
        take();
        // A handler cannot begin inside a block, so a count above zero means a repeat in this same
        // handler or at this same top level.
        if (repeatDepth_ == 0) fail(first, "exit repeat outside a repeat");
        st.kind = Stmt::Kind::ExitRepeat;
        return st;
      }
      // `exit` alone is a return without a value, so it needs a handler around it.
      if (!scope_) fail(first, "exit outside a handler (use halt to stop the script)");
      st.kind = Stmt::Kind::Return;
      return st;
    }
    if (w == "next") {
      take();
      expectWord("repeat", "expected repeat after next");
      if (repeatDepth_ == 0) fail(first, "next repeat outside a repeat");
      st.kind = Stmt::Kind::NextRepeat;
      return st;
    }
    if (w == "return") {
      take();
      if (!scope_) fail(first, "return outside a handler (use halt to stop the script)");
      st.kind = Stmt::Kind::Return;
      // The `else` test serves the one-line if: in `if a then return else halt` the return has no
      // value.
      if (!atLineEnd() && !isWord("else")) st.exprs.push_back(expression());
      return st;
    }
    if (w == "halt") {
      take();
      st.kind = Stmt::Kind::Halt;
      if (!atLineEnd() && !isWord("else")) st.exprs.push_back(expression());
      return st;
    }
    if (w == "print" || w == "write" || w == "warn") {
      take();
      st.kind = w == "print" ? Stmt::Kind::Print : w == "write" ? Stmt::Kind::Write : Stmt::Kind::Warn;
      st.exprs.push_back(value(w + " needs a value"));
      return st;
    }
    if (w == "progress") {
      take();
      st.kind = Stmt::Kind::Progress;
      if (atLineEnd() || isWord("else")) return st;
      st.exprs.push_back(expression());
      expectOp(",", "progress takes the records done and the total");
      st.exprs.push_back(value("progress takes the records done and the total"));
      return st;
    }
    if (w == "help") {
      take();
      st.kind = Stmt::Kind::Help;
      return st;
    }
    if (w == "on") fail(first, "a handler cannot begin inside a block or another handler");
    if (w == "end" || w == "else" || w == "then") fail(first, first.text + " without an open block");
    // NAME = EXPR, NAME[I] = EXPR
    if (isOp("=", 1)) {
      // NAME = at the front of a statement is an assignment, not a comparison. The empty message
      // cannot appear, because the token is known to be a name; a keyword here still fails in
      // newName.
      st.target = target("");
      take();
      st.kind = Stmt::Kind::Assign;
      st.exprs.push_back(value("expected a value to set"));
      return st;
    }
    if (isOp("[", 1) && !isKeyword(w) && !findBuiltin(w)) {
      // `x[1] = 2` and `show [1, 2]` begin alike. Without an `=` behind the matching bracket the
      // parser goes back to the name, and the bracket is read as a list argument of a call. The
      // copy in `probe` keeps st as it was for that case.
      size_t save = pos_;
      Stmt probe = st;
      probe.target = target("");
      if (indexAssignmentAhead()) return indexAssignment(probe);
      pos_ = save;
    }
    // With a parenthesis the call may open a longer expression, such as `f(1) + 2`, so the
    // expression parser takes it from the name on.
    if (isKeyword(w) || isOp("(", 1)) {
      st.kind = Stmt::Kind::Eval;
      st.exprs.push_back(expression());
      return st;
    }
    // NAME ARG, ARG: a handler or built-in called as a statement.
    take();
    st.kind = Stmt::Kind::Eval;
    // The arguments run to the end of the line or to an else. A name alone is a call without
    // arguments, and `foo -1` passes -1 instead of subtracting, because what follows the name is
    // read as an argument.
    std::vector<Expr> args;
    if (!atLineEnd() && !isWord("else")) {
      for (;;) {
        args.push_back(expression());
        if (!isOp(",")) break;
        take();
      }
    }
    st.exprs.push_back(call(first, std::move(args)));
    return st;
  }

  // After NAME: is this `[ ... ] = `? Scans to the matching bracket.
  bool indexAssignmentAhead() const {
    // Looks without moving pos_. In `a[b[1]] = 2` the depth goes 1, 2, 1, 0, so the `=` is sought
    // behind the outer bracket. A bracket inside a string does not count, since it is not an Op
    // token, and the search stops at the line's end.
    size_t i = pos_;
    if (!(t_[i].kind == Token::Kind::Op && t_[i].text == "[")) return false;
    int depth = 0;
    for (; i < t_.size(); ++i) {
      const Token& t = t_[i];
      if (t.kind == Token::Kind::Newline || t.kind == Token::Kind::End) return false;
      if (t.kind != Token::Kind::Op) continue;
      if (t.text == "[") ++depth;
      if (t.text == "]" && --depth == 0) break;
    }
    return i + 1 < t_.size() && t_[i + 1].kind == Token::Kind::Op && t_[i + 1].text == "=";
  }

  // The caller has set st.target and stands on the bracket. exprs receives the index first and the
  // value second. The result is moved out of `st`, which the callers do not use again.
  Stmt indexAssignment(Stmt& st) {
    take();  // '['
    st.kind = Stmt::Kind::AssignIndex;
    st.exprs.push_back(value("expected an index"));
    expectOp("]", "expected ']'");
    if (isOp("=") || isWord("to")) {
      take();
    } else {
      fail(peek(), "expected '=' or 'to' after the index");
    }
    st.exprs.push_back(value("expected a value to set"));
    return std::move(st);
  }

  // Serves both `set the itemDelimiter to X` and `the itemDelimiter = X`; in both the word `the`
  // is still unread on entry.
  Stmt theAssignment(Stmt& st) {
    expectWord("the", "expected the");
    const Token& p = peek();
    if (!isWord("itemdelimiter")) fail(p, "only the itemDelimiter can be set");
    take();
    if (isOp("=") || isWord("to")) {
      take();
    } else {
      fail(peek(), "expected '=' or 'to' after the itemDelimiter");
    }
    st.kind = Stmt::Kind::SetItemDelimiter;
    st.exprs.push_back(value("expected a value to set"));
    return std::move(st);
  }

  Stmt putStatement(Stmt& st) {
    take();
    if (atLineEnd()) fail(peek(), "put needs a value");
    st.kind = Stmt::Kind::Put;
    st.exprs.push_back(expression());
    // The expression stops in front of these words because none of them is an operator. Without
    // one the statement stays a plain Put and has no target.
    if (isWord("into") || isWord("after") || isWord("before")) {
      const std::string how = take().lower;
      st.kind = how == "into" ? Stmt::Kind::PutInto : how == "after" ? Stmt::Kind::PutAfter : Stmt::Kind::PutBefore;
      if (isWord("char") || isWord("word") || isWord("item") || isWord("line"))
        fail(peek(), "put into a chunk is not supported; build the text with & instead");
      st.target = target("put " + how + " needs a variable's name");
    }
    return std::move(st);
  }

  Stmt ifStatement(Stmt& st, bool oneLine) {
    // exprs[i] is the condition of blocks[i], and one block more than there are conditions is the
    // final else. An if, one else if and an else give two conditions and three blocks.
    const Token& ifTok = take();
    st.kind = Stmt::Kind::If;
    st.exprs.push_back(value("if needs a condition"));
    expectWord("then", "expected then after the condition");
    if (!atLineEnd()) {
      // One line: if C then S [else S]; S may be another such if.
      BlockGuard guard(*this, ifTok);
      // The inner statement takes an else before the outer one can: in `if a then if b then x else
      // y` the else belongs to b.
      st.blocks.emplace_back();
      st.blocks.back().push_back(statement(true));
      if (isWord("else")) {
        take();
        st.blocks.emplace_back();
        if (atLineEnd()) fail(peek(), "expected a statement after else");
        st.blocks.back().push_back(statement(true));
      }
      return std::move(st);
    }
    if (oneLine) fail(ifTok, "an if with lines of its own cannot follow then or else on one line");
    BlockGuard guard(*this, ifTok);
    const std::string unclosed =
        "the if at " + place(ifTok.line, ifTok.col) + " has no end if";
    auto endIf = [&] { expectWord("if", "expected end if (the if begins at " +
                                                          place(ifTok.line, ifTok.col) + ")"); };
    for (;;) {
      bool elseSeen = false;
      st.blocks.push_back(block(endIf, &elseSeen, unclosed));
      if (!elseSeen) return std::move(st);
      take();  // else
      // else if adds a condition to this same statement instead of nesting a new one, so one `end
      // if` closes the whole chain and a long chain does not use up block levels.
      if (isWord("if")) {
        take();
        st.exprs.push_back(value("else if needs a condition"));
        expectWord("then", "expected then after the condition");
        if (!atLineEnd()) fail(peek(), "after else if ... then, begin the statements on the next line");
        continue;
      }
      if (!atLineEnd()) fail(peek(), "after else, begin the statements on the next line");
      st.blocks.push_back(block(endIf, nullptr, unclosed));
      return std::move(st);
    }
  }

  Stmt repeatStatement(Stmt& st) {
    const Token& rep = take();
    BlockGuard guard(*this, rep);
    if (isWord("while")) {
      take();
      st.kind = Stmt::Kind::While;
      st.exprs.push_back(value("repeat while needs a condition"));
    } else if (isWord("with")) {
      take();
      // exprs holds the first value, then the last: `repeat with i = 10 down to 1` stores 10 and 1
      // with `down` set. The variable is resolved before the bounds are read.
      st.target = target("repeat with needs a variable's name");
      if (isWord("in")) {
        take();
        st.kind = Stmt::Kind::RepeatIn;
        st.exprs.push_back(value("repeat with ... in needs a list"));
      } else {
        expectOp("=", "expected '=' or in after the variable");
        st.kind = Stmt::Kind::RepeatRange;
        st.exprs.push_back(value("expected the first value"));
        if (isWord("down")) {
          take();
          st.down = true;
        }
        expectWord("to", st.down ? "expected to after down" : "expected to or down to");
        st.exprs.push_back(value("expected the last value"));
      }
    } else {
      fail(peek(), "expected while or with after repeat");
    }
    endOfStatement();
    // Raised for the body alone, where `exit repeat` and `next repeat` are allowed.
    ++repeatDepth_;
    st.blocks.push_back(block([&] {
      expectWord("repeat", "expected end repeat (the repeat begins at " + place(rep.line, rep.col) + ")");
    }, nullptr, "the repeat at " + place(rep.line, rep.col) + " has no end repeat"));
    --repeatDepth_;
    return std::move(st);
  }

  // ---- expressions ----
  Expr value(const std::string& what) {
    // Says which part is missing when the line ends early; other unsuitable tokens get their
    // message from primary().
    if (atLineEnd()) fail(peek(), what);
    return expression();
  }

  static Expr node(Expr::Kind kind, const Token& t) {
    Expr e;
    e.kind = kind;
    e.line = t.line;
    e.col = t.col;
    e.file = t.file;
    return e;
  }

  // One precedence level of left-to-right binary operators, kept as one node
  // with every operand, so a long chain needs no recursion to run.
  template <class Next, class Match>
  Expr level(Expr::Kind kind, Next next, Match match) {
    // match() reports the operator at the cursor as a char, or 0 for none, without taking it. A
    // lone operand comes back as it is, with no node around it. `1 + 2 - 3` becomes kids 1, 2, 3
    // with ops '+', '-', so ops[i] stands between kids[i] and kids[i + 1]. The chain takes the
    // position of its first operand.
    Expr first = next();
    char op = match();
    if (!op) return first;
    Expr chain = node(kind, peek());
    chain.line = first.line;
    chain.col = first.col;
    chain.file = first.file;
    chain.kids.push_back(std::move(first));
    while (op) {
      const Token& opTok = take();
      if (atLineEnd()) fail(peek(), "expected a value after " + shown(opTok));
      chain.ops.push_back(op);
      chain.kids.push_back(next());
      op = match();
    }
    return chain;
  }

  // The loosest level. `and` and `or` share it, so `a or b and c` groups as (a or b) and c.
  // Tighter levels follow in the order comparison, join, sum, product, unary; `not a = b`
  // therefore compares (not a) with b.
  Expr expression() {
    return level(Expr::Kind::Logic, [&] { return comparison(); }, [&]() -> char {
      if (isWord("and")) return 'a';
      if (isWord("or")) return 'o';
      return 0;
    });
  }
  // ops holds single chars, so the operators of two characters and the word operators get a letter
  // or sign of their own; `!` here means `<>`, while in unary() it means not.
  Expr comparison() {
    return level(Expr::Kind::Compare, [&] { return join(); }, [&]() -> char {
      const Token& t = peek();
      if (t.kind == Token::Kind::Op) {
        if (t.text == "=") return '=';
        if (t.text == "<>") return '!';
        if (t.text == "<") return '<';
        if (t.text == ">") return '>';
        if (t.text == "<=") return 'l';
        if (t.text == ">=") return 'g';
      }
      if (isWord("contains")) return 'c';
      if (isWord("starts")) return 's';
      return 0;
    });
  }
  // A bare `&` is 1 because 0 would say that there is no operator; `&&` is given as a space.
  Expr join() {
    return level(Expr::Kind::Join, [&] { return sum(); }, [&]() -> char {
      if (isOp("&")) return 1;
      if (isOp("&&")) return ' ';
      return 0;
    });
  }
  Expr sum() {
    return level(Expr::Kind::Arith, [&] { return product(); }, [&]() -> char {
      if (isOp("+")) return '+';
      if (isOp("-")) return '-';
      return 0;
    });
  }
  Expr product() {
    return level(Expr::Kind::Arith, [&] { return unary(); }, [&]() -> char {
      if (isOp("*")) return '*';
      if (isOp("/")) return '/';
      if (isWord("mod")) return '%';
      return 0;
    });
  }

  // Prefix minus and not, any number of them, kept in one node.
  Expr unary() {
    std::vector<char> ops;
    const Token& first = peek();
    while (isOp("-") || isWord("not")) {
      ops.push_back(isOp("-") ? '-' : '!');
      take();
      if (atLineEnd()) fail(peek(), ops.back() == '-' ? "expected a value after '-'" : "expected a value after not");
    }
    // A minus straight before a number is part of it: -2147483648 fits.
    if (!ops.empty() && ops.back() == '-' && peek().kind == Token::Kind::Integer) {
      const Token& n = take();
      // The limit is one higher than for a positive literal, since 2147483648 fits once negated.
      // Just the minus nearest the number is folded in: `- -5` becomes a Negate node over the
      // literal -5.
      if (n.integer > 2147483648LL) fail(n, "integer out of range: -" + n.text);
      ops.pop_back();
      Expr lit = node(Expr::Kind::Literal, first);
      lit.value = ScriptValue::ofInt(static_cast<int32_t>(-n.integer));
      return wrapUnary(std::move(ops), postfix(std::move(lit)), first);
    }
    if (!ops.empty() && ops.back() == '-' && peek().kind == Token::Kind::Float) {
      const Token& n = take();
      ops.pop_back();
      Expr lit = node(Expr::Kind::Literal, first);
      lit.value = ScriptValue::ofFloat(-n.number);
      return wrapUnary(std::move(ops), postfix(std::move(lit)), first);
    }
    return wrapUnary(std::move(ops), postfix(primary()), first);
  }
  // ops keeps the source order, so the operator nearest the operand is last: `not -x` gives '!',
  // '-'.
  Expr wrapUnary(std::vector<char> ops, Expr operand, const Token& first) {
    if (ops.empty()) return operand;
    Expr e = node(Expr::Kind::Negate, first);
    e.ops = std::move(ops);
    e.kids.push_back(std::move(operand));
    return e;
  }

  // Indexes nest to the left: `a[1][2]` is an Index of (a[1]) by 2. Reading them is a loop, yet
  // each one makes the tree a level deeper, so `added` counts them against the same limit as real
  // nesting.
  Expr postfix(Expr e) {
    if (isOp(".")) fail(peek(), "dot syntax is not supported; write the call as NAME(OBJECT, ...)");
    int added = 0;
    while (isOp("[")) {
      const Token& open = take();
      if (depth_ + added + 1 > kMaxExpressionDepth) fail(open, tooDeep());
      ++added;
      Expr index = node(Expr::Kind::Index, open);
      index.kids.push_back(std::move(e));
      ++depth_;
      index.kids.push_back(value("expected an index"));
      --depth_;
      expectOp("]", "expected ']'");
      e = std::move(index);
    }
    return e;
  }

  static std::string tooDeep() {
    return "expressions nest deeper than " + std::to_string(kMaxExpressionDepth) + " levels";
  }

  // Used by primary(), through which parentheses, lists, arguments and chunks nest. One guard
  // there bounds both the parser's stack and the depth of the tree it builds; postfix() counts
  // indexes separately.
  struct DepthGuard {
    Parser& p;
    DepthGuard(Parser& parser, const Token& t) : p(parser) {
      if (++p.depth_ > kMaxExpressionDepth) p.fail(t, tooDeep());
    }
    ~DepthGuard() { --p.depth_; }
  };

  Expr literal(const Token& t, ScriptValue v) {
    Expr e = node(Expr::Kind::Literal, t);
    e.value = std::move(v);
    return e;
  }

  Expr primary() {
    const Token& t = peek();
    DepthGuard guard(*this, t);
    switch (t.kind) {
      case Token::Kind::String:
        take();
        return literal(t, ScriptValue::ofString(t.text));
      case Token::Kind::Symbol:
        take();
        return literal(t, ScriptValue::ofSymbol(t.text));
      case Token::Kind::Integer:
        take();
        // A literal with a minus in front was taken by unary(), so the positive limit applies. The
        // INT64_MAX that scan gives to overlong digits is refused here as well.
        if (t.integer > INT32_MAX) fail(t, "integer out of range: " + t.text);
        return literal(t, ScriptValue::ofInt(static_cast<int32_t>(t.integer)));
      case Token::Kind::Float:
        take();
        return literal(t, ScriptValue::ofFloat(t.number));
      case Token::Kind::Newline:
      case Token::Kind::End:
        // fail does not return, so control cannot run on into the next case.
        fail(t, "expected a value");
      case Token::Kind::Op:
        if (t.text == "(") {
          take();
          Expr inner = value("expected a value after '('");
          expectOp(")", "expected ')'");
          return inner;
        }
        if (t.text == "[") return list();
        fail(t, "unexpected " + shown(t));
      case Token::Kind::Name:
        break;
    }
    return named();
  }

  Expr list() {
    // `[]` is an empty list, while `[1,]` fails because a comma must be followed by an item.
    // Newlines are not skipped, so a list has to stay on one line.
    const Token& open = take();
    Expr e = node(Expr::Kind::List, open);
    if (isOp("]")) {
      take();
      return e;
    }
    for (;;) {
      e.kids.push_back(value("expected a list item"));
      if (isOp("]")) {
        take();
        return e;
      }
      expectOp(",", "expected ',' or ']' in the list");
    }
  }

  Expr named() {
    const Token& t = take();
    const std::string& w = t.lower;
    // These words become literals at once: true and false are the integers 1 and 0, and `return`
    // inside an expression is the text of a carriage return.
    if (w == "void") return literal(t, ScriptValue::voidValue());
    if (w == "empty") return literal(t, ScriptValue::ofString(""));
    if (w == "return") return literal(t, ScriptValue::ofString("\r"));
    if (w == "quote") return literal(t, ScriptValue::ofString("\""));
    if (w == "tab") return literal(t, ScriptValue::ofString("\t"));
    if (w == "space") return literal(t, ScriptValue::ofString(" "));
    if (w == "true") return literal(t, ScriptValue::ofInt(1));
    if (w == "false") return literal(t, ScriptValue::ofInt(0));
    if (w == "xtra") {
      if (peek().kind != Token::Kind::String) fail(peek(), "xtra needs its name in quotes");
      Expr e = node(Expr::Kind::XtraRef, t);
      e.name = take().text;
      return e;
    }
    if (w == "char" || w == "word" || w == "item" || w == "line") return chunk(t);
    if (w == "the") return the(t);
    if (const char* why = unsupported(w)) fail(t, why);
    // The words handled above are keywords too, so this test has to come after them.
    if (isKeyword(w)) fail(t, "unexpected " + t.text);
    if (isOp("(")) {
      take();
      std::vector<Expr> args;
      if (!isOp(")")) {
        for (;;) {
          args.push_back(value("expected an argument"));
          if (isOp(")")) break;
          expectOp(",", "expected ',' or ')' after an argument of " + t.text);
        }
      }
      take();
      return call(t, std::move(args));
    }
    // Without a parenthesis the name is a variable here, even if a handler bears it; calls without
    // parentheses exist only as whole statements.
    return variable(t);
  }

  // Built-ins are found, and their arguments counted, while parsing; a negative maxArgs means no
  // upper limit. Another name becomes a HandlerCall without a check that the handler exists, so a
  // script may call one defined further down or in an include.
  Expr call(const Token& t, std::vector<Expr> args) {
    if (const BuiltinInfo* b = findBuiltin(t.lower)) {
      int n = static_cast<int>(args.size());
      if (n < b->minArgs || (b->maxArgs >= 0 && n > b->maxArgs)) {
        std::string count = b->minArgs == b->maxArgs ? std::to_string(b->minArgs)
                            : b->maxArgs < 0         ? "at least " + std::to_string(b->minArgs)
                                                     : std::to_string(b->minArgs) + " to " + std::to_string(b->maxArgs);
        fail(t, std::string(b->name) + " takes " + count + (count == "1" ? " argument" : " arguments"));
      }
      // args[0] is read without a size check, so a built-in marked changesList needs a minArgs of
      // at least 1. Comparing kinds lets through a bare variable and refuses an element such as
      // `a[1]`.
      if (b->changesList && args[0].kind != Expr::Kind::Local && args[0].kind != Expr::Kind::Global)
        fail(t, std::string(b->name) + " needs a variable that holds the list as its first argument");
      Expr e = node(Expr::Kind::Call, t);
      e.builtin = b;
      e.kids = std::move(args);
      return e;
    }
    Expr e = node(Expr::Kind::HandlerCall, t);
    e.name = t.text;
    e.kids = std::move(args);
    return e;
  }

  // kids holds the first number, then the last one when `range` is set, and the text at the end.
  // The numbers are read by sum(), so `char n + 1 of x` needs no parentheses. The text may be a
  // chunk itself, as in `char 1 of word 2 of x`.
  Expr chunk(const Token& t) {
    Expr e = node(Expr::Kind::Chunk, t);
    e.chunk = t.lower == "char" ? Chunk::Char : t.lower == "word" ? Chunk::Word : t.lower == "item" ? Chunk::Item : Chunk::Line;
    if (atLineEnd()) fail(peek(), "expected a number after " + t.text);
    e.kids.push_back(sum());
    if (isWord("to")) {
      take();
      e.range = true;
      if (atLineEnd()) fail(peek(), "expected a number after to");
      e.kids.push_back(sum());
    }
    expectWord("of", "expected of after " + t.text + " N");
    // `of` takes one operand: char 1 of x & y joins (char 1 of x) and y.
    if (atLineEnd()) fail(peek(), "expected a text after of");
    e.kids.push_back(unary());
    return e;
  }

  // named() has already taken `the`, which `t` still holds for the node's position.
  Expr the(const Token& t) {
    if (isWord("itemdelimiter")) {
      take();
      return node(Expr::Kind::ItemDelimiter, t);
    }
    if (isWord("arguments")) {
      take();
      return node(Expr::Kind::Arguments, t);
    }
    if (isWord("number")) {
      take();
      expectWord("of", "expected of after the number");
      const Token& what = peek();
      Expr e = node(Expr::Kind::ChunkCount, t);
      if (isWord("chars")) e.chunk = Chunk::Char;
      else if (isWord("words")) e.chunk = Chunk::Word;
      else if (isWord("items")) e.chunk = Chunk::Item;
      else if (isWord("lines")) e.chunk = Chunk::Line;
      else fail(what, "expected chars, words, items or lines after the number of");
      take();
      expectWord("in", "expected in after the number of " + what.text);
      if (atLineEnd()) fail(peek(), "expected a text after in");
      // One operand, as in chunk(): `the number of items in a & b` joins the count of a with b.
      e.kids.push_back(unary());
      return e;
    }
    const Token& p = peek();
    // Points at the unknown word if there is one, otherwise at `the` itself.
    fail(p.kind == Token::Kind::Name ? p : t,
         p.kind == Token::Kind::Name ? "the " + p.text + " is not supported" : "expected a property after the");
  }

  const std::vector<Token>& t_;
  Program& program_;
  bool redefine_;
  bool included_;
  size_t pos_ = 0;
  // Null at the top level; inside a handler it points to the Scope that handler() keeps on its
  // stack.
  Scope* scope_ = nullptr;
  int depth_ = 0;
  // Open blocks, with a handler's body counted as one; fail() reads it at the end of the tokens.
  int blockDepth_ = 0;
  int repeatDepth_ = 0;
};

}  // namespace

// Adds to `program` without clearing it, so several sources can be parsed into the same one, one
// after another.
void parseProgram(const std::vector<Token>& tokens, Program& program, bool redefine, bool included) {
  Parser(tokens, program, redefine, included).all();
}

namespace {

// Reduces a parsed expression to a value without running anything; variables, calls and operators
// other than a lone minus give false. A list is filled in place, so after false `out` may hold the
// items ahead of the one that failed.
bool constant(const Expr& e, ScriptValue& out) {
  switch (e.kind) {
    case Expr::Kind::Literal:
      out = e.value;
      return true;
    case Expr::Kind::List:
      out = ScriptValue::ofList({});
      for (const Expr& k : e.kids) {
        ScriptValue item;
        if (!constant(k, item)) return false;
        out.list.push_back(std::move(item));
      }
      return true;
    case Expr::Kind::Negate:
      // Meets a minus that unary() could not fold into the number, as in `-(1.5)`, which gives
      // -1.5. Integers are not taken in this form: `-(5)` is false, while `-5` arrives as a plain
      // literal.
      if (e.ops.size() != 1 || e.ops[0] != '-' || !constant(e.kids[0], out)) return false;
      if (out.kind == ScriptValue::Kind::Float) {
        out.number = -out.number;
        return true;
      }
      return false;
    default:
      return false;
  }
}

// These classes repeat those of scan(); if one side changes alone, plainNumber and the full
// reading can disagree about the same text.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
bool isDigitChar(char c) { return c >= '0' && c <= '9'; }
bool isNameByte(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || isDigitChar(c); }

// The commonest text value reads, a field's number ("  123.45", "-7"), read
// as the scanner and the parser read it, without making tokens or a tree.
// False when the text is anything else (or a number either refuses); the
// full reading then decides.
bool plainNumber(const std::string& s, ScriptValue& out) {
  size_t i = 0, n = s.size();
  while (i < n && isBlank(s[i])) ++i;
  // One minus, with the digits straight behind it. `- 5` and `--5` give false further down; the
  // full reading then makes -5 of the first and finds a comment in the second.
  const bool negative = i < n && s[i] == '-';
  if (negative) ++i;
  const size_t start = i;
  while (i < n && isDigitChar(s[i])) ++i;
  bool isFloat = false;
  if (i < n && s[i] == '.') {
    // "5.x" is a number and a property; ".5" needs its digit.
    if (i + 1 < n && isNameByte(s[i + 1]) && !isDigitChar(s[i + 1])) return false;
    if (i == start && !(i + 1 < n && isDigitChar(s[i + 1]))) return false;
    isFloat = true;
    ++i;
    while (i < n && isDigitChar(s[i])) ++i;
  }
  const size_t end = i;
  // Refuses a text without digits and one whose digits run into a name, such as "12ab".
  if (end == start || (i < n && isNameByte(s[i]))) return false;
  while (i < n && isBlank(s[i])) ++i;
  if (i != n) return false;
  const char* first = s.data() + start;
  const char* last = s.data() + end;
  if (isFloat) {
    // Rounded to the nearest double, as the scanner's strtod rounds. Up to
    // 15 digits and 22 decimals, the digits and the power of ten are both
    // exact doubles, so one division rounds as strtod does.
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // "123.45" collects digits 12345 with count 5 and decimals 2, and 12345 / 100 gives the value.
    int64_t digits = 0;
    int count = 0, decimals = 0;
    bool afterPoint = false;
    for (const char* p = first; p < last; ++p) {
      if (*p == '.') {
        afterPoint = true;
        continue;
      }
      // Stops adding after 18 significant digits, which an int64_t can hold; count goes on, so a
      // longer number does not take the division.
      digits = count < 18 ? digits * 10 + (*p - '0') : digits;
      // Leading zeros are not significant: "0.050" has count 2 and decimals 3, and is 50 / 1000.
      count += count > 0 || *p != '0';
      decimals += afterPoint;
    }
    double d = 0;
    if (count <= 15 && decimals <= 22)
      d = static_cast<double>(digits) / kTens[decimals];
    else if (std::from_chars(first, last, d).ptr != last)
      return false;
    out = ScriptValue::ofFloat(negative ? -d : d);
    return true;
  }
  // The same limit of 12 digits as in scan(), which also keeps the value well inside a long long.
  if (end - start > 12) return false;
  long long v = 0;
  if (std::from_chars(first, last, v).ptr != last) return false;
  // -2147483648 passes and 2147483648 does not, matching the limits in unary() and primary().
  if (v > (negative ? 2147483648LL : 2147483647LL)) return false;
  out = ScriptValue::ofInt(static_cast<int32_t>(negative ? -v : v));
  return true;
}

}  // namespace

// Tries the quick path for numbers, then scans and parses the text as script. Words such as true,
// empty or quote count as literals here. Use `out` only after true, since a failed list may have
// changed it.
bool parseLiteral(const std::string& text, ScriptValue& out) {
  if (plainNumber(text, out)) return true;
  try {
    std::vector<Token> tokens = scan(text);
    Program scratch;
    // No handler is open, so names parse as globals, which constant() then refuses. `scratch`
    // merely satisfies the constructor; literalOnly adds nothing to it.
    Parser parser(tokens, scratch, false);
    return constant(parser.literalOnly(), out);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qbtool
