// libFuzzer target: reads every input as CSV with the reader import uses,
// once whole and once cut into pieces whose sizes the first bytes choose.
// Aborts when the two readings differ, when a record keeps more than its
// limits allow, or when its lines do not follow on from the last; the
// sanitizers catch the rest.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "csv_pieces.h"

namespace {

constexpr size_t kLongest = 64;
constexpr size_t kMost = 5;

using Read = qbtest::CsvRead;

std::vector<Read> readAll(const std::string& text, const std::vector<size_t>& cuts) {
  return qbtest::readCsvInPieces(text, cuts, kLongest, kMost);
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
