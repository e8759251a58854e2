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
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#ifdef QBX_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

#include "library_host.h"
#include "script.h"

namespace {

// An empty hostDir or library is filled in only after parsing, because both defaults depend on the
// program's folder. For a verb, script starts empty and is then set to the path findVerb returns,
// so later code handles verbs and scripts alike.
struct Options {
  bool json = false, explain = false, strict = false, hints = true;
  std::string hostDir;  // empty: the folder of this program
  std::string library;  // empty: libquillbox.so beside this program
  std::string script;   // empty: standard input
  std::string verb;     // a verb name instead of a script
  std::vector<std::string> arguments;
};

// A name listed here wins over a file of the same name given as the first argument. Names must
// stay at 10 characters or fewer, because printHelp computes its padding as 10 minus the length in
// an unsigned type.
const char* const kVerbs[] = {"info", "list", "export", "import", "check", "reindex", "pack"};

constexpr const char* kUsage =
    "usage: quillbox [OPTIONS] [SCRIPT [ARGUMENTS...]]\n"
    "       quillbox [OPTIONS] VERB [ARGUMENTS...]\n";

bool isVerb(const std::string& word) {
  for (const char* v : kVerbs)
    if (word == v) return true;
  return false;
}

// stat follows symbolic links, so a link to a regular file counts. A missing path and a folder
// both give false.
bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns the folder without a trailing slash, except for the root itself. /opt/q/bin/quillbox
// gives /opt/q/bin, and a bare name without a slash gives ".". argv0 is used only when
// /proc/self/exe cannot be read.
std::string programFolder(const char* argv0) {
  char buf[4096];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv0 ? argv0 : "");
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where verb scripts are looked for, in order: beside the program (a build
// folder), then where `cmake --install` puts them.
std::vector<std::string> verbFolders(const std::string& folder) {
  size_t slash = folder.rfind('/');
  // /opt/q/bin gives /opt/q, so the second folder is /opt/q/share/quillbox/verbs. A folder such as
  // "." has no slash to cut at and gets "/.." appended. For /usr the parent is the empty string,
  // which makes the path start at the root.
  std::string parent = slash == std::string::npos ? folder + "/.." : slash == 0 ? "" : folder.substr(0, slash);
  return {folder + "/verbs", parent + "/share/quillbox/verbs"};
}

// The first folder that has the script wins, so a copy beside the program hides an installed one.
// An empty result means not found, and callers test for it.
std::string findVerb(const std::string& folder, const std::string& verb) {
  for (const std::string& dir : verbFolders(folder))
    if (isFile(dir + "/" + verb + ".ls")) return dir + "/" + verb + ".ls";
  return "";
}

// The first comment line of a verb script says what the verb does.
std::string verbSummary(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The set also holds the three bytes of a UTF-8 byte order mark, so a mark at the start of the
    // file does not hide the first comment.
    size_t start = line.find_first_not_of(" \t\xEF\xBB\xBF");
    if (start == std::string::npos) continue;
    // Blank lines and bare "--" lines are passed over, but the first line of anything else ends
    // the search, so a comment further down is not taken for the summary.
    if (line.compare(start, 2, "--") != 0) break;
    std::string text = line.substr(start + 2);
    size_t b = text.find_first_not_of(" \t");
    if (b != std::string::npos) return text.substr(b);
  }
  return "";
}

void printHelp(const std::string& folder) {
  std::cout << kUsage
            << "\nRuns a script of engine commands against libquillbox.so, or a verb: a script shipped with\n"
               "the program for an everyday job. With no script and a terminal, a prompt runs each\n"
               "statement as it is typed (type help there for the language).\n"
               "\nVerbs (quillbox VERB --help for each one's options):\n";
  for (const char* v : kVerbs) {
    std::string path = findVerb(folder, v);
    std::string summary = path.empty() ? "(not installed)" : verbSummary(path);
    // Pads the name to a column of 10: "info" gets 6 spaces, "reindex" gets 3.
    std::cout << "  " << v << std::string(10 - std::strlen(v), ' ') << summary << "\n";
  }
  std::cout << "\nOptions:\n"
               "  --explain         print the meaning beside every negative reply that put shows\n"
               "  --strict          stop at the first command that leaves gDBErrorFlag negative (exit 3)\n"
               "  --no-hints        no hints on standard error for common slips\n"
               "  --json            put prints one JSON value per line\n"
               "  --host-dir DIR    the host's folder (command 48 reports the library folder below it)\n"
               "  --library PATH    the engine library to load (default: libquillbox.so beside quillbox)\n"
               "  --version         the program's version and the engine's\n"
               "  --help            this text\n"
               "\nExit status: 0 done; 2 a script error; 3 a command failed under --strict; a verb or\n"
               "`halt N` may give others.\n"
               "\nVerb scripts are looked for in, in order:\n";
  for (const std::string& dir : verbFolders(folder)) std::cout << "  " << dir << "\n";
  std::cout << "A first argument that names a verb runs the verb; write ./NAME to run a file of that name.\n";
}

// Output that did not reach its file (a full disk, a closed pipe) must not
// end as success: an export would be cut short without a word.
int checkedOutput(int status) {
  // Text may still sit in the stream's buffer, and a failed write shows in the stream state only
  // after the flush. A status that is already nonzero is kept, since it tells more than the write
  // error.
  std::cout.flush();
  if (std::cout || status != 0) return status;
  std::cerr << "quillbox: writing standard output failed\n";
  return qbtool::kExitScriptError;
}

#ifdef QBX_HAVE_LIBEDIT
// Empty when HOME is unset or empty; main then neither reads nor writes a history.
std::string historyPath() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) + "/.quillbox_history" : std::string();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // This has to come before any input or output. From here std::cout has its own buffer, apart
  // from C stdio.
  std::ios::sync_with_stdio(false);
  Options options;
  bool help = false, version = false;
  int i = 1;
  // Options end at the first word that is not one, so later words belong to the script or verb: in
  // "--json export --strict", --strict goes to export. A lone "-" also ends the loop, because the
  // unknown option test needs more than one character.
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") {
      options.json = true;
    } else if (a == "--explain") {
      options.explain = true;
    } else if (a == "--strict") {
      options.strict = true;
    } else if (a == "--no-hints") {
      options.hints = false;
    } else if (a == "--host-dir" && i + 1 < argc) {
      options.hostDir = argv[++i];
    } else if (a == "--library" && i + 1 < argc) {
      options.library = argv[++i];
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a == "--") {
      // Steps past the "--" itself, so the next word is the script or verb even if it begins with
      // a dash.
      ++i;
      break;
    } else if (a == "--host-dir" || a == "--library") {
      // Reached only when the option is the last word, since the branches above take every case
      // with a following value.
      std::cerr << "quillbox: " << a << " needs a value\n" << kUsage;
      return qbtool::kExitScriptError;
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << "quillbox: unknown option " << a << "\n" << kUsage;
      return qbtool::kExitScriptError;
    } else {
      break;
    }
  }
  const std::string folder = programFolder(argc > 0 ? argv[0] : nullptr);
  // Answered before the library is loaded, so help works without one, and it wins over --version.
  if (help) {
    printHelp(folder);
    return 0;
  }
  if (i < argc) {
    std::string first = argv[i++];
    if (isVerb(first)) options.verb = first;
    else options.script = first;
    for (; i < argc; ++i) options.arguments.push_back(argv[i]);
  }
  if (!options.verb.empty()) {
    options.script = findVerb(folder, options.verb);
    if (options.script.empty()) {
      std::cerr << "quillbox: the verb " << options.verb << " is not installed; looked for " << options.verb
                << ".ls in";
      for (const std::string& dir : verbFolders(folder)) std::cerr << " " << dir;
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
    // The program's own version is still printed when the engine cannot be loaded, though the exit
    // status reports the failure.
    if (version) std::cout << "quillbox " << QBX_PROGRAM_VERSION << "\n";
    std::cerr << "quillbox: " << e.what() << "\n";
    return qbtool::kExitScriptError;
  }
  if (version) {
    std::string engine = qbtool::textForm(host->callQuillbox({qbtool::ScriptValue::ofString("0")}));
    std::cout << "quillbox " << QBX_PROGRAM_VERSION << "\nengine " << engine << " (" << options.library << ")\n";
    return 0;
  }

  qbtool::RunOptions run;
  run.json = options.json;
  run.explain = options.explain;
  run.strict = options.strict;
  run.hints = options.hints;
  // Tests standard error rather than standard output, so sending the output to a file does not
  // change it.
  run.progress = isatty(STDERR_FILENO) == 1;
  run.arguments = options.arguments;
  // A verb, or a script made from one, includes the verbs' shared handlers
  // by name wherever it lives.
  run.includeFolders = verbFolders(folder);
  if (options.script != "-") run.scriptPath = options.script;
  if (options.script.empty() || options.script == "-") {
    // Only a missing script name on a terminal gives the prompt. An explicit "-" and piped input
    // are run as a plain script.
    run.prompt = run.keepGoing = options.script.empty() && isatty(STDIN_FILENO) == 1;
#ifdef QBX_HAVE_LIBEDIT
    std::string history = historyPath();
    if (run.prompt) {
      using_history();
      // The result is ignored, so a history file that does not exist yet simply means an empty
      // history.
      if (!history.empty()) read_history(history.c_str());
      run.readLine = [](const std::string& prompt, std::string& line) {
        // The line editor writes through C stdio, so pending std::cout text must go out first or
        // it would appear after the prompt.
        std::cout << std::flush;
        char* got = readline(prompt.c_str());
        // readline returns null at end of input, and false passes that on to the caller.
        if (!got) return false;
        line = got;
        if (line.find_first_not_of(" \t") != std::string::npos) add_history(got);
        // readline hands over a malloc'd buffer. It is freed here, after line and the history have
        // taken their copies.
        std::free(got);
        return true;
      };
    }
    int status = qbtool::runScript(std::cin, *host, std::cout, std::cerr, run);
    if (run.prompt && !history.empty()) {
      // Trims the list to its newest 1000 entries before it is saved, so the file does not grow
      // without limit.
      stifle_history(1000);
      write_history(history.c_str());
    }
    return checkedOutput(status);
#else
    return checkedOutput(qbtool::runScript(std::cin, *host, std::cout, std::cerr, run));
#endif
  }
  struct stat st;
  // On Linux a folder can be opened for reading and fail only at the first read, which would look
  // like an empty script. A failed stat falls through, and the open below reports the reason.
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
