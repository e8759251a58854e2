// Inside the index engine only: the sorted runs of an index build.
//
// A sort item is the key (keyLength bytes: text, or a double in memory order)
// followed by the record number (32 bits, little-endian). Items are ordered
// by their key, and equal keys by their record numbers: character items as
// whole items compared as unsigned bytes (so equal keys by the bytes of their
// record numbers, least significant first: 256 before 1), numeric items by
// the number, then by record number. That is one total order, so the index
// a build writes does not depend on how many runs it took.
//
// The sort holds at most kSortBudgetBytes. Records are read in file order;
// when their items fill the budget they are sorted and written to a sort
// file as one run. The runs are then merged, as many at a time as the
// budget gives each a read buffer of at least kMinRunReadBytes, into longer
// runs in a second sort file, pass after pass, until one merge can feed the
// tree writer. A table whose items fit the budget needs no sort file.
//
// Sort file, QBnnnnnn.TMP in the index's folder (a unique name):
//   offset  size  content
//   0       8     "QBXSORT1", the mark of the engine's own sort file
//   8       8     0
//   16      256   the last component of the index file's path, NUL-ended
//   272     240   0
//   512     ...   runs, one after another, items as in memory
// The mark and the index's name let the next build of that index, or the
// next open of it for writing, tell the file of a build that did not finish
// as its own and remove it (removeStaleSortFiles).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "table/engine.h"

namespace qbx::ndx {

constexpr int32_t kSortBudgetBytes = 2 << 20;
constexpr int32_t kMinRunReadBytes = 8 << 10;
constexpr int32_t kSortFileTagBytes = 512;
constexpr char kSortFileMark[9] = "QBXSORT1";

class KeySorter {
 public:
  // The items of index `index` (its table, key length and key type).
  KeySorter(int16_t index, int16_t keyLength, bool numeric);
  ~KeySorter();
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  // Reads records 1 .. count of the index's table and leaves the runs
  // ready for the last merge: 0, or -1 (-300 no memory for the sort, -140 a
  // record cannot be read, -120 / -160 a sort file cannot be made or written).
  int16_t load(int32_t count);
  // The next item in order; nullptr at the end, or on a failed read
  // (failed(), -140).
  const uint8_t* next();
  bool failed() const { return failed_; }
  int16_t keyLength() const { return keyLength_; }
  // Closes and removes the sort files: 0, or -1 when one cannot be removed.
  int16_t removeFiles();

 private:
  struct Run {
    int64_t offset;  // in its sort file
    int64_t items;
  };
  struct Source;
  struct Head;
  struct SortFile {
    int16_t handle = -1;
    char path[kNameBytes] = {};
  };

  int16_t addItem(const uint8_t* key, int32_t record);
  int16_t spill();
  void sortInMemory();
  int16_t openFile(SortFile& f);
  int32_t fanIn(int32_t others) const;
  int16_t mergePass();
  int16_t startMerge(const std::vector<Run>& runs, size_t first, size_t count, int16_t handle, int32_t readBytes);
  const uint8_t* mergeNext();
  bool sourceBefore(int32_t a, int32_t b) const;
  int16_t refill(int32_t s);

  const int16_t index_;
  const int16_t keyLength_, itemSize_;
  const bool numeric_;
  int32_t budget_;
  bool failed_ = false;

  // Forming runs: items in the arena, and one 16-byte order entry each.
  std::unique_ptr<uint8_t[]> memory_;
  int32_t perRun_ = 0, held_ = 0;
  uint8_t* arena_ = nullptr;
  uint64_t* order_ = nullptr;  // two words per item
  int32_t nextSorted_ = 0;     // the run in memory handed out item by item
  bool inMemory_ = false;

  SortFile files_[2];
  int current_ = 0;  // the file that holds `runs_`
  std::vector<Run> runs_;

  // The merge: sources and a tree of losers over them.
  std::vector<Source> sources_;
  std::vector<Head> heads_;
  std::vector<int32_t> losers_;
  int32_t winner_ = -1;
  bool pendingAdvance_ = false;  // the winner's item was handed out
  int16_t mergeHandle_ = -1;
};

// Removes the sort files of builds of the index at `indexPath` that did not
// finish: QB*.TMP files in its folder that carry the mark and name it, and
// those too short to carry the mark (cut off before their first write). A
// sort file being written holds the writer's lock, so one that another
// process still writes does not open and stays. Call only while this process
// has the index open for writing. Best effort: a file that cannot be read or
// removed is left.
void removeStaleSortFiles(const char* indexPath);

}  // namespace qbx::ndx
