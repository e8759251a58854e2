#include "prompt.h"

#include <cstdlib>
#include <iostream>
#include <string>

#ifdef QBX_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace qbtool {

#ifdef QBX_HAVE_LIBEDIT
namespace {

std::string historyPath() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) + "/.quillbox_history" : std::string();
}

}  // namespace

void startLineEditing(RunOptions& run) {
  using_history();
  const std::string history = historyPath();
  if (!history.empty()) read_history(history.c_str());
  run.readLine = [](const std::string& prompt, std::string& line) {
    std::cout << std::flush;
    char* got = readline(prompt.c_str());
    if (!got) return false;
    line = got;
    if (line.find_first_not_of(" \t") != std::string::npos) add_history(got);
    std::free(got);
    return true;
  };
}

void saveHistory() {
  const std::string history = historyPath();
  if (history.empty()) return;
  stifle_history(1000);
  write_history(history.c_str());
}
#else
void startLineEditing(RunOptions&) {}
void saveHistory() {}
#endif

}  // namespace qbtool
