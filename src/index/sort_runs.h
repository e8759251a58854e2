// Inside the index engine only: the sorted runs of an index build.
//
// A sort item is the key (keyLength bytes: text, or a double in memory order)
// followed by the record number (32 bits, little-endian). Items go into one
// sort buffer; when the records need more than one buffer's worth, each full
// buffer is sorted and written to a temporary file as a run, run j at offset
// j x runBytes, items exactly as in memory. The merge then divides the buffer
// into one equal slice per run and reads each run slice by slice.
#pragma once
#include <cstdint>
#include <memory>

#include "table/engine.h"

namespace qbx::ndx {

constexpr int32_t kSortBufferBytes = 65504;
constexpr int16_t kMaxRuns = 600;
constexpr int32_t kReadAheadBytes = 1 << 20;

struct RunDescriptor {
  int32_t next;        // next unread item (offset in the sort buffer)
  int32_t end;         // just past the last loaded item
  int32_t fileOffset;  // next unread bytes in the temporary file; -1 when none are left
};

struct SortRuns {
  int16_t index = -1;
  int16_t keyLength = 0;
  int16_t itemSize = 0;
  bool numeric = false;
  std::unique_ptr<uint8_t[]> buffer;
  int32_t bufferBytes = 0;
  int32_t itemsPerRun = 0;
  int32_t runBytes = 0;
  int32_t sliceBytes = 0;
  std::unique_ptr<RunDescriptor[]> runTable;  // kMaxRuns descriptors
  int16_t runCount = 0;
  int16_t lastRun = 0;
  // The runs as a heap ordered by their next key, then by their place in the
  // run table (equal keys come from the run that stands first there).
  // heap[0] is the run to take from; at[j] is run j's place in the heap.
  bool heapBuilt = false;
  // Read ahead of the slices: each run's part of the temporary file is read
  // in pieces of aheadBytes (from a block of kReadAheadBytes for all runs),
  // so a slice of a few items costs no read of its own. Part d holds the
  // file bytes aheadFrom[d] .. + aheadLength[d] at ahead + d x aheadBytes.
  std::unique_ptr<uint8_t[]> ahead;
  int32_t aheadBytes = 0;
  std::unique_ptr<int32_t[]> aheadFrom, aheadLength;  // kMaxRuns each
  std::unique_ptr<int16_t[]> heap, at;  // kMaxRuns each
  int16_t tempHandle = -1;
  char tempPath[kNameBytes] = {};
  bool failed = false;  // a run could not be read back

  SortRuns() = default;
  SortRuns(const SortRuns&) = delete;
  SortRuns& operator=(const SortRuns&) = delete;
  ~SortRuns();
};

// Takes the largest sort buffer up to kSortBufferBytes that holds `count`
// items in at most kMaxRuns runs: 0, or -1 with -300.
int16_t getSortBuffer(SortRuns& runs, int32_t count);
// Reads all records of the index's table (selected) and leaves the runs
// ready to merge: 0 or -1.
int16_t loadRuns(SortRuns& runs, int32_t count);
// The next smallest item of all runs; nullptr at the end, or on a failed
// read (runs.failed, -140).
const uint8_t* nextMergedItem(SortRuns& runs);
// Closes and removes the temporary file when there is one: 0, or -1 when it
// cannot be removed.
int16_t removeTempFile(SortRuns& runs);

}  // namespace qbx::ndx
