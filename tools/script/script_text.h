// Texts as scripts cut them: chunk expressions (char, word, item, line) and
// code-page conversion.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "script_tree.h"

namespace qbtool {

// Chunks `from` to `to` (1-based, both included) of text; "" when none of
// them is there. Words are parted by blanks, tabs and line ends; items by
// the item delimiter; a line ends at LF, CR or CR LF.
std::string chunkOf(Chunk chunk, const std::string& text, int64_t from, int64_t to, char delimiter);
// How many chunks text holds: 0 for an empty text. Every delimiter starts
// another item, so "a," holds two; a line end at the very end starts none.
int64_t chunkCount(Chunk chunk, const std::string& text, char delimiter);

// Converts between code pages with iconv, keeping one converter per pair.
class CodePages {
 public:
  CodePages() = default;
  CodePages(const CodePages&) = delete;
  CodePages& operator=(const CodePages&) = delete;
  ~CodePages();
  // Throws ScriptError (without a position) for a name iconv does not
  // know. A byte, or a UTF-8 character, that the target cannot hold
  // becomes '?'.
  std::string convert(const std::string& text, const std::string& from, const std::string& to);

 private:
  std::map<std::pair<std::string, std::string>, void*> converters_;
};

}  // namespace qbtool
