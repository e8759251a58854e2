// quillbox [OPTIONS] [SCRIPT | VERB] [ARGUMENTS...]
//
// Runs a script (standard input when no file is given) against the engine in
// libquillbox.so, loaded at run time as the multimedia host loads it. A verb
// name runs the verb script shipped with the program. With a terminal on
// standard input each statement is run as it is typed, with line editing
// when the program was built with libedit.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "library_host.h"
#include "options.h"
#include "prompt.h"
#include "script.h"

namespace {

// Output that did not reach its file (a full disk, a closed pipe) must not
// end as success: an export would be cut short without a word.
int checkedOutput(int status) {
  std::cout.flush();
  if (std::cout || status != 0) return status;
  std::cerr << "quillbox: writing standard output failed\n";
  return qbtool::kExitScriptError;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  qbtool::Options options;
  if (!qbtool::parseOptions(argc, argv, options)) return qbtool::kExitScriptError;
  const std::string folder = qbtool::programFolder(argc > 0 ? argv[0] : nullptr);
  if (options.help) {
    qbtool::printHelp(folder);
    return 0;
  }
  if (!options.verb.empty()) {
    options.script = qbtool::findVerb(folder, options.verb);
    if (options.script.empty()) {
      std::cerr << "quillbox: the verb " << options.verb << " is not installed; looked for " << options.verb
                << ".ls in";
      for (const std::string& dir : qbtool::verbFolders(folder)) std::cerr << " " << dir;
      std::cerr << "\n";
      return qbtool::kExitScriptError;
    }
  }
  if (options.hostDir.empty()) options.hostDir = folder;
  if (options.library.empty()) options.library = folder + "/libquillbox.so";

  std::unique_ptr<qbtool::ScriptHost> host;
  try {
    host = qbtool::makeLibraryHost(options.library, options.hostDir);
  } catch (const qbtool::ScriptError& e) {
    if (options.version) std::cout << "quillbox " << QBX_PROGRAM_VERSION << "\n";
    std::cerr << "quillbox: " << e.what() << "\n";
    return qbtool::kExitScriptError;
  }
  if (options.version) {
    std::string engine = qbtool::textForm(host->callQuillbox({qbtool::ScriptValue::ofString("0")}));
    std::cout << "quillbox " << QBX_PROGRAM_VERSION << "\nengine " << engine << " (" << options.library << ")\n";
    return 0;
  }

  qbtool::RunOptions run;
  run.json = options.json;
  run.explain = options.explain;
  run.strict = options.strict;
  run.hints = options.hints;
  run.progress = isatty(STDERR_FILENO) == 1;
  run.arguments = options.arguments;
  // A verb, or a script made from one, includes the verbs' shared handlers
  // by name wherever it lives.
  run.includeFolders = qbtool::verbFolders(folder);
  if (options.script != "-") run.scriptPath = options.script;
  if (options.script.empty() || options.script == "-") {
    run.prompt = run.keepGoing = options.script.empty() && isatty(STDIN_FILENO) == 1;
    if (run.prompt) qbtool::startLineEditing(run);
    int status = qbtool::runScript(std::cin, *host, std::cout, std::cerr, run);
    if (run.prompt) qbtool::saveHistory();
    return checkedOutput(status);
  }
  struct stat st;
  if (stat(options.script.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::cerr << "quillbox: cannot run " << options.script << ": it is a folder\n";
    return qbtool::kExitScriptError;
  }
  std::ifstream in(options.script, std::ios::binary);
  if (!in) {
    std::cerr << "quillbox: cannot open " << options.script << ": " << std::strerror(errno) << "\n";
    return qbtool::kExitScriptError;
  }
  return checkedOutput(qbtool::runScript(in, *host, std::cout, std::cerr, run));
}
