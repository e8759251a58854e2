// Runs a parsed script against a host: statements, expressions, handler
// calls, the built-in functions and the FileIO objects.
#pragma once
#include <chrono>
#include <deque>
#include <iosfwd>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "record_line.h"
#include "row_text.h"
#include "script.h"
#include "script_fileio.h"
#include "script_text.h"
#include "script_tree.h"

namespace qbtool {

// `halt`: stops the script with this exit status.
struct HaltScript {
  int status;
};

// --strict: a command failed; the message is ready to print.
struct CommandFailed {
  std::string message;
};

constexpr int kMaxCallDepth = 1000;

class Interpreter {
 public:
  Interpreter(ScriptHost& host, std::ostream& out, std::ostream& err, const RunOptions& options);
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // The handlers scripts may call; called again whenever they change.
  void useHandlers(const Program& program);
  // Runs top-level statements in order. Throws ScriptError, HaltScript or
  // CommandFailed.
  void run(const Block& block);
  // Closes the files the script left open; false (with a message on err)
  // when their last writes failed.
  bool finish();
  // Takes the progress bar off the terminal before other output.
  void clearProgress();

 private:
  enum class Flow { Normal, ExitRepeat, NextRepeat, Return };

  Flow exec(const Block& block);
  Flow execOne(const Stmt& st);
  void loop(const Stmt& st, Flow& result);

  const ScriptValue& eval(const Expr& e, ScriptValue& scratch);
  ScriptValue evalValue(const Expr& e);
  std::string evalText(const Expr& e);
  int64_t evalInteger(const Expr& e, const char* what);
  bool truth(const ScriptValue& v, const Expr& where);
  // The truth of a condition (if, repeat while).
  bool condition(const Expr& e);

  ScriptValue& variable(const Expr& target);
  ScriptValue& globalSlot(const Expr& e);
  void assignJoin(const Stmt& st);

  ScriptValue arithmetic(const Expr& e);
  ScriptValue comparison(const Expr& e);
  bool compareOne(char op, const ScriptValue& left, const ScriptValue& right, const Expr& where);
  ScriptValue logic(const Expr& e);
  ScriptValue unaryOps(const Expr& e);
  const ScriptValue& index(const Expr& e, ScriptValue& scratch);
  ScriptValue callHandler(const Expr& e);
  ScriptValue builtin(const Expr& e);  // script_builtins.cpp
  ScriptValue quillbox(const Expr& e);
  // How the host reads a command text, and whether it names a command.
  struct CommandSeen {
    bool filled = false;
    std::string text;
    CommandText read;
    bool named = false;
  };
  const CommandSeen& commandSeen(const std::string& text);
  ScriptValue recordLineCall(const Expr& e);
  ScriptValue exportRecordsCall(const Expr& e);
  ScriptValue recordTextCall(const Expr& e);
  ScriptValue importRecordsCall(const Expr& e);
  RowLayout rowLayoutArg(const Expr& e, const ScriptValue& layout);
  RecordLayout recordLayoutArg(const Expr& e, const Expr& arg);
  EngineCommand engineCommand(const Expr& e);
  ToCodePage toCodePage(const Expr& e, const std::string& encoding);
  ScriptValue fileCall(const Expr& e);
  FileObject& fileArg(const Expr& e);
  std::vector<ScriptValue>& listArg(const Expr& e);
  void checkDepth(const ScriptValue& item, const Expr& where);

  void put(const ScriptValue& v);
  void help();
  void progress(int64_t done, int64_t total);
  void hint(const Expr& where, const std::string& key, const std::string& text);

  [[noreturn]] void fail(const Expr& e, const std::string& message) const;
  [[noreturn]] void fail(const Stmt& s, const std::string& message) const;

  ScriptHost& host_;
  std::ostream& out_;
  std::ostream& err_;
  const RunOptions& options_;
  ScriptValue arguments_;
  char itemDelimiter_ = ',';
  std::vector<ScriptValue>* locals_ = nullptr;
  std::deque<std::vector<ScriptValue>> frames_;  // by call depth
  ScriptValue returned_;
  int callDepth_ = 0;
  std::unordered_map<std::string, const Handler*> handlers_;
  const std::vector<std::string>* sourceNames_ = nullptr;  // of the included scripts
  int handlerGeneration_ = 0;
  FileTable files_;
  CodePages codePages_;
  ScriptValue* errorFlag_ = nullptr;
  bool sessionOpen_ = false;
  std::set<std::string> hinted_;
  // The command texts read last: a loop sends the same few again and again.
  static constexpr size_t kCommandsSeen = 4;
  CommandSeen commandsSeen_[kCommandsSeen];
  size_t nextCommandSeen_ = 0;
  // The arguments of the Quillbox calls in progress, by depth of nesting.
  std::deque<std::vector<ScriptValue>> quillboxArgs_;
  size_t quillboxDepth_ = 0;
  bool barShown_ = false;   // the bar is on the terminal now
  bool barActive_ = false;  // a count is going on (its clock runs)
  std::chrono::steady_clock::time_point barStart_, barLast_;
  int64_t barTotal_ = -1;
};

}  // namespace qbtool
