// Records read in large pieces, for work that visits a table's records one
// after another (a sum, a filtered skip, a memo search, the keys of a
// build): one read brings a block of up to kRecordBlockBytes, not a record.
// The block is the reader's own buffer; the table's record buffer, position
// and locks are not touched. Also the records a walk in key order reads
// ahead (RecordsAhead), many in one read where they lie close together.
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
  // Records r .. r + *n - 1 one after another from record(r) on: up to 256 KiB
  // of them when the file is mapped, else the rest of the block in hand.
  // nullptr as record(r). The bytes stand until the next call.
  const uint8_t* run(int32_t r, int32_t* n);

 private:
  const TableEntry& t_;
  int32_t count_;
  int32_t perBlock_;
  int32_t window_;  // records the next read brings
  int32_t first_ = 0, loaded_ = 0;  // records first_ .. first_ + loaded_ - 1 are in hand
  std::unique_ptr<uint8_t[]> bytes_;
};

// The records of the next entries of a walk in key order, read before they
// are visited: in record order, records that lie close together joined into
// one read, so that a long walk over a large table costs far fewer reads than
// records visited. The caller keeps them only while no file has changed
// (fileChangeCount), so they are what a read at the visit would bring.
class RecordsAhead {
 public:
  // How many records of table t one reading may hold (at least 1).
  static int32_t capacityFor(const TableEntry& t);
  // Where the caller lists the records to read, in key order (room for
  // capacityFor(t); numbers may repeat); nullptr when there is no memory.
  int32_t* list(const TableEntry& t);
  // Reads the first `count` records listed of table t, which holds `total`
  // records. A record outside 1 .. total, or one that cannot be read, is
  // simply not held: the visit reads it itself and meets what that read meets.
  void read(const TableEntry& t, int32_t total, int32_t count);
  // The bytes of the next record of the list when it is `record`, and moves
  // past it; nullptr (the list given up) when the next is another record,
  // and nullptr when it was not read.
  const uint8_t* next(int32_t record);
  bool exhausted() const { return next_ >= count_; }
  // Forgets the list and frees its memory.
  void clear();

 private:
  bool reserve(int32_t records, int32_t length);
  int32_t capacity_ = 0, length_ = 0;
  int32_t count_ = 0, next_ = 0;
  std::unique_ptr<int32_t[]> records_;
  std::unique_ptr<uint8_t[]> held_;
  std::unique_ptr<uint64_t[]> order_;  // record << 32 | place, sorted
  std::unique_ptr<uint64_t[]> spare_;  // the sort's
  std::unique_ptr<uint8_t[]> bytes_;   // place x length
  std::unique_ptr<uint8_t[]> block_;   // kRecordBlockBytes
};

}  // namespace qbx
