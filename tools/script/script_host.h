// What the quillbox script runner needs of a host: script values, globals,
// and the Quillbox handler (plus the Xtra methods new/forget/getv/setv).
// The host that loads libquillbox.so implements it (tests use fakes); the
// runner itself knows nothing of the engine.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qbtool {

struct ScriptValue {
  enum class Kind { Void, Integer, Float, String, Symbol, List, Object };
  Kind kind = Kind::Void;
  int32_t integer = 0;             // Integer; Object: the instance number
  double number = 0.0;             // Float
  std::string text;                // String bytes; Symbol name (without #)
  std::vector<ScriptValue> list;   // List

  static ScriptValue voidValue() { return {}; }
  static ScriptValue ofInt(int32_t v) { ScriptValue s; s.kind = Kind::Integer; s.integer = v; return s; }
  static ScriptValue ofFloat(double v) { ScriptValue s; s.kind = Kind::Float; s.number = v; return s; }
  static ScriptValue ofString(std::string v) { ScriptValue s; s.kind = Kind::String; s.text = std::move(v); return s; }
  static ScriptValue ofSymbol(std::string v) { ScriptValue s; s.kind = Kind::Symbol; s.text = std::move(v); return s; }
  static ScriptValue ofList(std::vector<ScriptValue> v) { ScriptValue s; s.kind = Kind::List; s.list = std::move(v); return s; }
};

// How the engine reads a command text (the first argument of Quillbox).
struct CommandText {
  bool known = false;     // the host knows the engine's rule; nothing else is set otherwise
  bool found = false;     // any digits at all
  int number = 0;         // the command it selects
  bool trailing = false;  // characters after the number, blanks aside
};

// A script error the host reports (wrong argument, unsupported call).
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // A global's own storage, by name, case-blind; an unset global is void.
  // The slot stays at its address for the host's life (clearGlobals voids it
  // in place), so a runner can keep it and change a long text or list in
  // place instead of copying it at every step.
  virtual ScriptValue& globalSlot(const std::string& name) = 0;
  virtual void clearGlobals() = 0;
  ScriptValue getGlobal(const std::string& name) { return globalSlot(name); }
  void setGlobal(const std::string& name, const ScriptValue& value) { globalSlot(name) = value; }
  // Quillbox(args...): the reply as a script value (always a string).
  virtual ScriptValue callQuillbox(const std::vector<ScriptValue>& args) = 0;
  // The Xtra methods; a host that has no Xtra object throws ScriptError.
  virtual ScriptValue newXtra() { throw ScriptError("new(xtra) needs the loaded library"); }
  virtual void forget(const ScriptValue&) { throw ScriptError("forget needs the loaded library"); }
  virtual ScriptValue getv(const ScriptValue&) { throw ScriptError("getv needs the loaded library"); }
  virtual void setv(const ScriptValue&, const ScriptValue&) { throw ScriptError("setv needs the loaded library"); }
  // What the runner tells a person about a call and its reply: the meaning
  // of an error code, the name of a command ("write record"), and how the
  // engine reads a command text. A host that knows none of it returns
  // nullptr or an unknown reading, and the runner then says nothing of it.
  virtual const char* errorMeaning(int /*code*/) const { return nullptr; }
  virtual const char* commandName(int /*number*/) const { return nullptr; }
  virtual CommandText readCommandText(const std::string& /*text*/) const { return {}; }
};

}  // namespace qbtool
