// libFuzzer target: reads every input as CSV with the reader import uses,
// once whole and once cut into pieces whose sizes the first bytes choose.
// Aborts when the two readings differ, when a record keeps more than its
// limits allow, or when its lines do not follow on from the last; the
// sanitizers catch the rest.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "csv_reader.h"

namespace {

constexpr size_t kLongest = 64;
constexpr size_t kMost = 5;

struct Read {
  std::vector<std::string> values;
  size_t count;
  int64_t first, last;
  std::string problem;
  bool operator==(const Read&) const = default;
};

std::vector<Read> readAll(const std::string& text, const std::vector<size_t>& cuts) {
  qbtool::CsvReader reader(kLongest, kMost);
  std::vector<Read> out;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::vector<size_t> cuts;
  size_t header = data[0] % 4 + 1;
  if (header > size) header = size;
  for (size_t i = 0; i < header; ++i) cuts.push_back(data[i] % 7 + 1);
  std::string text(reinterpret_cast<const char*>(data + header), size - header);
  std::vector<Read> whole = readAll(text, {});
  if (readAll(text, cuts) != whole) std::abort();
  int64_t line = 0;
  for (const Read& r : whole) {
    if (r.values.size() > kMost || r.values.size() > r.count || r.first != line + 1 || r.last < r.first) std::abort();
    for (const std::string& v : r.values)
      if (v.size() > kLongest) std::abort();
    line = r.last;
  }
  return 0;
}
