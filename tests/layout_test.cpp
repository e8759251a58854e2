// The shape of the tree, read from its sources: only the command handlers,
// the command layer and the host bridge reach the reply layer; only the table
// and command layers change the selected table; every system call on a file
// goes through the file layer; and each part of the program includes only its
// own folder, the parts below it and the library's public headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every source below `folder` of the tree with its path relative to it.
template <class Visit>
void forEachSourceIn(const char* folder, Visit visit) {
  const fs::path src = fs::path(QBX_SOURCE_DIR) / folder;
  ASSERT_TRUE(fs::is_directory(src)) << folder;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    visit(fs::relative(entry.path(), src).generic_string(), text.str());
  }
}

template <class Visit>
void forEachSource(Visit visit) {
  forEachSourceIn("src", visit);
}

// The names of a source's #include lines: quoted ones, or <...> ones.
std::vector<std::string> includes(const std::string& text, char open) {
  const char close = open == '"' ? '"' : '>';
  std::vector<std::string> names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, 8, "#include") != 0) continue;
    size_t start = line.find(open, at + 8);
    size_t end = start == std::string::npos ? start : line.find(close, start + 1);
    if (end != std::string::npos) names.push_back(line.substr(start + 1, end - start - 1));
  }
  return names;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

TEST(Layout, OnlyHandlersReachTheReplyLayer) {
  forEachSource([](const std::string& path, const std::string& text) {
    if (startsWith(path, "command/") || startsWith(path, "host/")) return;
    if (path.size() > 13 && path.compare(path.size() - 13, 13, "_commands.cpp") == 0) return;
    EXPECT_EQ(text.find("#include \"command/command.h\""), std::string::npos) << path;
  });
}

// "currentTable =" (blanks allowed before the '='), but not "==".
bool assignsCurrentTable(const std::string& text) {
  const std::string name = "currentTable";
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    size_t i = at + name.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i + 1 < text.size() && text[i] == '=' && text[i + 1] != '=') return true;
  }
  return false;
}

TEST(Layout, OnlyTableAndCommandLayersSelectATable) {
  forEachSource([](const std::string& path, const std::string& text) {
    if (startsWith(path, "table/") || startsWith(path, "command/")) return;
    EXPECT_FALSE(assignsCurrentTable(text)) << path;
  });
}

// The library's public headers: what a program that loads the library may
// include of it. They stand on their own, on standard headers only.
const std::set<std::string> kPublicHeaders = {"host/moa.h", "command/error_list.h", "command/command_list.h",
                                              "command/command_number.h"};

TEST(Layout, PublicHeadersStandOnTheirOwn) {
  for (const std::string& header : kPublicHeaders) {
    std::ifstream in(fs::path(QBX_SOURCE_DIR) / "src" / header);
    ASSERT_TRUE(in) << header;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(includes(text.str(), '"'), std::vector<std::string>{}) << header;
  }
}

// The engine reaches nothing outside src/, and its engine folders reach the
// host bridge only through the services interface of the command layer.
TEST(Layout, TheEngineIncludesOnlyItsOwnFolders) {
  const std::set<std::string> engineFolders = {"command", "table", "index", "expr", "field"};
  forEachSource([&](const std::string& path, const std::string& text) {
    const std::string folder = path.substr(0, path.find('/'));
    for (const std::string& name : includes(text, '"')) {
      const std::string target = name.substr(0, name.find('/'));
      const bool known = engineFolders.count(target) || target == "host";
      EXPECT_TRUE(known && name.find("..") == std::string::npos) << path << " includes " << name;
      if (target == "host") {
        EXPECT_EQ(folder, "host") << path << " includes " << name;
      }
    }
  });
}

// Every system call on a file goes through the file layer's one table of
// calls, which the fault tests replace: no other source includes the
// headers of those calls.
TEST(Layout, OnlyTheFileLayerMakesFileSystemCalls) {
  const std::set<std::string> fileCalls = {"fcntl.h",     "unistd.h", "dirent.h",  "sys/stat.h",
                                           "sys/types.h", "fstream",  "filesystem"};
  forEachSource([&](const std::string& path, const std::string& text) {
    if (path == "table/file_io.cpp") return;
    for (const std::string& name : includes(text, '<'))
      EXPECT_FALSE(fileCalls.count(name)) << path << " includes <" << name << ">";
  });
}

// tools/script/ is the language and knows only its host interface; tools/host/
// adds the host that loads the library, which sees of the engine only its
// public headers; tools/quillbox/ is the program over both.
TEST(Layout, EachPartOfTheProgramIncludesOnlyWhatItStandsOn) {
  auto filesIn = [](const char* folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(QBX_SOURCE_DIR) / folder))
      names.insert(entry.path().filename().string());
    return names;
  };
  const std::set<std::string> script = filesIn("tools/script"), host = filesIn("tools/host"),
                              program = filesIn("tools/quillbox");
  std::set<std::string> publicNames;
  for (const std::string& h : kPublicHeaders) publicNames.insert(h.substr(h.find('/') + 1));
  struct Part {
    const char* folder;
    std::vector<const std::set<std::string>*> reaches;
  };
  const Part parts[] = {{"tools/script", {&script}},
                        {"tools/host", {&host, &script, &publicNames}},
                        {"tools/quillbox", {&program, &host, &script}}};
  for (const Part& part : parts)
    forEachSourceIn(part.folder, [&](const std::string& path, const std::string& text) {
      for (const std::string& name : includes(text, '"')) {
        bool reached = false;
        for (const std::set<std::string>* names : part.reaches) reached = reached || names->count(name);
        EXPECT_TRUE(reached) << part.folder << "/" << path << " includes " << name;
      }
    });
}

}  // namespace
