// Test harness: an in-process stand-in host with script globals that runs
// Quillbox commands through the real dispatcher, and temporary folders.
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
  bool operator==(const Reply& o) const { return text == o.text && flag == o.flag; }
};
inline std::ostream& operator<<(std::ostream& os, const Reply& r) {
  return os << "{reply \"" << r.text << "\", flag \"" << r.flag << "\"}";
}
// A reply whose text and flag are the same: a command's status or code.
inline Reply both(int n) { return {std::to_string(n), std::to_string(n)}; }
inline Reply both(const std::string& text) { return {text, text}; }

// A script value as the test host keeps it.
struct Global {
  enum class Kind { Void, Integer, Float, String, Symbol, List } kind = Kind::Void;
  int32_t integer = 0;
  double number = 0;
  std::string text;  // String bytes or Symbol name
};

class Harness : public qbx::HostServices {
 public:
  Harness();
  ~Harness() override;
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Runs Quillbox(args...) (at most 16 arguments are passed, as a frame holds).
  Reply q(const std::vector<std::string>& args);
  Reply q(std::initializer_list<std::string> args) { return q(std::vector<std::string>(args)); }
  // Starts a session (command 1) and expects "0".
  void start();
  // Sets gDBErrorFlag to a value no command writes, to see that a command leaves it alone.
  void markFlag() { setString("gDBErrorFlag", "untouched"); }

  // Globals, looked up case-blind. text() of a non-string is "<void>" etc.
  Global& global(const std::string& name);
  std::string globalText(const std::string& name);  // readGlobalText rules
  void setString(const std::string& name, const std::string& text);
  void setInteger(const std::string& name, int32_t value);
  void setFloat(const std::string& name, double value);
  void setSymbol(const std::string& name, const std::string& symbol);
  void setVoid(const std::string& name);
  void setList(const std::string& name);
  bool isString(const std::string& name);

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

// A fresh folder (on /dev/shm when it exists), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Names of the files in the folder, sorted.
  std::vector<std::string> files() const;

 private:
  std::string dir_;
};

std::vector<uint8_t> readFile(const std::string& path);
// A table file as the engine sees it while the table is open: the fill an
// open table may keep past its end mark (NUL bytes, cut off by its close)
// is dropped. Other files come back as readFile gives them.
std::vector<uint8_t> readTableFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool fileExists(const std::string& path);
// Text with CR (13) between the given lines, and a trailing CR after each.
std::string crLines(std::initializer_list<std::string> lines);

}  // namespace qbt
