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
#include "table/records.h"

namespace qbx {

namespace {

constexpr int32_t kChunk = 32256;  // file calls move at most 32,767 bytes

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
    int32_t got = readAt(runs.tempHandle, run.fileOffset, runs.buffer.get() + slice, want);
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

// Reads records r (and r + 1 when there is one) into savedRecord and record,
// which lie one after the other: 0, or -1 with -140.
int16_t readPair(TableEntry& t, int32_t r, int32_t count) {
  int64_t offset = int64_t(headerLength(t)) + (int64_t(r) - 1) * t.recordLength;
  if (offset > INT32_MAX) return setError(kErrReadFailed), -1;
  int32_t want = 2 * int32_t(t.recordLength);
  int32_t need = r < count ? want : t.recordLength;
  int32_t got = readAt(t.handle, int32_t(offset), t.savedRecord, want);
  if (got < need) return setError(kErrReadFailed), -1;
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
  // Each key is evaluated as of its own record, RECNO() included.
  for (int32_t r = 1; r <= count; ++r) {
    if (r % 2 == 1 && readPair(t, r, count) < 0) return -1;
    const uint8_t* bytes = r % 2 == 1 ? t.savedRecord : t.record;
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

const uint8_t* nextMergedItem(SortRuns& runs) {
  if (runs.lastRun < runs.runCount) {
    RunDescriptor& last = runs.runTable[runs.lastRun];
    if (last.next >= last.end && refillRun(runs, runs.lastRun) < 0) return nullptr;
  }
  if (runs.runCount == 0) return nullptr;
  const uint8_t* base = runs.buffer.get();
  int16_t best = 0;
  for (int16_t j = 1; j < runs.runCount; ++j)
    if (compareKeys(runs, base + runs.runTable[j].next, base + runs.runTable[best].next) < 0) best = j;
  runs.lastRun = best;
  const uint8_t* item = base + runs.runTable[best].next;
  runs.runTable[best].next += runs.itemSize;
  return item;
}

}  // namespace ndx

}  // namespace qbx
