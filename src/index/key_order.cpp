// The byte order of numeric and date keys in an index file. A key is an
// 8-byte IEEE double: the engine's own files hold its bytes reversed (the
// byte with the sign and the high exponent bits first), dBASE's files hold
// it as a little-endian machine does. Integers are little-endian in both.
//
// Read in the wrong order, a key almost never looks like one: the byte that
// becomes the sign and exponent is a low mantissa byte, so whole numbers turn
// into denormals near 0 and others into values of random sign and scale. So
// the reading whose sampled keys are sound values in ascending order within
// each node is the file's.
#include "index/key_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "field/field.h"
#include "index/node_image.h"
#include "table/file_io.h"

namespace qbx::ndx {

namespace {

double keyValue(const uint8_t* key, uint8_t order) {
  uint8_t bytes[8];
  if (order == kHighFirst)
    std::reverse_copy(key, key + 8, bytes);
  else
    std::memcpy(bytes, key, 8);
  return getDouble(bytes);
}

// A value a key of this type holds. Numbers come from fields of at most 19
// digits and 15 decimals, or from expressions over them; a date is a whole
// day number of the years 1 to 9999 or far beyond (the blank date).
bool soundKey(double v, char keyType) {
  if (v == 0 || v == kBlankDateDay) return true;
  if (v != v) {
    // The engine stores every key that is no number as this one.
    const double quiet = std::numeric_limits<double>::quiet_NaN();
    return std::memcmp(&v, &quiet, 8) == 0;
  }
  if (keyType == 'D') return v >= 1 && v < 1e7 && v == std::floor(v);
  double a = std::fabs(v);
  return a >= 1e-20 && a <= 1e30;
}

// Faults of each reading: keys that are no sound value, and keys below the
// one before them in the same node.
struct Tally {
  int32_t faults[2] = {0, 0};
};

void tallyNode(const uint8_t* image, const IndexHeader& h, char keyType, Tally& t) {
  int32_t k = std::clamp<int32_t>(keyCountOf(image), 0, h.keysPerNode);
  for (uint8_t order : {kHighFirst, kLowFirst}) {
    double before = 0;
    for (int32_t i = 0; i < k; ++i) {
      int32_t at = kKeyCountBytes + i * int32_t(h.entrySize) + kEntryKey;
      if (at + 8 > kBlockSize) break;
      double v = keyValue(image + at, order);
      if (!soundKey(v, keyType)) ++t.faults[order];
      if (i > 0 && compareNumbers(before, v) > 0) ++t.faults[order];
      before = v;
    }
  }
}

bool readNode(int16_t handle, int32_t block, int32_t fileLength, const IndexHeader& h, uint8_t* image) {
  if (block < 1 || (int64_t(block) + 1) * kBlockSize > fileLength) return false;
  if (fileReadAt(handle, int64_t(block) * kBlockSize, image, kBlockSize) != kBlockSize) return false;
  int32_t k = keyCountOf(image);
  return k >= 0 && k <= h.keysPerNode;
}

}  // namespace

void convertKeys(uint8_t* image, const IndexEntry& e) {
  if (!e.header.numericKeys || e.keyOrder == kLowFirst) return;
  int32_t k = std::clamp<int32_t>(keyCountOf(image), 0, e.header.keysPerNode);
  for (int32_t i = 0; i < k; ++i) {
    if (entryOffset(e, i) + kEntryKey + 8 > kBlockSize) break;
    uint8_t* key = entryAt(e, image, i) + kEntryKey;
    std::reverse(key, key + 8);
  }
}

void markKeyOrder(uint8_t* block, const IndexEntry& e) {
  if (e.header.numericKeys && e.keyOrder == kLowFirst)
    std::memcpy(block + kOrderMarkAt, kLowFirstMark, sizeof kLowFirstMark);
}

bool carriesLowFirstMark(const uint8_t* tail) { return std::memcmp(tail, kLowFirstMark, sizeof kLowFirstMark) == 0; }

uint8_t detectKeyOrder(int16_t handle, const IndexHeader& h, char keyType, int32_t fileLength, bool marked,
                       uint8_t preferred) {
  Tally t;
  uint8_t image[kBlockSize];
  // Down the first children, then down the last: the root counts once.
  for (bool last : {false, true}) {
    int32_t block = h.rootBlock;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      if (!readNode(handle, block, fileLength, h, image)) break;
      if (depth > 0 || !last) tallyNode(image, h, keyType, t);
      if (get32(image + kKeyCountBytes + kEntryChild) == 0) break;  // a leaf
      int32_t child = last ? keyCountOf(image) : 0;
      int32_t at = kKeyCountBytes + child * int32_t(h.entrySize) + kEntryChild;
      if (at + 4 > kBlockSize) break;
      block = get32(image + at);
    }
  }
  if (t.faults[kHighFirst] != t.faults[kLowFirst])
    return t.faults[kHighFirst] < t.faults[kLowFirst] ? kHighFirst : kLowFirst;
  return marked ? kLowFirst : preferred;
}

}  // namespace qbx::ndx
