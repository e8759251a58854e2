// Runs scripts: reads the whole script, parses it once into a tree and
// runs that; at a terminal, runs each statement (or block) as it is typed.
// The value forms that `put`, `&` and --json show live here too.
#include "script.h"

#include <pthread.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "script_interp.h"
#include "script_lexer.h"
#include "script_parser.h"

namespace qbtool {

namespace {

// Fixed notation writes out every integer digit: the largest double has 309 of them, so with the
// sign, the point and four decimals it needs 315 characters and fits in the buffer. 2 becomes
// "2.0000" and 0.00001 becomes "0.0000".
std::string floatText(double v) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

// Works byte by byte and never decodes, so the output is valid UTF-8 whatever bytes come in. Text
// that is already UTF-8 is encoded once more: the two bytes of one accented letter come out as two
// characters.
void appendJsonString(std::string& out, const std::string& bytes) {
  out += '"';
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
          // The top two bits went into the lead byte and the low six go here: 0xE9 gives 0xC3 then
          // 0xA9.
          out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
  }
  out += '"';
}

// Appends to one string all the way down, so nested lists build no texts of their own.
void appendJson(std::string& out, const ScriptValue& v) {
  switch (v.kind) {
    case ScriptValue::Kind::Void:
      out += "null";
      break;
    case ScriptValue::Kind::Integer:
      out += std::to_string(v.integer);
      break;
    case ScriptValue::Kind::Float: {
      // JSON has no form for infinity or NaN, so they become null, just like void.
      if (!std::isfinite(v.number)) {
        out += "null";
        break;
      }
      char buf[64];
      // Gives the shortest text that reads back as the same double, where floatText would round to
      // four decimals. It writes no closing null, so the string is built up to the returned end.
      // 2.0 comes out as "2" and gets its ".0" below; 0.5 stays as it is.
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
      out += (v.text == "FileIO" ? "{\"fileio\":" : "{\"object\":") + std::to_string(v.integer) + "}";
      break;
  }
}

}  // namespace

// Quotes inside a string are not escaped, so the result is for reading and cannot always be parsed
// back. Numbers and objects fall through to textForm, which in turn sends lists here; the
// recursion ends because a list passes on only its elements.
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
      // Elements take their `put` form, so a text inside a list keeps its quotes even though the
      // same text alone has none.
      return putForm(v);
    case ScriptValue::Kind::Object:
      return (v.text == "FileIO" ? "<FileIO " : "<Object ") + std::to_string(v.integer) + ">";
  }
  return "";
}

std::string jsonForm(const ScriptValue& v) {
  std::string s;
  appendJson(s, v);
  return s;
}


// The extern declaration in script.h is what lets other sources link to this; a const pointer at
// namespace scope would otherwise be local to this one.
const char* const kLanguageSummary =
    "Statements (one a line; -- starts a comment):\n"
    "  put EXPR [into|after|before VAR]   set VAR = EXPR (or to)   VAR = EXPR   VAR[N] = EXPR\n"
    "  print EXPR   write EXPR   warn EXPR   halt [N]   progress DONE, TOTAL   progress\n"
    "  if COND then ... else if COND then ... else ... end if      if COND then STATEMENT\n"
    "  repeat while COND ... end repeat     repeat with I = A [down] to B ... end repeat\n"
    "  repeat with X in LIST ... end repeat  exit repeat   next repeat\n"
    "  on NAME ARG, ... return EXPR ... end NAME       NAME ARGS   global NAME, ...\n"
    "  include \"NAME.ls\"   (the handlers of another script: beside this one, then among the verbs)\n"
    "Operators, loosest first: and or | = <> < > <= >= contains starts | & && | + - | * / mod | - not\n"
    "Functions: Quillbox(\"N\", ...) length chars offset charToNum numToChar value string integer float\n"
    "  abs count getAt setAt append deleteAt addAt getPos convert(TEXT, FROM, TO)\n"
    "  char|word|item|line N [to M] of TEXT   the number of chars|words|items|lines in TEXT\n"
    "  the itemDelimiter   the arguments\n"
    "Files: F = new(xtra \"FileIO\")  openFile(F, PATH, 1 read|2 write|0 both)  createFile(F, PATH)\n"
    "  readLine(F) readFile(F) writeString(F, TEXT) closeFile(F) status(F) error(F, CODE)\n"
    "  getLength(F) getPosition(F) setPosition(F, N)\n"
    "Engine objects: new(xtra \"Quillbox\") getv setv forget.  quillbox --help for the program.\n";

namespace {

// Runs fn on a thread of its own with a stack far larger than the nesting
// limits need, so no script can exhaust it whatever the process limit is.
void onLargeStack(const std::function<void()>& fn) {
  constexpr size_t kStack = size_t{256} << 20;
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kStack) == 0;
  // Carries the function in and an exception out. It lives in this stack frame, which is sound
  // only because the thread is joined before the function returns.
  struct Job {
    const std::function<void()>* fn;
    std::exception_ptr error;
  } job{&fn, nullptr};
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    // An exception that left the thread's start function would end the process, so it is kept here
    // and thrown again on the calling thread.
    try {
      (*j->fn)();
    } catch (...) {
      j->error = std::current_exception();
    }
    return nullptr;
  };
  started = started && pthread_create(&thread, &attr, body, &job) == 0;
  pthread_attr_destroy(&attr);
  // With no thread to be had, the function still runs, on the caller's own stack and its usual
  // limit.
  if (!started) {
    fn();
    return;
  }
  // The error may be read only after the join, when the thread has finished writing it.
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

// The tokens of source up to the first that does not scan; the error, if
// any, in `error`. The line of the bad token is left out whole, so nothing
// of it runs.
std::vector<Token> scanUntilError(const std::string& source, std::string& error) {
  try {
    return scan(source);
  } catch (const ScriptError& e) {
    error = e.what();
  }
  // The message starts with LINE:COL, and atoi stops at the colon: "12:5: ..." gives 12.
  int badLine = std::atoi(error.c_str());
  size_t cut = 0;
  int line = 1;
  for (size_t i = 0; i < source.size() && line < badLine; ++i) {
    // Counts a line end once whether it is LF, CR LF or a lone CR: the CR of a CR LF pair is
    // passed over and its LF counts.
    if (source[i] == '\n' || (source[i] == '\r' && (i + 1 >= source.size() || source[i + 1] != '\n'))) {
      ++line;
      cut = i + 1;
    }
  }
  return scan(source.substr(0, cut));
}

// Holds the state of one run. Both ways of running keep the same order: parse into program_, load
// the includes, hand the handlers to the interpreter, then run the statements. The options are
// held by reference and must outlive the session.
class Session {
 public:
  Session(ScriptHost& host, std::ostream& out, std::ostream& err, const RunOptions& options)
      : out_(out), err_(err), options_(options), interp_(host, out, err, options) {}

  int runWhole(std::istream& in) {
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string scanError;
    std::vector<Token> tokens = scanUntilError(source, scanError);
    std::string parseError;
    try {
      parseProgram(tokens, program_);
    } catch (const NeedMoreLines& e) {
      // Only the cut at a bad token can leave a block open: that token is the error.
      if (scanError.empty()) parseError = e.what();
    } catch (const ScriptError& e) {
      parseError = e.what();
    }
    // The tokens stop before the bad line, so a parse error among them comes earlier in the script
    // and is the one to report.
    if (!scanError.empty() && parseError.empty()) parseError = scanError;
    // An include that cannot be loaded leaves the script without handlers it
    // counts on: nothing of it runs.
    try {
      loadIncludes();
    } catch (const ScriptError& e) {
      return finish(report(e.what()));
    }
    interp_.useHandlers(program_);
    int status = runGuarded(program_.top);
    // The statements ahead of the error have run by now, so their output comes before the message.
    // A run that failed by itself keeps its own status.
    if (status == 0 && !parseError.empty()) status = report(parseError);
    return finish(status);
  }

  // Lines gather in `pending` until they parse as whole statements; each new line makes the whole
  // text be scanned and parsed again. program_ lasts for the session, so handlers typed earlier
  // stay known.
  int runPrompt(std::istream& in) {
    int status = 0;
    std::string pending;
    int nextLine = 1, pendingLine = 1;
    for (;;) {
      std::string line;
      const char* prompt = pending.empty() ? "> " : "... ";
      bool got;
      if (options_.readLine) {
        got = options_.readLine(prompt, line);
      } else {
        out_ << prompt << std::flush;
        got = static_cast<bool>(std::getline(in, line));
      }
      if (!got) break;
      if (line == kCancelLine) {
        pending.clear();
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Remembers where the statement began, so that error positions count from the start of the
      // session and not from the start of `pending`.
      if (pending.empty()) pendingLine = nextLine;
      ++nextLine;
      pending += line;
      pending += '\n';
      // Marks the end of the top-level statements, so that whatever a failed or unfinished parse
      // added can be cut off again.
      size_t before = program_.top.size();
      try {
        std::vector<Token> tokens = scan(pending, pendingLine);
        parseProgram(tokens, program_, true);
      } catch (const NeedMoreLines&) {
        program_.top.resize(before);
        continue;
      } catch (const ScriptError& e) {
        program_.top.resize(before);
        pending.clear();
        status = report(e.what());
        if (!options_.keepGoing) return finish(status);
        continue;
      }
      pending.clear();
      try {
        loadIncludes();
      } catch (const ScriptError& e) {
        program_.top.resize(before);
        status = report(e.what());
        if (!options_.keepGoing) return finish(status);
        continue;
      }
      interp_.useHandlers(program_);
      // The new statements move into a block of their own and program_.top shrinks back, so they
      // are freed after their run and never run twice.
      Block fresh(std::make_move_iterator(program_.top.begin() + static_cast<std::ptrdiff_t>(before)),
                  std::make_move_iterator(program_.top.end()));
      program_.top.resize(before);
      int r = runGuarded(fresh);
      // A failed command or a halt ends the session even with keepGoing. The flag is needed
      // because the status alone does not tell: `halt 0` looks like success and `halt 2` like a
      // script error.
      if (r == kExitCommandFailed || halted_) return finish(r);
      if (r != 0) {
        // Later statements that succeed do not reset this, so with keepGoing the session ends with
        // the status of its last error.
        status = r;
        if (!options_.keepGoing) return finish(status);
      }
      out_ << std::flush;
    }
    if (!pending.empty()) status = report(at(pendingLine, 1, "the block that begins here has no end"));
    // At the end of the input the last prompt still stands on an unfinished line.
    if (!options_.readLine) out_ << '\n';
    return finish(status);
  }

 private:
  // Keeps the slash, so a name can be appended directly: "a/b.ls" gives "a/", "/b.ls" gives "/",
  // and "b.ls" gives "", the current folder.
  static std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
  }

  // Follows symbolic links. A folder of the wanted name does not count, so the search goes on to
  // the next place.
  static bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  // The path an include names: as written when it begins with '/', else in
  // the folder of the script that includes it, then in the include folders.
  std::string findInclude(const Include& inc, std::string& looked) const {
    if (inc.name[0] == '/') {
      looked = inc.name;
      return isFile(inc.name) ? inc.name : "";
    }
    std::vector<std::string> folders;
    // File number 0 is the main script, whose path comes from the options; the others index
    // program_.files.
    const std::string& includer =
        inc.file == 0 ? options_.scriptPath : program_.files[static_cast<size_t>(inc.file)];
    folders.push_back(folderOf(includer));
    for (const std::string& f : options_.includeFolders) folders.push_back(f.empty() || f.back() == '/' ? f : f + "/");
    for (const std::string& f : folders) {
      looked += (looked.empty() ? "" : ", ") + (f.empty() ? std::string("./") : f);
      if (isFile(f + inc.name)) return f + inc.name;
    }
    return "";
  }

  // Parses each included script not yet loaded, and those it includes, into
  // the program; one script is loaded once however often it is named.
  void loadIncludes() {
    // Goes by index because parsing an included script can add to this list. The index outlives
    // the call, so at the prompt only new includes are looked at.
    while (nextInclude_ < program_.includes.size()) {
      // A copy, since the parse below may grow the vector and move its items. The index advances
      // before any work, so an include that fails is not tried again with the next statement.
      Include inc = program_.includes[nextInclude_++];
      std::string looked;
      std::string path = findInclude(inc, looked);
      auto where = [&](const std::string& message) {
        return at(&program_.files, inc.file, inc.line, inc.col, message);
      };
      if (path.empty()) throw ScriptError(where("the included script " + inc.name + " is not found (looked in " + looked + ")"));
      char real[PATH_MAX];
      // Resolves links and "..", so "x/../b.ls" and "b.ls" count as one script; the path as found
      // serves when that fails.
      std::string identity = realpath(path.c_str(), real) ? std::string(real) : path;
      // Entered before the parse, so two included scripts that include each other do not loop.
      if (!loaded_.insert(identity).second) continue;
      std::ifstream in(path, std::ios::binary);
      std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.eof() && in.fail()) throw ScriptError(where("the included script " + path + " cannot be read"));
      int file = static_cast<int>(program_.files.size());
      // Must come before the parse: the tokens carry this number, and findInclude uses it to get
      // the folder for includes inside this script.
      program_.files.push_back(path);
      try {
        parseProgram(scan(source, 1, file), program_, options_.prompt, true);
      } catch (const NeedMoreLines& e) {
        throw ScriptError(path + ":" + e.what());
      } catch (const ScriptError& e) {
        throw ScriptError(path + ":" + e.what());
      }
    }
  }

  // Clears the progress bar and flushes the output first, so the message lands after what the
  // script has already printed. The status is returned so that a caller can report and leave in
  // one step.
  int report(const std::string& message) {
    interp_.clearProgress();
    out_ << std::flush;
    err_ << "quillbox: " << message << std::endl;
    return kExitScriptError;
  }

  // Turns each way a run can end into an exit status. A failed command is reported like the others
  // but gives its own status in place of the one report returns.
  int runGuarded(const Block& block) {
    try {
      interp_.run(block);
    } catch (const HaltScript& h) {
      halted_ = true;
      return h.status;
    } catch (const CommandFailed& f) {
      report(f.message);
      return kExitCommandFailed;
    } catch (const ScriptError& e) {
      return report(e.what());
    } catch (const std::bad_alloc&) {
      return report("out of memory");
    }
    return 0;
  }

  // Both run methods leave through here. A false from the interpreter's finish turns only a 0 into
  // an error, so an earlier status is kept.
  int finish(int status) {
    out_ << std::flush;
    if (!interp_.finish() && status == 0) status = kExitScriptError;
    return status;
  }

  std::ostream& out_;
  std::ostream& err_;
  const RunOptions& options_;
  Program program_;
  // Declared after program_ and so destroyed before it: the handlers it was given outlive it.
  Interpreter interp_;
  bool halted_ = false;
  size_t nextInclude_ = 0;
  std::set<std::string> loaded_;
};

}  // namespace

int runScript(std::istream& in, ScriptHost& host, std::ostream& out, std::ostream& err,
              const RunOptions& options) {
  int status = 0;
  // The session is built and destroyed inside the call, so freeing a deeply nested tree has the
  // large stack too. The captured references stay valid because onLargeStack returns only when the
  // function is done.
  onLargeStack([&] {
    Session session(host, out, err, options);
    status = options.prompt ? session.runPrompt(in) : session.runWhole(in);
  });
  return status;
}

}  // namespace qbtool
