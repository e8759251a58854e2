// The sorting half of an index build: the sort buffer, the quicksort of a
// run, loading the runs from the table file, and the merge of the runs.
//
// Equal keys: a character run orders them by the whole item, so by the bytes
// of their record numbers (least significant first: 256 before 1); numeric
// keys stay as the partitioning leaves them; the merge takes equal keys from
// the run that stands first in the run table.
#include <algorithm>
#include <cstring>
#include <new>

#include "command/errors.h"
#include "index/node_image.h"
#include "index/sort_runs.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/record_blocks.h"
#include "table/records.h"

namespace qbx {

namespace {

constexpr int32_t kChunk = 32256;  // file calls move at most 32,767 bytes

// A test's lever, so that a small table is sorted in several runs.
int32_t gSortBufferLimit = 0;  // 0: no limit; see setSortBufferLimit

uint8_t* tryAllocate(int32_t bytes) {
  if (gSortBufferLimit > 0 && bytes > gSortBufferLimit) return nullptr;
  return new (std::nothrow) uint8_t[size_t(bytes)];
}

void swapItems(uint8_t* a, uint8_t* b, uint8_t* swap, int16_t size) {
  if (a == b) return;
  std::memcpy(swap, a, size_t(size));
  std::memcpy(a, b, size_t(size));
  std::memcpy(b, swap, size_t(size));
}

void quicksort(uint8_t* items, int32_t count, int16_t size, ItemCompare less, uint8_t* swap) {
  auto at = [&](uint8_t* base, int32_t i) { return base + size_t(i) * size_t(size); };
  while (count >= 2) {
    uint8_t* first = items;
    uint8_t* last = at(items, count - 1);
    uint8_t* mid = at(items, count / 2);
    if (less(mid, last, size) > 0) swapItems(mid, last, swap, size);
    if (less(mid, first, size) > 0) swapItems(mid, first, swap, size);
    else if (less(first, last, size) > 0) swapItems(first, last, swap, size);
    // The median of the three stands first: it is the pivot.
    if (count == 3) {
      swapItems(first, mid, swap, size);
      return;
    }
    int32_t i = 1, j = count - 1;
    for (;;) {
      bool stop = false;
      while (less(at(items, i), first, size) < 0) {
        if (i < count - 1) {
          ++i;
        } else {
          stop = true;
          break;
        }
      }
      if (stop) break;
      while (i < j) {
        if (less(at(items, j), first, size) < 0) {
          swapItems(at(items, i), at(items, j), swap, size);
          ++i;
          --j;
          break;
        }
        --j;
      }
      if (i >= j) break;
    }
    if (less(at(items, i), first, size) < 0) swapItems(at(items, i), first, swap, size);
    // Both parts are sorted on their own; the smaller one by recursion, so
    // the stack stays shallow even for long runs of equal keys.
    int32_t k = i;
    if (count - k < k) {
      quicksort(at(items, k), count - k, size, less, swap);
      count = k;
    } else {
      quicksort(items, k, size, less, swap);
      items = at(items, k);
      count -= k;
    }
  }
}

int compareTextItems(const uint8_t* a, const uint8_t* b, int16_t size) {
  int c = std::memcmp(a, b, size_t(size));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compareNumberItems(const uint8_t* a, const uint8_t* b, int16_t) {
  return ndx::compareNumberKeys(a, b);
}

int compareKeys(const ndx::SortRuns& runs, const uint8_t* a, const uint8_t* b) {
  if (runs.numeric) return compareNumberItems(a, b, 8);
  int c = std::memcmp(a, b, size_t(runs.keyLength));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int32_t readAt(int16_t handle, int32_t offset, uint8_t* into, int32_t bytes) {
  fileSeek(handle, offset, 0);
  int32_t done = 0;
  while (done < bytes) {
    int16_t want = int16_t(std::min(bytes - done, kChunk));
    int16_t got = fileRead(handle, into + done, want);
    if (got < 0) return -1;
    done += got;
    if (got < want) break;
  }
  return done;
}

int16_t writeAt(int16_t handle, int32_t offset, const uint8_t* from, int32_t bytes) {
  fileSeek(handle, offset, 0);
  for (int32_t done = 0; done < bytes;) {
    int16_t want = int16_t(std::min(bytes - done, kChunk));
    if (fileWrite(handle, from + done, want) != want) return -1;
    done += want;
  }
  return 0;
}

// `want` bytes of part d of the temporary file from `offset` (before
// partEnd), through the part's read-ahead when there is one: the bytes
// read, fewer at the end of the file, or -1.
int32_t readSlice(ndx::SortRuns& runs, int32_t d, int32_t offset, int32_t partEnd, uint8_t* into, int32_t want) {
  if (!runs.ahead || runs.aheadBytes < want) return readAt(runs.tempHandle, offset, into, want);
  uint8_t* stage = runs.ahead.get() + size_t(d) * size_t(runs.aheadBytes);
  int32_t& from = runs.aheadFrom[d];
  int32_t& length = runs.aheadLength[d];
  if (offset < from || offset + want > from + length) {
    int32_t got = readAt(runs.tempHandle, offset, stage, std::min(runs.aheadBytes, partEnd - offset));
    if (got < 0) return -1;
    from = offset;
    length = got;
  }
  int32_t n = std::clamp(from + length - offset, 0, want);
  std::memcpy(into, stage + (offset - from), size_t(n));
  return n;
}

// Loads the next slice of run j, or removes the run when its part of the
// temporary file is used up.
int16_t refillRun(ndx::SortRuns& runs, int16_t j) {
  ndx::RunDescriptor& run = runs.runTable[j];
  if (run.fileOffset >= 0) {
    int32_t d = run.fileOffset / runs.runBytes;
    int32_t slice = d * runs.sliceBytes;
    int32_t partEnd = (d + 1) * runs.runBytes;
    run.next = slice;
    int32_t want = std::min(partEnd - run.fileOffset, runs.sliceBytes);
    int32_t got = readSlice(runs, d, run.fileOffset, partEnd, runs.buffer.get() + slice, want);
    if (got < 0) {
      runs.failed = true;
      return setError(kErrReadFailed), -1;
    }
    got -= got % runs.itemSize;
    if (got > 0) {
      run.fileOffset += got;
      if (got < runs.sliceBytes || run.fileOffset >= partEnd) run.fileOffset = -1;
      run.end = slice + got;
      return 0;
    }
  }
  if (runs.runCount > 0) {
    run = runs.runTable[runs.runCount - 1];
    --runs.runCount;
  }
  return 0;
}

}  // namespace

void setSortBufferLimit(int32_t bytes) { gSortBufferLimit = bytes; }

void sortItems(uint8_t* items, int32_t count, int16_t itemSize, ItemCompare compare) {
  if (itemSize <= 0 || count < 2 || !items) return;
  std::unique_ptr<uint8_t[]> swap(new (std::nothrow) uint8_t[size_t(itemSize)]);
  if (!swap) return;
  quicksort(items, count, itemSize, compare, swap.get());
}

namespace ndx {

SortRuns::~SortRuns() { removeTempFile(*this); }

int16_t removeTempFile(SortRuns& runs) {
  if (runs.tempHandle < 0) return 0;
  fileClose(runs.tempHandle);
  runs.tempHandle = -1;
  return fileRemove(runs.tempPath) < 0 ? int16_t(-1) : int16_t(0);
}

int16_t getSortBuffer(SortRuns& runs, int32_t count) {
  int32_t smallest = runs.itemSize;
  for (;;) {
    int32_t request = kSortBufferBytes;
    uint8_t* block = nullptr;
    for (;;) {
      if (request <= smallest) {
        request = smallest;
        block = tryAllocate(request);
        if (!block) return setError(kErrSortMemory), -1;
        break;
      }
      if ((block = tryAllocate(request))) break;
      request /= 2;
    }
    runs.buffer.reset(block);
    runs.bufferBytes = request;
    runs.itemsPerRun = request / runs.itemSize;
    int64_t holds = int64_t(runs.itemsPerRun) * std::min<int32_t>(runs.itemsPerRun, kMaxRuns);
    if (count <= holds) return 0;
    smallest = (runs.itemsPerRun + 1) * runs.itemSize;
    runs.buffer.reset();
    if (smallest >= kSortBufferBytes) return setError(kErrSortMemory), -1;
  }
}

int16_t loadRuns(SortRuns& runs, int32_t count) {
  IndexEntry& e = indexAt(runs.index);
  TableEntry& t = tableAt(e.ownerTable);
  ItemCompare order = runs.numeric ? compareNumberItems : compareTextItems;
  runs.runBytes = runs.itemsPerRun * runs.itemSize;
  runs.runTable.reset(new (std::nothrow) RunDescriptor[kMaxRuns]());
  if (!runs.runTable) return setError(kErrNoMemory), -1;
  uint8_t* buffer = runs.buffer.get();
  int32_t items = 0, spilled = 0;
  // Each key is evaluated as of its own record, RECNO() included, on the
  // records as they were read in blocks.
  RecordBlocks records(t, count);
  for (int32_t r = 1; r <= count; ++r) {
    const uint8_t* bytes = records.record(r);
    if (!bytes) return setError(kErrReadFailed), -1;
    const uint8_t* key = indexEvalKey(runs.index, EvalRecord{&t, bytes, r});
    if (!key) return -1;
    uint8_t* item = buffer + size_t(items) * size_t(runs.itemSize);
    std::memcpy(item, key, size_t(runs.keyLength));
    put32(item + runs.keyLength, r);
    ++items;
    if (items == runs.itemsPerRun && r != count) {
      sortItems(buffer, items, runs.itemSize, order);
      if (runs.tempHandle < 0) {
        runs.tempHandle = fileCreateTemp(e.diskPath, runs.tempPath);
        if (runs.tempHandle < 0) return setError(kErrCannotOpen), -1;
      }
      if (writeAt(runs.tempHandle, spilled * runs.runBytes, buffer, runs.runBytes) < 0)
        return setError(kErrWriteFailed), -1;
      ++spilled;
      items = 0;
    }
  }
  sortItems(buffer, items, runs.itemSize, order);

  runs.lastRun = 0;
  if (runs.tempHandle >= 0) {
    if (writeAt(runs.tempHandle, spilled * runs.runBytes, buffer, items * runs.itemSize) < 0)
      return setError(kErrWriteFailed), -1;
    ++spilled;
    if (spilled > kMaxRuns || runs.itemsPerRun < spilled) return setError(kErrInternal), -1;
    runs.runCount = int16_t(spilled);
    runs.sliceBytes = (runs.itemsPerRun / spilled) * runs.itemSize;
    // Without the read-ahead block each slice is read on its own.
    runs.aheadBytes = kReadAheadBytes / spilled / runs.itemSize * runs.itemSize;
    runs.ahead.reset(new (std::nothrow) uint8_t[size_t(runs.aheadBytes) * size_t(spilled)]);
    runs.aheadFrom.reset(new (std::nothrow) int32_t[kMaxRuns]());
    runs.aheadLength.reset(new (std::nothrow) int32_t[kMaxRuns]());
    if (!runs.aheadFrom || !runs.aheadLength) runs.ahead.reset();
    for (int16_t j = 0; j < runs.runCount; ++j) {
      runs.runTable[j].fileOffset = j * runs.runBytes;
      if (refillRun(runs, j) < 0) return -1;
    }
  } else {
    runs.runTable[0] = RunDescriptor{0, count * runs.itemSize, -1};
    runs.runCount = count > 0 ? 1 : 0;
  }
  return 0;
}

namespace {

// Run a before run b: the smaller next key, or on equal keys the run that
// stands first in the run table.
bool runBefore(const SortRuns& runs, int16_t a, int16_t b) {
  const uint8_t* base = runs.buffer.get();
  int c = compareKeys(runs, base + runs.runTable[a].next, base + runs.runTable[b].next);
  return c != 0 ? c < 0 : a < b;
}

void placeInHeap(SortRuns& runs, int32_t i, int16_t run) {
  runs.heap[i] = run;
  runs.at[run] = int16_t(i);
}

void siftDown(SortRuns& runs, int32_t i) {
  const int32_t n = runs.runCount;
  int16_t run = runs.heap[i];
  for (;;) {
    int32_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && runBefore(runs, runs.heap[child + 1], runs.heap[child])) ++child;
    if (!runBefore(runs, runs.heap[child], run)) break;
    placeInHeap(runs, i, runs.heap[child]);
    i = child;
  }
  placeInHeap(runs, i, run);
}

// Moves the heap entry at i up or down to where its run belongs.
void siftHeap(SortRuns& runs, int32_t i) {
  int16_t run = runs.heap[i];
  while (i > 0 && runBefore(runs, run, runs.heap[(i - 1) / 2])) {
    placeInHeap(runs, i, runs.heap[(i - 1) / 2]);
    i = (i - 1) / 2;
  }
  placeInHeap(runs, i, run);
  siftDown(runs, i);
}

bool buildHeap(SortRuns& runs) {
  runs.heap.reset(new (std::nothrow) int16_t[kMaxRuns]);
  runs.at.reset(new (std::nothrow) int16_t[kMaxRuns]);
  if (!runs.heap || !runs.at) return setError(kErrNoMemory), false;
  for (int16_t j = 0; j < runs.runCount; ++j) placeInHeap(runs, j, j);
  for (int32_t i = runs.runCount / 2; i-- > 0;) siftDown(runs, i);
  runs.heapBuilt = true;
  return true;
}

// Refills run j, which the last item came from, and puts the heap right: a
// refilled run has a new next key; a removed run gave its place in the run
// table to the last run (refillRun), which thereby stands earlier.
int16_t refillInHeap(SortRuns& runs, int16_t j) {
  const int16_t before = runs.runCount;
  if (refillRun(runs, j) < 0) return -1;
  if (runs.runCount == before) {
    siftHeap(runs, runs.at[j]);
    return 0;
  }
  const int16_t moved = runs.runCount;  // the run that took j's place
  int32_t hole = runs.at[j];
  int16_t last = runs.heap[runs.runCount];  // the heap lost one entry
  if (moved != j) {
    // The entry of the moved run now names j.
    placeInHeap(runs, runs.at[moved], j);
  }
  if (hole < runs.runCount) {
    // The heap's last entry fills the hole left by the removed run.
    if (last == moved && moved != j) last = j;
    placeInHeap(runs, hole, last);
    siftHeap(runs, hole);
  }
  if (moved != j && runs.at[j] < runs.runCount) siftHeap(runs, runs.at[j]);
  return 0;
}

}  // namespace

const uint8_t* nextMergedItem(SortRuns& runs) {
  if (!runs.heapBuilt && !buildHeap(runs)) {
    runs.failed = true;
    return nullptr;
  }
  if (runs.lastRun < runs.runCount) {
    RunDescriptor& last = runs.runTable[runs.lastRun];
    if (last.next >= last.end && refillInHeap(runs, runs.lastRun) < 0) return nullptr;
  }
  if (runs.runCount == 0) return nullptr;
  const int16_t best = runs.heap[0];
  runs.lastRun = best;
  const uint8_t* item = runs.buffer.get() + runs.runTable[best].next;
  runs.runTable[best].next += runs.itemSize;
  // Its next key, if it has one in memory, places it anew; an emptied run is
  // refilled on the next call, as before it was taken from.
  if (runs.runTable[best].next < runs.runTable[best].end) siftHeap(runs, 0);
  return item;
}

}  // namespace ndx

}  // namespace qbx
