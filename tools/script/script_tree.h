// The tree a script is parsed into once, and run from: expressions,
// statements, handlers. Names are resolved when parsed: a handler's locals
// are numbered slots, everything else a global by name.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script_host.h"

namespace qbtool {

struct Handler;

// The built-in functions, in the order of the table in script_builtins.cpp.
enum class Builtin {
  Quillbox, NumToChar, CharToNum, Length, Chars, Offset, Value, String, Integer, Float, Abs,
  Count, GetAt, SetAt, Append, DeleteAt, GetPos, AddAt, New, Forget, Getv, Setv,
  OpenFile, CreateFile, ReadLine, ReadFile, WriteString, CloseFile, Status, Error,
  GetLength, GetPosition, SetPosition, Convert, ClearGlobals, ReadCsvRecord, ReadChar, Explain, Delete, FindFile,
  RecordLine, ExportRecords, RecordText, ImportRecords,
};

struct BuiltinInfo {
  const char* name;  // as shown; looked up case-blind
  Builtin id;
  int minArgs, maxArgs;  // maxArgs < 0: any number
  bool changesList;      // the first argument must be a variable holding a list
};
const BuiltinInfo* findBuiltin(const std::string& lowered);

enum class Chunk { Char, Word, Item, Line };

struct Expr {
  enum class Kind {
    Literal, Local, Global, List, Join, Arith, Compare, Logic, Negate,
    Call, HandlerCall, Index, Chunk, ChunkCount, ItemDelimiter, Arguments, XtraRef,
  } kind = Kind::Literal;
  int line = 0, col = 0, file = 0;  // file: as Token::file
  ScriptValue value;        // Literal
  std::string name;         // Global, HandlerCall, XtraRef: as written
  int slot = -1;            // Local
  const BuiltinInfo* builtin = nullptr;  // Call
  Chunk chunk = Chunk::Char;             // Chunk, ChunkCount
  bool range = false;                    // Chunk: N to M
  std::vector<Expr> kids;   // operands, items, arguments
  // Join: ' ' after && else 0, one per operand after the first. Arith: + - * / %.
  // Compare: = ! (<>) < > l (<=) g (>=) c (contains) s (starts). Logic: a o.
  std::vector<char> ops;
  // Filled on first use: the host's slot of a global, the handler called.
  mutable ScriptValue* globalSlot = nullptr;
  mutable const Handler* handler = nullptr;
  mutable int handlerGeneration = -1;
};

struct Stmt;
using Block = std::vector<Stmt>;

struct Stmt {
  enum class Kind {
    Put, PutInto, PutAfter, PutBefore, Assign, AssignIndex, SetItemDelimiter, ClearGlobals,
    If, While, RepeatRange, RepeatIn, ExitRepeat, NextRepeat, Return, Halt,
    Print, Write, Warn, Progress, Help, Eval, Nothing,
  } kind = Kind::Nothing;
  int line = 0, col = 0, file = 0;
  Expr target;  // the variable a put, set or repeat writes
  std::vector<Expr> exprs;
  std::vector<Block> blocks;
  bool down = false;  // repeat with ... down to
};

struct Handler {
  std::string name;
  int line = 0, col = 0, file = 0;
  int paramCount = 0;
  int localCount = 0;  // parameters first
  Block body;
};

// `include "NAME"`: the handlers of another script, loaded before the
// script runs. Only the top level of a script includes.
struct Include {
  std::string name;  // as written
  int file = 0, line = 0, col = 0;
};

struct Program {
  Block top;
  std::vector<std::unique_ptr<Handler>> handlers;
  std::vector<Include> includes;      // in the order written, loaded or not
  std::vector<std::string> files{""};  // the names of the included scripts, by Token::file
};

}  // namespace qbtool
