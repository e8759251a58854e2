#include "table/record_blocks.h"

#include <algorithm>
#include <new>

#include "command/errors.h"
#include "table/file_io.h"

namespace qbx {

RecordBlocks::RecordBlocks(const TableEntry& t, int32_t count, Start start) : t_(t), count_(count) {
  int32_t length = std::max<int32_t>(t.recordLength, 1);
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

}  // namespace qbx
