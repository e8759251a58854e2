// The in-process stand-in host: script globals of every kind a script can
// hold, and Quillbox(args...) run through the real dispatcher, without the
// loaded library. The suites, the fuzz targets and the benchmarks all use it;
// it needs nothing but the engine.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "command/host_services.h"

namespace qbt {

// Reply text and the text of gDBErrorFlag after one command ("<void>" when
// the global is not a string).
struct Reply {
  std::string text;
  std::string flag;
  bool replied = true;  // false when the command left no reply at all
  bool operator==(const Reply& o) const { return text == o.text && flag == o.flag; }
};
inline std::ostream& operator<<(std::ostream& os, const Reply& r) {
  return os << "{reply \"" << r.text << "\", flag \"" << r.flag << "\"}";
}
// A reply whose text and flag are the same: a command's status or code.
inline Reply both(int n) { return {std::to_string(n), std::to_string(n)}; }
inline Reply both(const std::string& text) { return {text, text}; }

// A script value as the stand-in host keeps it.
struct Global {
  enum class Kind { Void, Integer, Float, String, Symbol, List } kind = Kind::Void;
  int32_t integer = 0;
  double number = 0;
  std::string text;  // String bytes or Symbol name
};

class InProcessHost : public qbx::HostServices {
 public:
  InProcessHost() = default;
  InProcessHost(const InProcessHost&) = delete;
  InProcessHost& operator=(const InProcessHost&) = delete;

  // Runs Quillbox(args...) (at most 16 arguments are passed, as a frame holds).
  Reply q(const std::vector<std::string>& args);
  Reply q(std::initializer_list<std::string> args) { return q(std::vector<std::string>(args)); }

  // Globals, looked up case-blind.
  Global& global(const std::string& name);
  std::string globalText(const std::string& name);  // readGlobalText rules
  void setString(const std::string& name, const std::string& text);
  void setInteger(const std::string& name, int32_t value);
  void setFloat(const std::string& name, double value);
  void setSymbol(const std::string& name, const std::string& symbol);
  void setVoid(const std::string& name);
  void setList(const std::string& name);
  bool isString(const std::string& name);
  void clearGlobals() { globals_.clear(); }

  // Where hostFilePath("DIRECTOR.RSR") points.
  std::string hostFile = "C:\\HOST\\DIRECTOR.RSR";

  // HostServices
  qbx::TextHandle* readGlobalText(const char* name) override;
  void writeGlobalText(const char* name, const char* text) override;
  qbx::TextHandle* valueToText(const qbx::HostValue& value) override;
  qbx::HostValue textToValue(const char* text) override;
  void hostFilePath(const char* fileName, char* buffer, int32_t size) override;

 private:
  std::map<std::string, Global> globals_;
};

}  // namespace qbt
