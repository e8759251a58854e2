// Records read in large pieces, for work that visits a table's records one
// after another (a sum, a filtered skip, a memo search, the keys of a
// build): one read brings a block of up to kRecordBlockBytes, not a record.
// The block is the reader's own buffer; the table's record buffer, position
// and locks are not touched.
#pragma once
#include <cstdint>
#include <memory>

#include "table/engine.h"

namespace qbx {

constexpr int32_t kRecordBlockBytes = 65536;

class RecordBlocks {
 public:
  // Records 1 .. count of table `t` (count as the caller took it). A reader
  // that may stop after a record or two (a skip, a search) starts with a
  // read of one record and doubles each read up to the block; one that
  // reads the whole table (a sum, a build) reads whole blocks from the first.
  enum Start { kWholeBlocks, kGrowing };
  RecordBlocks(const TableEntry& t, int32_t count, Start start = kWholeBlocks);
  // Record r's bytes, reading the block that holds it when needed: forward
  // from r, or backward up to r when r lies before the block in hand.
  // nullptr when r is outside 1 .. count or cannot be read whole (-140).
  const uint8_t* record(int32_t r);

 private:
  const TableEntry& t_;
  int32_t count_;
  int32_t perBlock_;
  int32_t window_;  // records the next read brings
  int32_t first_ = 0, loaded_ = 0;  // records first_ .. first_ + loaded_ - 1 are in hand
  std::unique_ptr<uint8_t[]> bytes_;
};

}  // namespace qbx
