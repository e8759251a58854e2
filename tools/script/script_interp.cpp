/*
 * Walks the parsed script tree and carries it out against a ScriptHost, which holds the globals. A
 * block runs through exec and execOne, whose Flow result tells the constructs around it whether to
 * go on, leave a loop or return from a handler; errors and halt leave as exceptions instead.
 * Expressions go through eval, which hands back a reference either into a variable or literal or
 * into the caller's scratch value, so callers compare addresses to learn whether they may move the
 * value or must copy it. Locals live in one frame per call depth, reached through locals_. Lookups
 * of globals and handlers are remembered inside the tree nodes. Call useHandlers before running
 * code that calls handlers, and finish at the end to learn of failed last writes.
 */
#include "script_interp.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include "script_diagnostics.h"
#include "script_lexer.h"
#include "script_value.h"

namespace qbtool {

namespace {

using K = ScriptValue::Kind;

// Locals are the same when their slots match, globals when their names match case-blind. Any other
// kind of expression gives false, even for two equal ones, so the append shortcut is taken only
// for plain variables.
bool sameVariable(const Expr& a, const Expr& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == Expr::Kind::Local) return a.slot == b.slot;
  return a.kind == Expr::Kind::Global && lowerCase(a.name) == lowerCase(b.name);
}

}  // namespace

Interpreter::Interpreter(ScriptHost& host, std::ostream& out, std::ostream& err, const RunOptions& options)
    : host_(host), out_(out), err_(err), options_(options) {
  arguments_ = ScriptValue::ofList({});
  for (const std::string& a : options.arguments) arguments_.list.push_back(ScriptValue::ofString(a));
}

// Also runs when a script error unwinds, so a progress bar still on the terminal does not mix with
// the message that follows.
Interpreter::~Interpreter() { clearProgress(); }

// Keeps plain pointers into the program, for its handlers and its file names, so the program must
// outlive their use here. Names are folded to lower case, and of two handlers with one name the
// later wins. The new generation number makes every call expression look its handler up again
// instead of using a pointer remembered from an earlier program.
void Interpreter::useHandlers(const Program& program) {
  handlers_.clear();
  for (const auto& h : program.handlers) handlers_[lowerCase(h->name)] = h.get();
  ++handlerGeneration_;
  sourceNames_ = &program.files;
}

void Interpreter::run(const Block& block) {
  Flow f = exec(block);
  (void)f;  // the parser keeps exit/next repeat and return inside their constructs
}

// Closes the files scripts left open and reports the ones whose buffered text could not be
// written. Such a failure shows up only here, after the script itself has ended well, so the
// caller should let a false result count as a failed run.
bool Interpreter::finish() {
  clearProgress();
  bool ok = true;
  for (const std::string& failure : files_.closeAll()) {
    // Standard output is flushed first so that the script's own output comes before the message
    // when both go to one terminal.
    out_ << std::flush;
    err_ << "quillbox: the last writes to " << failure << std::endl;
    ok = false;
  }
  return ok;
}

// Always throws. Callers rely on that: several of them, such as truth, have no return after it.
void Interpreter::fail(const Expr& e, const std::string& message) const {
  throw ScriptError(at(sourceNames_, e.file, e.line, e.col, message));
}
void Interpreter::fail(const Stmt& s, const std::string& message) const {
  throw ScriptError(at(sourceNames_, s.file, s.line, s.col, message));
}

// ---- statements ---------------------------------------------------------------

Interpreter::Flow Interpreter::exec(const Block& block) {
  for (const Stmt& st : block) {
    Flow f = execOne(st);
    // Anything but Normal skips the rest of the block and goes up unchanged until a loop or a
    // handler call takes it.
    if (f != Flow::Normal) return f;
  }
  return Flow::Normal;
}

Interpreter::Flow Interpreter::execOne(const Stmt& st) {
  switch (st.kind) {
    case Stmt::Kind::Nothing:
      break;
    case Stmt::Kind::Put: {
      ScriptValue scratch;
      put(eval(st.exprs[0], scratch));
      if (!out_) fail(st, "standard output cannot be written");
      break;
    }
    case Stmt::Kind::Assign:
    case Stmt::Kind::PutInto: {
      const Expr& value = st.exprs[0];
      // Only a join that starts with the target itself may append; x = "a" & x takes the general
      // path below, since its text has to go in front.
      if (value.kind == Expr::Kind::Join && sameVariable(value.kids[0], st.target)) {
        assignJoin(st);
        break;
      }
      if (value.kind == Expr::Kind::Arith) {
        // A number into a variable that holds a number (set n = n + 1) is
        // set in place; its text and list are empty already.
        ScriptValue number = arithmetic(value);
        // The target is looked up after the value is computed, because the operands may call
        // handlers that change the same variable.
        ScriptValue& target = variable(st.target);
        if ((target.kind == K::Integer || target.kind == K::Float) && target.text.empty() && target.list.empty()) {
          target.kind = number.kind;
          target.integer = number.integer;
          target.number = number.number;
        } else {
          target = std::move(number);
        }
        break;
      }
      // A value made here moves straight in; one read from a variable is
      // copied first, since it may lie inside the target (set x = x[1]).
      ScriptValue scratch;
      const ScriptValue& v = eval(value, scratch);
      if (&v == &scratch) {
        variable(st.target) = std::move(scratch);
      } else {
        ScriptValue copy = v;
        variable(st.target) = std::move(copy);
      }
      break;
    }
    case Stmt::Kind::PutAfter:
    case Stmt::Kind::PutBefore: {
      // The text is taken as a copy before the target is touched, so put x after x doubles x. A
      // target that is no string is first turned into its text form: 5 with "a" put after it
      // becomes "5a".
      std::string text = evalText(st.exprs[0]);
      ScriptValue& target = variable(st.target);
      if (target.kind != K::String) target = ScriptValue::ofString(textForm(target));
      if (st.kind == Stmt::Kind::PutAfter) target.text += text;
      else target.text.insert(0, text);
      break;
    }
    case Stmt::Kind::AssignIndex: {
      int64_t i = evalInteger(st.exprs[0], "a list index");
      // An owned copy, so that a list can be stored in itself: set x[1] = x puts the old list
      // inside the new one, not a reference to it.
      ScriptValue v = evalValue(st.exprs[1]);
      ScriptValue& target = variable(st.target);
      if (target.kind != K::List) fail(st, st.target.name + " holds no list");
      // Lists count from 1. Writing past the end grows the list, with void in the places between:
      // index 5 in a list of 3 makes it 5 long with item 4 void. The allowed gap is capped so that
      // a mistaken index cannot ask for a huge list.
      if (i < 1 || i > static_cast<int64_t>(target.list.size()) + 1 + kMaxListGap)
        fail(st, "index " + std::to_string(i) + " is outside the list");
      checkDepth(v, st.exprs[1]);
      if (static_cast<size_t>(i) > target.list.size()) target.list.resize(static_cast<size_t>(i));
      target.list[static_cast<size_t>(i - 1)] = std::move(v);
      break;
    }
    case Stmt::Kind::SetItemDelimiter: {
      std::string d = evalText(st.exprs[0]);
      // The size is in bytes, so a character that takes several bytes in UTF-8 is refused.
      if (d.size() != 1) fail(st, "the itemDelimiter must be one character");
      itemDelimiter_ = d[0];
      break;
    }
    case Stmt::Kind::ClearGlobals:
      host_.clearGlobals();
      break;
    case Stmt::Kind::If: {
      // Conditions and blocks run in parallel, and later conditions are not evaluated once one
      // holds. One block more than there are conditions is the else part.
      for (size_t i = 0; i < st.exprs.size(); ++i)
        if (condition(st.exprs[i])) return exec(st.blocks[i]);
      if (st.blocks.size() > st.exprs.size()) return exec(st.blocks.back());
      break;
    }
    case Stmt::Kind::While:
    case Stmt::Kind::RepeatRange:
    case Stmt::Kind::RepeatIn: {
      Flow result = Flow::Normal;
      loop(st, result);
      return result;
    }
    case Stmt::Kind::ExitRepeat:
      return Flow::ExitRepeat;
    case Stmt::Kind::NextRepeat:
      return Flow::NextRepeat;
    case Stmt::Kind::Return:
      // The value waits in returned_ while the Return flow climbs out of any loops; callHandler
      // picks it up there.
      returned_ = st.exprs.empty() ? ScriptValue{} : evalValue(st.exprs[0]);
      return Flow::Return;
    case Stmt::Kind::Halt: {
      int64_t status = st.exprs.empty() ? 0 : evalInteger(st.exprs[0], "an exit status");
      if (status < 0 || status > 255) fail(st, "halt takes an exit status from 0 to 255");
      // An exception rather than a Flow, so it ends the script from inside any depth of loops and
      // handler calls. The frames of those calls are still cleaned up on the way.
      throw HaltScript{static_cast<int>(status)};
    }
    case Stmt::Kind::Print:
    case Stmt::Kind::Write: {
      clearProgress();
      ScriptValue scratch;
      std::string other;
      out_ << textOf(eval(st.exprs[0], scratch), other);
      if (st.kind == Stmt::Kind::Print) out_ << '\n';
      if (!out_) fail(st, "standard output cannot be written");
      break;
    }
    case Stmt::Kind::Warn: {
      clearProgress();
      ScriptValue scratch;
      std::string other;
      const std::string& text = textOf(eval(st.exprs[0], scratch), other);
      // Output so far goes out before the warning, which keeps the two streams in the order the
      // script wrote them.
      out_ << std::flush;
      err_ << text << '\n' << std::flush;
      break;
    }
    case Stmt::Kind::Progress:
      if (st.exprs.empty()) {
        clearProgress();
        // Forgetting the bar here makes the next progress statement start its clock afresh.
        // clearProgress alone only wipes the line and keeps the running rate.
        barActive_ = false;
      } else {
        int64_t done = evalInteger(st.exprs[0], "the records done");
        progress(done, evalInteger(st.exprs[1], "the total"));
      }
      break;
    case Stmt::Kind::Help:
      help();
      break;
    case Stmt::Kind::Eval: {
      ScriptValue scratch;
      eval(st.exprs[0], scratch);
      break;
    }
  }
  return Flow::Normal;
}

// x = x & a & b appends to x in place: building a long text line by line
// stays linear.
void Interpreter::assignJoin(const Stmt& st) {
  const Expr& join = st.exprs[0];
  // The tail is built in full before the target changes, so x = x & x reads the old x: "ab"
  // becomes "abab". Kid 0 is the target and is skipped; ops[i - 1] is the joint in front of kid i,
  // and a blank there puts a space between the two.
  std::string tail;
  for (size_t i = 1; i < join.kids.size(); ++i) {
    if (join.ops[i - 1] == ' ') tail += ' ';
    ScriptValue scratch;
    std::string other;
    tail += textOf(eval(join.kids[i], scratch), other);
  }
  ScriptValue& target = variable(st.target);
  if (target.kind != K::String) target = ScriptValue::ofString(textForm(target));
  target.text += tail;
}

// Runs the three kinds of loop. result changes only when the body returns from its handler; exit
// repeat ends the loop and is used up here, so the statements after the loop go on as normal. next
// repeat needs no case of its own: exec has already dropped the rest of the body, and body()
// answers true.
void Interpreter::loop(const Stmt& st, Flow& result) {
  auto body = [&]() -> bool {
    Flow f = exec(st.blocks[0]);
    if (f == Flow::ExitRepeat) return false;
    if (f == Flow::Return) {
      result = Flow::Return;
      return false;
    }
    return true;
  };
  if (st.kind == Stmt::Kind::While) {
    for (;;) {
      if (!condition(st.exprs[0])) return;
      if (!body()) return;
    }
  }
  if (st.kind == Stmt::Kind::RepeatRange) {
    // Both bounds are read once, before the first pass. The 64-bit counter can step past the
    // largest script integer, so a loop ending at 2147483647 stops instead of wrapping round.
    int64_t from = evalInteger(st.exprs[0], "the first value");
    int64_t to = evalInteger(st.exprs[1], "the last value");
    int64_t step = st.down ? -1 : 1;
    for (int64_t i = from; st.down ? i >= to : i <= to; i += step) {
      // Set anew from i on each pass, so a body that changes the loop variable does not change the
      // number of passes. A range that is empty at the start, such as 5 to 1 counting up, leaves
      // the variable as it was.
      variable(st.target) = ScriptValue::ofInt(static_cast<int32_t>(i));
      if (!body()) return;
    }
    return;
  }
  // repeat with X in LIST: the list as it was when the loop began.
  ScriptValue items = evalValue(st.exprs[0]);
  if (items.kind != K::List) fail(st.exprs[0], "repeat with ... in needs a list, not " + describe(items));
  for (const ScriptValue& item : items.list) {
    variable(st.target) = item;
    if (!body()) return;
  }
}

// ---- variables ----------------------------------------------------------------

ScriptValue& Interpreter::globalSlot(const Expr& e) {
  // The slot's address is remembered in the expression, so the name is looked up once per place in
  // the script. This binds the tree to the host it first ran with: do not evaluate it later with
  // another host or after this one is gone.
  if (!e.globalSlot) e.globalSlot = &host_.globalSlot(e.name);
  return *e.globalSlot;
}

ScriptValue& Interpreter::variable(const Expr& target) {
  if (target.kind == Expr::Kind::Local) return (*locals_)[static_cast<size_t>(target.slot)];
  return globalSlot(target);
}

// ---- expressions --------------------------------------------------------------

ScriptValue Interpreter::evalValue(const Expr& e) {
  ScriptValue scratch;
  const ScriptValue& v = eval(e, scratch);
  if (&v == &scratch) return scratch;
  return v;
}

std::string Interpreter::evalText(const Expr& e) {
  ScriptValue scratch;
  const ScriptValue& v = eval(e, scratch);
  if (v.kind == K::String) return &v == &scratch ? std::move(scratch.text) : v.text;
  return textForm(v);
}

// Accepts whatever numberOf can read as a number, and rounds floats to the nearest whole number
// with halves away from zero: 2.5 gives 3 and -2.5 gives -3. The range is checked before rounding,
// since llround has no defined result for values it cannot hold.
int64_t Interpreter::evalInteger(const Expr& e, const char* what) {
  ScriptValue scratch, n;
  const ScriptValue& v = eval(e, scratch);
  if (!numberOf(v, n)) fail(e, std::string("expected a number for ") + what + ", not " + describe(v));
  if (n.kind == K::Integer) return n.integer;
  if (!std::isfinite(n.number) || std::fabs(n.number) > 2147483647.0)
    fail(e, std::string("the number for ") + what + " is out of range");
  return static_cast<int64_t>(std::llround(n.number));
}

// Void counts as false, so an unset variable can stand as a condition. Other kinds must be
// readable as a number; text that is not one is an error rather than true or false.
bool Interpreter::truth(const ScriptValue& v, const Expr& where) {
  if (v.kind == K::Integer) return v.integer != 0;
  if (v.kind == K::Float) return v.number != 0;
  if (v.kind == K::Void) return false;
  ScriptValue n;
  if (numberOf(v, n)) return n.kind == K::Integer ? n.integer != 0 : n.number != 0;
  fail(where, "a condition needs a number, not " + describe(v));
}

// A comparison of two operands whose right one is a literal or a variable
// (repeat while r = "0") is decided without a value made for its outcome.
bool Interpreter::condition(const Expr& e) {
  if (e.kind == Expr::Kind::Compare && e.kids.size() == 2) {
    const Expr::Kind right = e.kids[1].kind;
    if (right == Expr::Kind::Literal || right == Expr::Kind::Local || right == Expr::Kind::Global) {
      // The left value may be a reference into a variable. That is sound here because reading a
      // literal or a variable on the right runs no script code that could change it.
      ScriptValue leftScratch, rightScratch;
      const ScriptValue& leftValue = eval(e.kids[0], leftScratch);
      return compareOne(e.ops[0], leftValue, eval(e.kids[1], rightScratch), e.kids[1]);
    }
  }
  ScriptValue scratch;
  return truth(eval(e, scratch), e);
}

// Call this before putting item into a list. The list around it adds one level, so an item already
// at the limit is refused.
void Interpreter::checkDepth(const ScriptValue& item, const Expr& where) {
  if (item.kind == K::List && listDepth(item) >= kMaxListDepth)
    fail(where, "lists nest deeper than " + std::to_string(kMaxListDepth) + " levels");
}

// The result is valid only while scratch lives and until script code changes the variable it may
// point into. Callers that evaluate anything else before using it should take evalValue instead,
// or prove, as condition does, that nothing can change in between.
const ScriptValue& Interpreter::eval(const Expr& e, ScriptValue& scratch) {
  // A value made here lives in the caller's scratch; the reference returned
  // points there.
  auto made = [&scratch](ScriptValue v) -> const ScriptValue& {
    scratch = std::move(v);
    return scratch;
  };
  switch (e.kind) {
    case Expr::Kind::Literal:
      return e.value;
    case Expr::Kind::Local:
      return (*locals_)[static_cast<size_t>(e.slot)];
    case Expr::Kind::Global:
      return globalSlot(e);
    case Expr::Kind::List: {
      std::vector<ScriptValue> items;
      items.reserve(e.kids.size());
      for (const Expr& k : e.kids) {
        items.push_back(evalValue(k));
        checkDepth(items.back(), k);
      }
      return made(ScriptValue::ofList(std::move(items)));
    }
    case Expr::Kind::Join: {
      std::string s;
      for (size_t i = 0; i < e.kids.size(); ++i) {
        if (i > 0 && e.ops[i - 1] == ' ') s += ' ';
        ScriptValue part;
        std::string other;
        s += textOf(eval(e.kids[i], part), other);
      }
      return made(ScriptValue::ofString(std::move(s)));
    }
    case Expr::Kind::Arith:
      return made(arithmetic(e));
    case Expr::Kind::Compare:
      return made(comparison(e));
    case Expr::Kind::Logic:
      return made(logic(e));
    case Expr::Kind::Negate:
      return made(unaryOps(e));
    case Expr::Kind::Call:
      return made(builtin(e));
    case Expr::Kind::HandlerCall:
      return made(callHandler(e));
    case Expr::Kind::Index:
      return index(e, scratch);
    case Expr::Kind::Chunk: {
      // The kids are the first number, then the last one if a range was given, then the text.
      // Without a range the last number equals the first, which selects a single chunk.
      int64_t from = evalInteger(e.kids[0], "a chunk number");
      int64_t to = e.range ? evalInteger(e.kids[1], "a chunk number") : from;
      ScriptValue textValue;
      std::string other;
      const std::string& text = textOf(eval(e.kids[e.range ? 2 : 1], textValue), other);
      return made(ScriptValue::ofString(chunkOf(e.chunk, text, from, to, itemDelimiter_)));
    }
    case Expr::Kind::ChunkCount: {
      ScriptValue textValue;
      std::string other;
      const std::string& text = textOf(eval(e.kids[0], textValue), other);
      return made(ScriptValue::ofInt(static_cast<int32_t>(chunkCount(e.chunk, text, itemDelimiter_))));
    }
    case Expr::Kind::ItemDelimiter:
      return made(ScriptValue::ofString(std::string(1, itemDelimiter_)));
    case Expr::Kind::Arguments:
      return arguments_;
    case Expr::Kind::XtraRef:
      fail(e, "xtra \"" + e.name + "\" can only be given to new");
  }
  return scratch;
}

// Operands that yield a reference into a variable are evaluated last, so no
// other operand (a handler call) can change what the reference points at.
const ScriptValue& Interpreter::index(const Expr& e, ScriptValue& scratch) {
  int64_t i = evalInteger(e.kids[1], "a list index");
  ScriptValue listScratch;
  const ScriptValue& list = eval(e.kids[0], listScratch);
  if (list.kind != K::List) fail(e, "[] needs a list, not " + describe(list));
  if (i < 1 || i > static_cast<int64_t>(list.list.size()))
    fail(e, "index " + std::to_string(i) + " is outside the list of " + std::to_string(list.list.size()));
  const ScriptValue& item = list.list[static_cast<size_t>(i - 1)];
  // An item of a list held elsewhere can be handed out by reference. One from a list made just for
  // this expression has to be copied to the caller's scratch, because listScratch dies on return.
  if (&list != &listScratch) return item;
  scratch = item;
  return scratch;
}

namespace {

// An operand of arithmetic: a number needs none of a value's text or list.
struct Operand {
  bool isInteger = true;
  int32_t integer = 0;
  double number = 0;
};

// Copies the number out of the value, so nothing computed afterwards, such as a handler call in a
// later operand, can alter an operand already read. Returns false when the value is no number.
bool operandOf(const ScriptValue& v, Operand& out) {
  if (v.kind == K::Integer) {
    out = {true, v.integer, 0};
    return true;
  }
  if (v.kind == K::Float) {
    out = {false, 0, v.number};
    return true;
  }
  ScriptValue n;
  if (!numberOf(v, n)) return false;
  out = n.kind == K::Integer ? Operand{true, n.integer, 0} : Operand{false, 0, n.number};
  return true;
}

std::string operatorName(char op) { return op == '%' ? std::string("mod") : std::string(1, op); }

}  // namespace

// Works through the operands from left to right, with no precedence among the operators in one
// node. Two integers stay integer and one float makes the result float from that step on: 7 / 2 *
// 2.0 gives 3, then 6.0.
ScriptValue Interpreter::arithmetic(const Expr& e) {
  // A literal or a variable is read where it is, without a value made for it.
  auto operand = [&](const Expr& kid, char op, Operand& out) {
    const ScriptValue* held = kid.kind == Expr::Kind::Literal ? &kid.value
                              : kid.kind == Expr::Kind::Local ? &(*locals_)[static_cast<size_t>(kid.slot)]
                              : kid.kind == Expr::Kind::Global ? &globalSlot(kid)
                                                                : nullptr;
    if (held) {
      if (!operandOf(*held, out)) fail(kid, operatorName(op) + " needs numbers, not " + describe(*held));
      return;
    }
    ScriptValue scratch;
    const ScriptValue& v = eval(kid, scratch);
    if (!operandOf(v, out)) fail(kid, operatorName(op) + " needs numbers, not " + describe(v));
  };
  Operand acc;
  // The first operand has no operator in front of it, so the one after it is passed just to name
  // it in an error message.
  operand(e.kids[0], e.ops[0], acc);
  for (size_t i = 1; i < e.kids.size(); ++i) {
    const char op = e.ops[i - 1];
    Operand b;
    operand(e.kids[i], op, b);
    if (op == '%') {
      auto whole = [](const Operand& v) -> int64_t {
        return v.isInteger ? v.integer : static_cast<int64_t>(std::llround(v.number));
      };
      int64_t x = whole(acc), y = whole(b);
      if (y == 0) fail(e.kids[i], "mod by zero");
      // The sign follows the left operand, as C++ division truncates toward zero: -7 mod 3 is -1.
      acc = {true, static_cast<int32_t>(x % y), 0};
      continue;
    }
    if (acc.isInteger && b.isInteger) {
      // 64 bits hold the sum, difference or product of any two 32-bit integers, so the true result
      // is known before the range check: 2000000000 + 2000000000 gives 4000000000 and is refused
      // instead of wrapping. Division is covered too, as -2147483648 / -1 is one past the largest
      // integer.
      int64_t x = acc.integer, y = b.integer, r = 0;
      switch (op) {
        case '+': r = x + y; break;
        case '-': r = x - y; break;
        case '*': r = x * y; break;
        default:
          if (y == 0) fail(e.kids[i], "division by zero");
          r = x / y;
      }
      if (r < INT32_MIN || r > INT32_MAX)
        fail(e, "the result " + std::to_string(r) + " is past the integer range; write one of the numbers as a float");
      acc = {true, static_cast<int32_t>(r), 0};
      continue;
    }
    double x = acc.isInteger ? acc.integer : acc.number;
    double y = b.isInteger ? b.integer : b.number;
    double r = 0;
    switch (op) {
      case '+': r = x + y; break;
      case '-': r = x - y; break;
      case '*': r = x * y; break;
      default:
        if (y == 0) fail(e.kids[i], "division by zero");
        r = x / y;
    }
    acc = {false, 0, r};
  }
  return acc.isInteger ? ScriptValue::ofInt(acc.integer) : ScriptValue::ofFloat(acc.number);
}

ScriptValue Interpreter::comparison(const Expr& e) {
  // Any count of operands but two is treated like a call on the right, which forces the copying
  // path.
  const Expr::Kind rightKind = e.kids.size() == 2 ? e.kids[1].kind : Expr::Kind::Call;
  const bool simpleRight =
      rightKind == Expr::Kind::Literal || rightKind == Expr::Kind::Local || rightKind == Expr::Kind::Global;
  ScriptValue leftScratch;
  // The common case of two operands needs no copy of the left one when the
  // right one changes nothing the left may point into.
  const ScriptValue* leftRef = simpleRight ? &eval(e.kids[0], leftScratch) : nullptr;
  // The right side may be a handler call that changes the variable the left one came from, so the
  // left value is copied before it runs.
  ScriptValue left = simpleRight ? ScriptValue{} : evalValue(e.kids[0]);
  for (size_t i = 1; i < e.kids.size(); ++i) {
    ScriptValue scratch;
    const ScriptValue& right = eval(e.kids[i], scratch);
    const ScriptValue& leftValue = leftRef ? *leftRef : left;
    const char op = e.ops[i - 1];
    bool r = compareOne(op, leftValue, right, e.kids[i]);
    leftRef = nullptr;
    // In a chain the outcome of one comparison is the left side of the next: 3 > 2 > 1 compares 3
    // > 2, giving 1, and then 1 > 1, giving 0.
    left = ScriptValue::ofInt(r ? 1 : 0);
  }
  return left;
}

// The operators are single letters: = and ! for equal and not equal, c for contains, s for starts
// with, < and >, l for at most, and the rest for at least. Text is searched case-blind. Only the
// ordering ones can fail, when valuesOrder finds no order between the two.
bool Interpreter::compareOne(char op, const ScriptValue& left, const ScriptValue& right, const Expr& where) {
  if (op == '=' || op == '!') return valuesEqual(left, right) == (op == '=');
  if (op == 'c' || op == 's') {
    std::string a, b;
    const std::string& text = textOf(left, a);
    const std::string& part = textOf(right, b);
    if (op == 'c') return findCaseBlind(text, part) != std::string::npos;
    // Only as many bytes as the part has are searched, so a match can lie nowhere but at the start
    // and the rest of a long text is not scanned.
    return part.size() <= text.size() && findCaseBlind(text.substr(0, part.size()), part) == 0;
  }
  int order = 0;
  if (!valuesOrder(left, right, order)) fail(where, "cannot order " + describe(left) + " and " + describe(right));
  return op == '<' ? order < 0 : op == '>' ? order > 0 : op == 'l' ? order <= 0 : order >= 0;
}

// and / or bind alike, left to right; a side that cannot change the outcome
// is not evaluated.
ScriptValue Interpreter::logic(const Expr& e) {
  ScriptValue scratch;
  bool r = truth(eval(e.kids[0], scratch), e.kids[0]);
  for (size_t i = 1; i < e.kids.size(); ++i) {
    const bool isAnd = e.ops[i - 1] == 'a';
    // A skipped side does not end the chain, since a later operator may still change the result: 1
    // or 0 and 0 skips the first 0, then evaluates the second and gives 0.
    if (isAnd ? !r : r) continue;
    ScriptValue s;
    r = truth(eval(e.kids[i], s), e.kids[i]);
  }
  return ScriptValue::ofInt(r ? 1 : 0);
}

ScriptValue Interpreter::unaryOps(const Expr& e) {
  ScriptValue v = evalValue(e.kids[0]);
  // The operators are applied from the last to the first, so the one nearest the operand works
  // first.
  for (size_t i = e.ops.size(); i-- > 0;) {
    if (e.ops[i] == '!') {
      v = ScriptValue::ofInt(truth(v, e.kids[0]) ? 0 : 1);
      continue;
    }
    ScriptValue n;
    if (!numberOf(v, n)) fail(e, "- needs a number, not " + describe(v));
    if (n.kind == K::Integer) {
      // The smallest integer has no positive counterpart in 32 bits, so negating it would
      // overflow.
      if (n.integer == INT32_MIN) fail(e, "the result is past the integer range");
      v = ScriptValue::ofInt(-n.integer);
    } else {
      v = ScriptValue::ofFloat(-n.number);
    }
  }
  return v;
}

ScriptValue Interpreter::callHandler(const Expr& e) {
  // The lookup is done once per call expression and handler set. A missing handler is remembered
  // as null, so the error below comes up again without a new search.
  if (e.handlerGeneration != handlerGeneration_) {
    auto it = handlers_.find(lowerCase(e.name));
    e.handler = it == handlers_.end() ? nullptr : it->second;
    e.handlerGeneration = handlerGeneration_;
  }
  const Handler* h = e.handler;
  if (!h) fail(e, "no handler or function named " + e.name);
  // Too many arguments are an error, too few are not: the parameters left over are void.
  if (static_cast<int>(e.kids.size()) > h->paramCount)
    fail(e, h->name + " takes " + std::to_string(h->paramCount) + " argument" + (h->paramCount == 1 ? "" : "s"));
  if (callDepth_ >= kMaxCallDepth)
    fail(e, "handlers call each other deeper than " + std::to_string(kMaxCallDepth) + " levels");
  // The locals of each call depth are kept from call to call, so a handler
  // called once a record allocates nothing for them.
  if (frames_.size() <= static_cast<size_t>(callDepth_)) frames_.emplace_back();
  // The arguments are evaluated before the frame is filled, because a call among them, as in
  // f(g(1)), runs at this same depth and uses this same frame.
  std::vector<ScriptValue> args;
  args.reserve(e.kids.size());
  for (const Expr& k : e.kids) args.push_back(evalValue(k));
  // locals_ and the Restore object point at this frame while deeper calls add more to frames_, so
  // growing that container must leave existing frames where they are.
  std::vector<ScriptValue>& locals = frames_[static_cast<size_t>(callDepth_)];
  locals.resize(static_cast<size_t>(h->localCount));
  for (size_t i = 0; i < args.size(); ++i) locals[i] = std::move(args[i]);
  std::vector<ScriptValue>* caller = locals_;
  locals_ = &locals;
  ++callDepth_;
  // Runs on a normal return and on an exception alike. Voiding the frame lets go of long texts and
  // lists at once, and gives the next call at this depth locals that all start void.
  struct Restore {
    Interpreter& in;
    std::vector<ScriptValue>* caller;
    std::vector<ScriptValue>& frame;
    ~Restore() {
      for (ScriptValue& v : frame) v = ScriptValue{};
      in.locals_ = caller;
      --in.callDepth_;
    }
  } restore{*this, caller, locals};
  // Emptied before the body runs, so a handler that ends without a return gives void and not the
  // result of an earlier call.
  returned_ = ScriptValue{};
  exec(h->body);
  return std::move(returned_);
}

// ---- output ---------------------------------------------------------------------

void Interpreter::put(const ScriptValue& v) {
  clearProgress();
  if (options_.json) {
    out_ << jsonForm(v) << '\n';
    return;
  }
  // A CR in a string shows as a line break, as the host's message window does.
  std::string shown = putForm(v);
  for (char& c : shown)
    if (c == '\r') c = '\n';
  out_ << "-- " << shown;
  int code = 0;
  if (options_.explain && (v.kind == K::String || v.kind == K::Integer) && replyCode(textForm(v), code) && code < 0)
    if (const char* meaning = host_.errorMeaning(code)) {
      out_ << "  -- " << meaning;
      // The engine answers -950 to any command outside a session.
      if (code == -950 && !sessionOpen_) out_ << " (here: no session is open; Quillbox(\"1\") starts one)";
    }
  out_ << '\n';
}

void Interpreter::hint(const Expr& where, const std::string& key, const std::string& text) {
  // Each key is told once per interpreter, however often a loop passes the place. With hints off
  // the key is not recorded.
  if (!options_.hints || !hinted_.insert(key).second) return;
  clearProgress();
  out_ << std::flush;
  err_ << "quillbox: " << at(sourceNames_, where.file, where.line, where.col, "hint: " + text) << std::endl;
}

// Draws the bar on the error stream, over the previous one. A changed total counts as a new job
// and restarts the clock. Redraws closer than 100 ms apart are dropped to keep a loop over many
// records fast, except the one where done equals total, so the final state is shown.
void Interpreter::progress(int64_t done, int64_t total) {
  if (!options_.progress) return;
  auto now = std::chrono::steady_clock::now();
  if (!barActive_ || total != barTotal_) {
    barStart_ = now;
    barTotal_ = total;
    barActive_ = true;
  } else if (barShown_ && now - barLast_ < std::chrono::milliseconds(100) && done != total) {
    return;
  }
  barLast_ = now;
  double seconds = std::chrono::duration<double>(now - barStart_).count();
  char line[160];
  int n;
  // In the first 0.05 seconds the rate is given as 0, since dividing by so short a time would show
  // a meaningless figure. Later it is the average since the start: 5000 records in 2 seconds give
  // 2500.
  long long rate = seconds > 0.05 ? static_cast<long long>(static_cast<double>(done) / seconds) : 0;
  if (total > 0) {
    // Limited to 0 to total for the bar alone, so filled stays within the 30 places; the printed
    // count is the script's own. 45 of 100 gives 30 * 45 / 100 = 13 marks.
    int64_t shownDone = done > total ? total : done < 0 ? 0 : done;
    int filled = static_cast<int>(30 * shownDone / total);
    char bar[31];
    for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
    bar[30] = '\0';
    n = std::snprintf(line, sizeof line, "\r[%s] %lld / %lld records  %lld/s\033[K", bar,
                      static_cast<long long>(done), static_cast<long long>(total), rate);
  } else {
    n = std::snprintf(line, sizeof line, "\r%lld records  %lld/s\033[K", static_cast<long long>(done), rate);
  }
  err_.write(line, n > 0 ? n : 0);
  err_.flush();
  barShown_ = true;
}

// Everything that prints calls this first, so its text starts on an empty line. It writes nothing
// when no bar is showing, which keeps escape codes out of the error stream of runs without
// progress.
void Interpreter::clearProgress() {
  if (!barShown_) return;
  err_ << "\r\033[K" << std::flush;
  barShown_ = false;
}

void Interpreter::help() { out_ << kLanguageSummary; }

}  // namespace qbtool
