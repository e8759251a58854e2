// The quillbox program's command line: its options, and where it finds the
// verbs and the library it runs.
#pragma once
#include <string>
#include <vector>

namespace qbtool {

struct Options {
  bool json = false, explain = false, strict = false, hints = true;
  bool help = false, version = false;
  std::string hostDir;  // empty: the folder of this program
  std::string library;  // empty: libquillbox.so beside this program
  std::string script;   // empty: standard input
  std::string verb;     // a verb name instead of a script
  std::vector<std::string> arguments;
};

extern const char* const kUsage;

// Reads the command line into options; false, with the message on standard
// error, for an option it does not know or one that lacks its value.
bool parseOptions(int argc, char** argv, Options& options);

// The folder this program runs from.
std::string programFolder(const char* argv0);

// Where verb scripts are looked for, in order: beside the program (a build
// folder), then where `cmake --install` puts them.
std::vector<std::string> verbFolders(const std::string& folder);

// The verb's script, or "" when no folder holds it.
std::string findVerb(const std::string& folder, const std::string& verb);

void printHelp(const std::string& folder);

}  // namespace qbtool
