#include "prompt.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <cstdio>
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

sigjmp_buf gAtPrompt;
volatile sig_atomic_t gArmed = 0;
pthread_t gPromptThread;
struct sigaction gBefore;  // SIGINT's handling outside the prompt

// Ctrl-C while a line is typed: back to where readLine called the editor,
// which starts its next line afresh, as a shell's prompt does. The editor
// is then waiting in a read, so nothing of its own is left half-done.
void onInterrupt(int) {
  if (!gArmed) return;
  // Scripts run on a thread of their own: the signal may reach another.
  if (!pthread_equal(pthread_self(), gPromptThread)) {
    pthread_kill(gPromptThread, SIGINT);
    return;
  }
  gArmed = 0;
  siglongjmp(gAtPrompt, 1);
}

}  // namespace

void startLineEditing(RunOptions& run) {
  using_history();
  const std::string history = historyPath();
  if (!history.empty()) read_history(history.c_str());
  rl_catch_signals = 0;
  run.readLine = [history](const std::string& prompt, std::string& line) {
    std::cout << std::flush;
    struct sigaction catching {};
    catching.sa_handler = onInterrupt;
    sigemptyset(&catching.sa_mask);
    if (sigsetjmp(gAtPrompt, 1)) {
      // While a statement runs, Ctrl-C stops the program as before.
      sigaction(SIGINT, &gBefore, nullptr);
      std::fputs("^C\n", stdout);
      std::fflush(stdout);
      line = kCancelLine;
      return true;
    }
    gPromptThread = pthread_self();
    sigaction(SIGINT, &catching, &gBefore);
    gArmed = 1;
    char* got = readline(prompt.c_str());
    gArmed = 0;
    sigaction(SIGINT, &gBefore, nullptr);
    if (!got) return false;
    line = got;
    if (line.find_first_not_of(" \t") != std::string::npos) {
      add_history(got);
      // Kept at once: a statement that is stopped or never ends loses none of it.
      if (!history.empty()) write_history(history.c_str());
    }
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
