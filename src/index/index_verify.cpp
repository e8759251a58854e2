// The index check: walks an index in key order and holds it against its
// table. It matches when every record 1 ... count has exactly one entry, every
// entry's key is the key of its record, and the keys stand in ascending order.
#include <cstring>
#include <new>

#include "command/errors.h"
#include "index/node_image.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/records.h"
#include "table/table_file.h"

namespace qbx {

namespace {

constexpr int16_t kMatches = 0, kDiffers = 1;

// One bit per record number, as many as the table needs.
class RecordBitmap {
 public:
  explicit RecordBitmap(int32_t count)
      : bytes_(new (std::nothrow) uint8_t[size_t(count) / 8 + 1]()), count_(count) {}
  ~RecordBitmap() { delete[] bytes_; }
  RecordBitmap(const RecordBitmap&) = delete;
  RecordBitmap& operator=(const RecordBitmap&) = delete;

  bool ok() const { return bytes_ != nullptr; }
  // Sets bit r; false when it was set already.
  bool mark(int32_t r) {
    uint8_t& byte = bytes_[size_t(r) / 8];
    uint8_t bit = uint8_t(1u << (r % 8));
    if (byte & bit) return false;
    byte |= bit;
    return true;
  }
  bool allMarked() const {
    for (int32_t r = 1; r <= count_; ++r) {
      if (r % 8 == 0 && r + 7 <= count_ && bytes_[size_t(r) / 8] == 0xFF) {
        r += 7;
        continue;
      }
      if (!(bytes_[size_t(r) / 8] & (1u << (r % 8)))) return false;
    }
    return true;
  }

 private:
  uint8_t* bytes_;
  int32_t count_;
};

int16_t walk(int16_t index, int32_t count) {
  IndexEntry& e = (*engine.indexList)[index];
  const int16_t keyLength = e.header.keyLength;

  int16_t first = indexFirst(index);
  if (first < 0) return -1;
  if (first == kEndOfFile) return count == 0 ? kMatches : kDiffers;
  if (count == 0) return kDiffers;

  RecordBitmap seen(count);
  if (!seen.ok()) return setError(kErrNoMemory), -1;
  alignas(8) uint8_t key[kKeyBufferBytes], previous[kKeyBufferBytes];
  for (bool firstEntry = true;; firstEntry = false) {
    const uint8_t* entry = nodeCurrentEntry(index);
    if (!entry) return setError(kErrInternal), -1;
    int32_t r = get32(entry + ndx::kEntryRecord);
    std::memcpy(key, entry + ndx::kEntryKey, size_t(keyLength));
    // Checked before the record is read: an entry past the table is a
    // mismatch, not a failure to read.
    if (r < 1 || r > count) return kDiffers;
    if (gotoRecord(r) != kOk) return -1;
    if (!seen.mark(r)) return kDiffers;  // a record listed twice
    const uint8_t* actual = indexEvalKey(index, currentRecordOf(tableAt(e.ownerTable)));
    if (!actual) return -1;
    if (std::memcmp(actual, key, size_t(keyLength)) != 0) return kDiffers;
    if (!firstEntry && indexCompareKeys(index, previous, key) > 0) return kDiffers;
    std::memcpy(previous, key, size_t(keyLength));

    int32_t moved = indexSkip(index, 1);
    if (moved == 0) break;
    if (moved != 1) return -1;
  }
  return seen.allMarked() ? kMatches : kDiffers;
}

}  // namespace

int16_t indexVerify(int16_t index) {
  if (index < 0 || !engine.indexList || !engine.indexList->valid(index))
    return setError(kErrBadIndex), -1;
  IndexEntry& e = (*engine.indexList)[index];
  if (selectTable(e.ownerTable) < 0) return setError(kErrNoTable), -1;
  // A build that stopped part way left a tree that cannot stand for the table.
  if (e.broken) return indexSelect(index), kDiffers;
  if (indexSelect(index) != index) return -1;
  // Under the whole-file lock going to a record keeps the index's path.
  if (lockTable(-1, 1) < 0) return -1;
  int32_t count = recordCount();
  int16_t verdict = count < 0 ? int16_t(-1) : walk(index, count);
  KeepError kept;
  if (unlockTable(-1) < 0 && verdict >= 0) return kept.dismiss(), int16_t(-1);
  return verdict;
}

}  // namespace qbx
