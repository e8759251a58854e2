/*
 * Turns the command line into an Options value, finds the program's own folder and the verb
 * scripts around it, and prints the help. parseOptions touches no file: it notes a verb by name,
 * and the caller later resolves that name by passing the result of programFolder to findVerb.
 * findVerb and printHelp both walk the list from verbFolders, so the help names the same places
 * that are searched. No state is kept between calls.
 */
#include "options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>

namespace qbtool {

const char* const kUsage =
    "usage: quillbox [OPTIONS] [SCRIPT [ARGUMENTS...]]\n"
    "       quillbox [OPTIONS] VERB [ARGUMENTS...]\n";

namespace {

// printHelp lists the verbs in this order and pads each name to ten columns, so a name must stay
// within ten characters: a longer one would wrap the unsigned padding count to a huge length.
const char* const kVerbs[] = {"info", "list", "export", "import", "index", "check", "reindex", "pack"};

bool isVerb(const std::string& word) {
  for (const char* v : kVerbs)
    if (word == v) return true;
  return false;
}

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first comment line of a verb script says what the verb does.
std::string verbSummary(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t\xEF\xBB\xBF");
    if (start == std::string::npos) continue;
    // A bare `--` goes on to the next line, while the first line that is neither blank nor a
    // comment ends the search with an empty summary.
    if (line.compare(start, 2, "--") != 0) break;
    std::string text = line.substr(start + 2);
    size_t b = text.find_first_not_of(" \t");
    if (b != std::string::npos) return text.substr(b);
  }
  return "";
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& options) {
  int i = 1;
  // Options end at the first word that is not one, so `--json list --strict` sets json, picks the
  // verb list and hands --strict to the verb.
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
    } else if (a.rfind("--host-dir=", 0) == 0) {
      options.hostDir = a.substr(11);
    } else if (a.rfind("--library=", 0) == 0) {
      options.library = a.substr(10);
    } else if (a == "--host-dir" && i + 1 < argc) {
      // The next word is taken even when it begins with a dash. With no next word this test fails
      // and a later branch reports the lack.
      options.hostDir = argv[++i];
    } else if (a == "--library" && i + 1 < argc) {
      options.library = argv[++i];
    } else if (a == "--help" || a == "-h") {
      options.help = true;
    } else if (a == "--version") {
      options.version = true;
    } else if (a == "--") {
      ++i;
      break;
    } else if (a == "--host-dir" || a == "--library") {
      std::cerr << "quillbox: " << a << " needs a value\n" << kUsage;
      return false;
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << "quillbox: unknown option " << a << "\n" << kUsage;
      return false;
    } else {
      // A lone `-` also lands here and becomes the script name, which main reads as standard
      // input.
      break;
    }
  }
  if (i < argc) {
    std::string first = argv[i++];
    if (isVerb(first)) options.verb = first;
    else options.script = first;
    for (; i < argc; ++i) options.arguments.push_back(argv[i]);
  }
  return true;
}

std::string programFolder(const char* argv0) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating zero, so the string is built from the count. argv0 serves when
  // the link cannot be read.
  std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv0 ? argv0 : "");
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> verbFolders(const std::string& folder) {
  size_t slash = folder.rfind('/');
  // /opt/q/bin leads to /opt/q/share/quillbox/verbs; for /bin the parent is empty, which leads to
  // /share/quillbox/verbs.
  std::string parent = slash == std::string::npos ? folder + "/.." : slash == 0 ? "" : folder.substr(0, slash);
  return {folder + "/verbs", parent + "/share/quillbox/verbs"};
}

std::string findVerb(const std::string& folder, const std::string& verb) {
  for (const std::string& dir : verbFolders(folder))
    if (isFile(dir + "/" + verb + ".ls")) return dir + "/" + verb + ".ls";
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

}  // namespace qbtool
