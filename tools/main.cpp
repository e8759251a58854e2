// quillbox [--json] [--host-dir DIR] [--library PATH] [SCRIPT]
//
// Runs a script (standard input when no file is given) against the engine in
// libquillbox.so, loaded at run time as the multimedia host loads it. With a
// terminal on standard input each line gets a "> " prompt, and a script error
// is reported without ending the session.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "library_host.h"
#include "script.h"

namespace {

struct Options {
  bool json = false;
  std::string hostDir;  // empty: the folder of this program
  std::string library;  // empty: libquillbox.so beside this program
  std::string script;   // empty: standard input
};

constexpr const char* kUsage = "usage: quillbox [--json] [--host-dir DIR] [--library PATH] [SCRIPT]\n";

std::string programFolder(const char* argv0) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv0 ? argv0 : "");
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The one place that decides which host runs the script.
std::unique_ptr<qbtool::ScriptHost> makeHost(const Options& options) {
  return qbtool::makeLibraryHost(options.library, options.hostDir);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") {
      options.json = true;
    } else if (a == "--host-dir" && i + 1 < argc) {
      options.hostDir = argv[++i];
    } else if (a == "--library" && i + 1 < argc) {
      options.library = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if ((a.size() > 1 && a[0] == '-') || !options.script.empty()) {
      std::cerr << "quillbox: bad argument " << a << "\n" << kUsage;
      return 2;
    } else {
      options.script = a;
    }
  }
  const std::string folder = programFolder(argc > 0 ? argv[0] : nullptr);
  if (options.hostDir.empty()) options.hostDir = folder;
  if (options.library.empty()) options.library = folder + "/libquillbox.so";

  std::unique_ptr<qbtool::ScriptHost> host;
  try {
    host = makeHost(options);
  } catch (const qbtool::ScriptError& e) {
    std::cerr << "quillbox: " << e.what() << "\n";
    return 2;
  }
  qbtool::RunOptions run;
  run.json = options.json;
  if (options.script.empty()) {
    run.prompt = run.keepGoing = isatty(STDIN_FILENO) == 1;
    return qbtool::runScript(std::cin, *host, std::cout, std::cerr, run);
  }
  std::ifstream in(options.script, std::ios::binary);
  if (!in) {
    std::cerr << "quillbox: cannot open " << options.script << ": " << std::strerror(errno) << "\n";
    return 2;
  }
  return qbtool::runScript(in, *host, std::cout, std::cerr, run);
}
