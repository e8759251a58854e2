// Test harness: the in-process stand-in host with a session that ends with
// the test, temporary folders, and file helpers.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "in_process_host.h"

namespace qbt {

// The stand-in host of the suites: a test never meets a session another
// test left open, and none stays open after it.
class Harness : public InProcessHost {
 public:
  Harness();
  ~Harness() override;

  // Starts a session (command 1) and expects "0".
  void start();
  // Sets gDBErrorFlag to a value no command writes, to see that a command leaves it alone.
  void markFlag() { setString("gDBErrorFlag", "untouched"); }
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
// is dropped, and the count its appends left behind (normal, off) is the
// count of its records, as a close writes it. Other files come back as
// readFile gives them.
std::vector<uint8_t> readTableFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool fileExists(const std::string& path);
// Text with CR (13) between the given lines, and a trailing CR after each.
std::string crLines(std::initializer_list<std::string> lines);

}  // namespace qbt
