#include "table/record_blocks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "command/errors.h"
#include "table/file_io.h"

namespace qbx {

namespace {
constexpr int64_t kMappedRunBytes = int64_t(256) << 10;
}  // namespace

RecordBlocks::RecordBlocks(const TableEntry& t, int32_t count, Start start) : t_(t), count_(count) {
  int32_t length = std::max<int32_t>(t.recordLength, 1);
  // With 100-byte records a block holds 655; a table of 10 records needs room for only 10, and a
  // record longer than the block still gets 1.
  perBlock_ = std::clamp<int32_t>(kRecordBlockBytes / length, 1, std::max<int32_t>(count, 1));
  window_ = start == kGrowing ? 1 : perBlock_;
  bytes_.reset(new (std::nothrow) uint8_t[size_t(perBlock_) * size_t(length)]);
  // Without the block every record is read on its own.
  if (!bytes_) {
    perBlock_ = window_ = 1;
    bytes_.reset(new (std::nothrow) uint8_t[size_t(length)]);
  }
}

const uint8_t* RecordBlocks::record(int32_t r) {
  if (r < 1 || r > count_ || !bytes_) return nullptr;
  const size_t length = size_t(t_.recordLength);
  // A mapped file's records are read where they lie.
  const int64_t at = int64_t(headerLength(t_)) + (int64_t(r) - 1) * t_.recordLength;
  if (const uint8_t* mapped = fileMappedAt(t_.handle, at, t_.recordLength)) return mapped;
  if (r >= first_ && r < first_ + loaded_) return bytes_.get() + size_t(r - first_) * length;
  const int32_t window = std::min(window_, perBlock_);
  window_ = std::min(window_ * 2, perBlock_);
  int32_t from = r < first_ ? std::max(1, r - window + 1) : r;
  int32_t n = std::min(window, count_ - from + 1);
  int64_t offset = int64_t(headerLength(t_)) + (int64_t(from) - 1) * t_.recordLength;
  int32_t want = int32_t(size_t(n) * length);
  int32_t got = fileReadAt(t_.handle, offset, bytes_.get(), want);
  loaded_ = 0;
  if (got < 0) return setError(kErrReadFailed), nullptr;
  first_ = from;
  loaded_ = got / t_.recordLength;
  if (r >= first_ + loaded_) return setError(kErrReadFailed), nullptr;
  return bytes_.get() + size_t(r - first_) * length;
}

const uint8_t* RecordBlocks::run(int32_t r, int32_t* n) {
  *n = 0;
  if (r < 1 || r > count_) return nullptr;
  const int64_t at = int64_t(headerLength(t_)) + (int64_t(r) - 1) * t_.recordLength;
  // A mapped run is handed out a quarter megabyte at a time, so that the
  // file layer sees the reader move on and lets the pages behind it go.
  const int64_t records = std::min<int64_t>(int64_t(count_) - r + 1,
                                            std::max<int64_t>(kMappedRunBytes / std::max<int32_t>(t_.recordLength, 1), 1));
  const int64_t bytes = records * t_.recordLength;
  if (bytes <= INT32_MAX)
    if (const uint8_t* mapped = fileMappedAt(t_.handle, at, int32_t(bytes))) return *n = int32_t(records), mapped;
  const uint8_t* first = record(r);
  if (first) *n = first_ + loaded_ - r;
  // A record served from the map alone (the rest is not all in the file).
  if (first && (r < first_ || r >= first_ + loaded_)) *n = 1;
  return first;
}

namespace {

// What one reading ahead may hold: 4 MiB of records, at most 65,536 of them.
constexpr int64_t kAheadBytes = int64_t(4) << 20;
constexpr int32_t kAheadRecords = 65536;
// Records at most this many bytes apart are read together: copying the bytes
// between them costs less than another read.
constexpr int64_t kJoinGapBytes = 4096;

// Sorts places by record (the high half) with a radix sort of 11 bits a
// pass, through `spare` (as long as `items`); a short list by comparison.
void sortByRecord(uint64_t* items, uint64_t* spare, int32_t count) {
  if (count < 256) return std::sort(items, items + count);
  uint32_t highest = 0;
  for (int32_t i = 0; i < count; ++i) highest = std::max(highest, uint32_t(items[i] >> 32));
  uint64_t *from = items, *to = spare;
  // Passes stop once the highest number has no bits left: 5000 takes two, as 5000 >> 22 is 0.
  for (int shift = 32; shift < 64 && (highest >> (shift - 32)) != 0; shift += 11) {
    int32_t starts[2049] = {};
    for (int32_t i = 0; i < count; ++i) ++starts[((from[i] >> shift) & 2047) + 1];
    for (int d = 0; d < 2048; ++d) starts[d + 1] += starts[d];
    // Going left to right keeps items with equal digits in the order of the earlier passes,
    // without which the result would not be sorted.
    for (int32_t i = 0; i < count; ++i) to[starts[(from[i] >> shift) & 2047]++] = from[i];
    std::swap(from, to);
  }
  if (from != items) std::memcpy(items, from, size_t(count) * sizeof *items);
}

}  // namespace

int32_t RecordsAhead::capacityFor(const TableEntry& t) {
  int64_t length = std::max<int64_t>(t.recordLength, 1);
  return int32_t(std::clamp<int64_t>(kAheadBytes / length, 1, kAheadRecords));
}

bool RecordsAhead::reserve(int32_t records, int32_t length) {
  // Places in bytes_ are spaced by record length, so another length needs new buffers even when
  // there is room.
  if (records <= capacity_ && length == length_) return true;
  clear();
  records_.reset(new (std::nothrow) int32_t[size_t(records)]);
  held_.reset(new (std::nothrow) uint8_t[size_t(records)]);
  order_.reset(new (std::nothrow) uint64_t[size_t(records)]);
  spare_.reset(new (std::nothrow) uint64_t[size_t(records)]);
  bytes_.reset(new (std::nothrow) uint8_t[size_t(records) * size_t(length)]);
  if (!block_) block_.reset(new (std::nothrow) uint8_t[size_t(kRecordBlockBytes)]);
  if (!records_ || !held_ || !order_ || !spare_ || !bytes_ || !block_) return clear(), false;
  capacity_ = records;
  length_ = length;
  return true;
}

int32_t* RecordsAhead::list(const TableEntry& t) {
  count_ = next_ = 0;
  return reserve(capacityFor(t), std::max<int32_t>(t.recordLength, 1)) ? records_.get() : nullptr;
}

void RecordsAhead::read(const TableEntry& t, int32_t total, int32_t count) {
  const int32_t length = length_;
  count_ = next_ = 0;
  if (count <= 0 || count > capacity_ || length != t.recordLength) return;
  for (int32_t i = 0; i < count; ++i) {
    held_[i] = 0;
    // The low half leads a sorted record back to its list position. A negative number sorts last
    // as unsigned and is skipped below.
    order_[i] = uint64_t(uint32_t(records_[i])) << 32 | uint32_t(i);
  }
  sortByRecord(order_.get(), spare_.get(), count);
  auto recordAt = [&](int32_t i) { return int32_t(uint32_t(order_[i] >> 32)); };
  const int64_t perBlock = std::max<int64_t>(kRecordBlockBytes / length, 1);
  for (int32_t i = 0; i < count;) {
    const int32_t from = recordAt(i);
    if (from < 1 || from > total) {
      ++i;
      continue;
    }
    // The run of wanted records read as one: each close enough to the one
    // before, all within one block.
    int32_t last = i, to = from;
    while (last + 1 < count) {
      int32_t r = recordAt(last + 1);
      // A repeated record gives a negative gap and joins the run. At 100 bytes a record, 42 joins
      // after 1 (4,000 bytes between), 43 does not (4,100).
      if (r < 1 || r > total || int64_t(r - to - 1) * length > kJoinGapBytes || int64_t(r) - from >= perBlock) break;
      to = r;
      ++last;
    }
    int64_t offset = int64_t(headerLength(t)) + (int64_t(from) - 1) * length;
    int32_t got = fileReadAt(t.handle, offset, block_.get(), int32_t((int64_t(to) - from + 1) * length));
    for (int32_t k = i; k <= last; ++k) {
      int64_t at = int64_t(recordAt(k) - from) * length;
      // After a short read the records that arrived whole are still kept.
      if (got < 0 || at + length > got) continue;
      uint32_t place = uint32_t(order_[k]);
      std::memcpy(bytes_.get() + size_t(place) * size_t(length), block_.get() + at, size_t(length));
      held_[place] = 1;
    }
    i = last + 1;
  }
  // Set only now, so a refused list leaves next with nothing to give.
  count_ = count;
}

const uint8_t* RecordsAhead::next(int32_t record) {
  if (next_ >= count_) return nullptr;
  // Moves on even when the record is not held, keeping list and walk in step.
  int32_t place = next_++;
  if (records_[place] != record) return clear(), nullptr;
  return held_[place] ? bytes_.get() + size_t(place) * size_t(length_) : nullptr;
}

void RecordsAhead::clear() {
  count_ = next_ = capacity_ = length_ = 0;
  records_.reset();
  held_.reset();
  order_.reset();
  spare_.reset();
  bytes_.reset();
  block_.reset();
}

}  // namespace qbx
