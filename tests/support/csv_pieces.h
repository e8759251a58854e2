// Feeds a CSV text to import's reader in pieces, as a file arrives in reads,
// and collects every record it gives: the unit tests and the fuzz target hold
// the records to be the same however the bytes are cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csv_reader.h"

namespace qbtest {

struct CsvRead {
  std::vector<std::string> values;
  size_t count;
  int64_t first, last;
  std::string problem;
  bool operator==(const CsvRead&) const = default;
};

// The pieces take the sizes of `cuts` in turn; with no cuts the text comes whole.
inline std::vector<CsvRead> readCsvInPieces(const std::string& text, const std::vector<size_t>& cuts, size_t longest,
                                            size_t most) {
  qbtool::CsvReader reader(longest, most);
  std::vector<CsvRead> out;
  std::string buffer;
  size_t fed = 0, at = 0, cut = 0;
  for (;;) {
    bool atEnd = fed >= text.size();
    qbtool::CsvRecord r;
    if (reader.next(buffer.data(), buffer.size(), at, atEnd, r)) {
      out.push_back({r.values, r.valueCount, r.firstLine, r.lastLine, r.problem});
      continue;
    }
    if (atEnd) break;
    buffer.erase(0, at);
    at = 0;
    size_t step = cuts.empty() ? text.size() : cuts[cut++ % cuts.size()];
    buffer += text.substr(fed, step);
    fed += step;
  }
  return out;
}

}  // namespace qbtest
