// The engine's shape, read from its sources: only the command handlers, the
// command layer and the host bridge reach the reply layer, and only the table
// and command layers change the selected table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Every source below src/ with its path relative to src/.
template <class Visit>
void forEachSource(Visit visit) {
  const fs::path src = fs::path(QBX_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src));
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

}  // namespace
