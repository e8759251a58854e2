// The sorting half of an index build: items gathered from the table file,
// sorted a budget's worth at a time into runs, and merged pass after pass
// (sort_runs.h has the order and the sort file's layout).
//
// Each item gets an order key of two words, so that nearly every comparison
// is one or two integer comparisons: for a character item the first 8 bytes
// and the next 4 read as big-endian numbers (the rest of the item decides
// only between items equal so far); for a numeric item the number made into
// an unsigned integer of the same order, then the record number.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "command/errors.h"
#include "index/index_tree.h"
#include "index/node_image.h"
#include "index/sort_runs.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/record_blocks.h"
#include "table/records.h"

namespace qbx {

namespace {

// A test's lever, so that a small table is sorted in several runs and passes.
int32_t gSortBudgetLimit = 0;  // 0: no limit; see setSortBufferLimit

// Read and write calls move at most this much at once.
constexpr int32_t kMaxCall = 1 << 20;
// A merge reads from no more runs at once than this.
constexpr int32_t kMaxFanIn = 1024;

uint64_t bigEndian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v << (8 * (8 - n));
}

uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

uint32_t load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// A double as an unsigned integer of the same order: 0 and -0 as one, every
// NaN above every number (as compareNumbers has them).
uint64_t numberOrder(const uint8_t* key) {
  double d = ndx::getDouble(key);
  if (d != d) return ~uint64_t(0);
  if (d == 0) d = 0;
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return bits >> 63 ? ~bits : bits | uint64_t(1) << 63;
}

struct OrderKey {
  uint64_t first;
  uint32_t second;
};

// The order key of a whole item.
inline OrderKey orderOf(const uint8_t* item, int16_t keyLength, int16_t itemSize, bool numeric) {
  if (numeric) return {numberOrder(item), uint32_t(get32(item + keyLength))};
  if (itemSize >= 12) return {load8(item), load4(item + 8)};
  size_t n = size_t(itemSize);
  return {bigEndian(item, std::min<size_t>(n, 8)), n > 8 ? uint32_t(bigEndian(item + 8, n - 8) >> 32) : 0u};
}

int16_t readWhole(int16_t handle, int64_t offset, uint8_t* into, int64_t bytes) {
  for (int64_t done = 0; done < bytes;) {
    int32_t want = int32_t(std::min<int64_t>(bytes - done, kMaxCall));
    if (fileReadAt(handle, offset + done, into + done, want) != want) return -1;
    done += want;
  }
  return 0;
}

int16_t writeWhole(int16_t handle, int64_t offset, const uint8_t* from, int64_t bytes) {
  for (int64_t done = 0; done < bytes;) {
    int32_t want = int32_t(std::min<int64_t>(bytes - done, kMaxCall));
    if (fileWriteAt(handle, offset + done, from + done, want, false) != want) return -1;
    done += want;
  }
  return 0;
}

const char* leafOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

void setSortBufferLimit(int32_t bytes) { gSortBudgetLimit = bytes; }

namespace ndx {

// One run being merged: a read buffer over its part of a sort file.
struct KeySorter::Source {
  uint8_t* buffer;
  int32_t capacity;    // bytes, a whole number of items
  int32_t at, end;     // the next item, and just past the last one read
  int64_t fileOffset;  // the next bytes of the run in the file
  int64_t fileItems;   // items of the run not yet read
};

// The order key of a source's next item, kept apart from the source so that
// the merge's comparisons read one small array. A source that is done ranks
// after every item (done is compared last of the three).
struct KeySorter::Head {
  uint64_t first;
  uint32_t second;
  uint32_t done;
};

KeySorter::KeySorter(int16_t index, int16_t keyLength, bool numeric)
    : index_(index), keyLength_(keyLength), itemSize_(int16_t(keyLength + 4)), numeric_(numeric) {
  budget_ = kSortBudgetBytes;
  if (gSortBudgetLimit > 0) budget_ = std::min(budget_, gSortBudgetLimit);
}

KeySorter::~KeySorter() { removeFiles(); }

int16_t KeySorter::removeFiles() {
  bool ok = true;
  for (SortFile& f : files_) {
    if (f.handle < 0) continue;
    fileClose(f.handle, true);
    f.handle = -1;
    // Gone already is as good as removed.
    if (fileRemove(f.path) < 0 && errno != ENOENT) ok = false;
  }
  return ok ? int16_t(0) : int16_t(-1);
}

int16_t KeySorter::openFile(SortFile& f) {
  if (f.handle >= 0) return 0;
  IndexEntry& e = indexAt(index_);
  f.handle = fileCreateTemp(e.diskPath, f.path);
  if (f.handle < 0) return setError(kErrCannotOpen), -1;
  uint8_t tag[kSortFileTagBytes] = {};
  std::memcpy(tag, kSortFileMark, 8);
  const char* leaf = leafOf(e.diskPath);
  std::memcpy(tag + 16, leaf, std::min<size_t>(std::strlen(leaf), kNameBytes - 1));
  if (writeWhole(f.handle, 0, tag, kSortFileTagBytes) < 0) return setError(kErrWriteFailed), -1;
  return 0;
}

int16_t KeySorter::load(int32_t count) {
  // The budget, or as much of it as memory gives down to what two items
  // need in each phase.
  const int32_t perItem = itemSize_ + 16;
  const int32_t least = std::max(2 * perItem, 3 * int32_t(itemSize_));
  int32_t want = budget_;
  // A table that fits in less needs no more.
  int64_t whole = int64_t(count) * perItem;
  if (whole < want) want = int32_t(std::max<int64_t>(whole, least));
  if (want < least) return setError(kErrSortMemory), -1;
  for (;;) {
    memory_.reset(new (std::nothrow) uint8_t[size_t(want)]);
    if (memory_) break;
    if (want / 2 < least) return setError(kErrSortMemory), -1;
    want /= 2;
  }
  budget_ = want;
  perRun_ = budget_ / perItem;
  order_ = reinterpret_cast<uint64_t*>(memory_.get());
  arena_ = memory_.get() + size_t(perRun_) * 16;

  IndexEntry& e = indexAt(index_);
  TableEntry& t = tableAt(e.ownerTable);
  // Each key is evaluated as of its own record, RECNO() included, on the
  // records as they were read in blocks.
  RecordBlocks records(t, count);
  for (int32_t r = 1; r <= count; ++r) {
    const uint8_t* bytes = records.record(r);
    if (!bytes) return setError(kErrReadFailed), -1;
    const uint8_t* key = indexEvalKey(index_, EvalRecord{&t, bytes, r});
    if (!key) return -1;
    if (addItem(key, r) < 0) return -1;
  }
  sortInMemory();
  if (runs_.empty()) {
    inMemory_ = true;
    nextSorted_ = 0;
    return 0;
  }
  if (held_ > 0 && spill() < 0) return -1;
  // Merge until one merge can feed the tree writer.
  const int32_t finalFanIn = fanIn(0);
  while (int32_t(runs_.size()) > finalFanIn) {
    if (mergePass() < 0) return -1;
  }
  int32_t readBytes = budget_ / int32_t(runs_.size()) / itemSize_ * itemSize_;
  return startMerge(runs_, 0, runs_.size(), files_[current_].handle, readBytes);
}

int16_t KeySorter::addItem(const uint8_t* key, int32_t record) {
  if (held_ == perRun_) {
    sortInMemory();
    if (spill() < 0) return -1;
  }
  uint8_t* item = arena_ + size_t(held_) * size_t(itemSize_);
  std::memcpy(item, key, size_t(keyLength_));
  put32(item + keyLength_, record);
  OrderKey k = orderOf(item, keyLength_, itemSize_, numeric_);
  order_[2 * held_] = k.first;
  order_[2 * held_ + 1] = uint64_t(k.second) << 32 | uint32_t(held_);
  ++held_;
  return 0;
}

void KeySorter::sortInMemory() {
  struct Entry {
    uint64_t first, second;
  };
  Entry* entries = reinterpret_cast<Entry*>(order_);
  const int32_t n = held_;
  const uint8_t* arena = arena_;
  const size_t size = size_t(itemSize_);
  const bool tail = !numeric_ && itemSize_ > 12;
  auto before = [arena, size, tail](const Entry& a, const Entry& b) {
    if (a.first != b.first) return a.first < b.first;
    if (!tail || (a.second >> 32) != (b.second >> 32)) return a.second < b.second;
    return std::memcmp(arena + (a.second & 0xFFFFFFFF) * size + 12, arena + (b.second & 0xFFFFFFFF) * size + 12,
                       size - 12) < 0;
  };
  if (n < 2) return;
  // First the entries go into 256 buckets by the 8 bits of the first word
  // that start at its highest bit not the same in all (the bits above are,
  // so the buckets stand in order); then each bucket is sorted on its own.
  uint64_t any = 0, all = ~uint64_t(0);
  for (int32_t i = 0; i < n; ++i) any |= entries[i].first, all &= entries[i].first;
  const uint64_t differ = any ^ all;
  if (n < 1024 || differ == 0) {
    std::sort(entries, entries + n, before);
    return;
  }
  const int shift = std::max(63 - __builtin_clzll(differ) - 7, 0);
  auto digit = [shift](const Entry& e) { return int((e.first >> shift) & 0xFF); };
  int32_t next[256] = {}, end[256];
  for (int32_t i = 0; i < n; ++i) ++next[digit(entries[i])];
  for (int32_t b = 0, at = 0; b < 256; ++b) {
    int32_t count = next[b];
    next[b] = at;
    at += count;
    end[b] = at;
  }
  int32_t start[256];
  std::copy(next, next + 256, start);
  for (int b = 0; b < 256; ++b) {
    while (next[b] < end[b]) {
      Entry v = entries[next[b]];
      int d = digit(v);
      while (d != b) {
        std::swap(v, entries[next[d]++]);
        d = digit(v);
      }
      entries[next[b]++] = v;
    }
  }
  for (int b = 0; b < 256; ++b)
    if (end[b] - start[b] > 1) std::sort(entries + start[b], entries + end[b], before);
}

// Writes the sorted items in memory to the sort file as one run: the items
// are first put in their sorted places in the arena, cycle by cycle.
int16_t KeySorter::spill() {
  SortFile& f = files_[0];
  if (openFile(f) < 0) return -1;
  const size_t size = size_t(itemSize_);
  uint8_t swap[kKeyBufferBytes + 8];
  for (int32_t p = 0; p < held_; ++p) {
    uint32_t from = uint32_t(order_[2 * p + 1]);
    if (from == uint32_t(p)) continue;
    std::memcpy(swap, arena_ + size_t(p) * size, size);
    int32_t q = p;
    for (;;) {
      from = uint32_t(order_[2 * q + 1]);
      order_[2 * q + 1] = (order_[2 * q + 1] & ~uint64_t(0xFFFFFFFF)) | uint32_t(q);
      if (from == uint32_t(p)) {
        std::memcpy(arena_ + size_t(q) * size, swap, size);
        break;
      }
      std::memcpy(arena_ + size_t(q) * size, arena_ + size_t(from) * size, size);
      q = int32_t(from);
    }
  }
  int64_t offset = runs_.empty() ? kSortFileTagBytes : runs_.back().offset + runs_.back().items * itemSize_;
  if (writeWhole(f.handle, offset, arena_, int64_t(held_) * itemSize_) < 0) return setError(kErrWriteFailed), -1;
  runs_.push_back({offset, held_});
  held_ = 0;
  return 0;
}

// The runs one merge reads at once, each with a buffer of at least
// kMinRunReadBytes, when `others` such buffers of the budget serve elsewhere.
int32_t KeySorter::fanIn(int32_t others) const {
  return std::clamp<int32_t>(budget_ / std::max<int32_t>(kMinRunReadBytes, itemSize_) - others, 2, kMaxFanIn);
}

// Merges the runs of the current file, as many at a time as the budget
// allows with a write buffer beside their read buffers, into runs of the
// other file; the current file is then emptied.
int16_t KeySorter::mergePass() {
  const int32_t R = int32_t(runs_.size());
  const int32_t most = fanIn(1);
  const int32_t groups = (R + most - 1) / most;
  const int32_t perGroup = (R + groups - 1) / groups;
  const int32_t buffers = perGroup + 1;
  const int32_t readBytes = std::max<int32_t>(budget_ / buffers / itemSize_ * itemSize_, itemSize_);
  SortFile& out = files_[1 - current_];
  if (openFile(out) < 0) return -1;
  // The write buffer, as large as each read buffer, follows them.
  uint8_t* write = memory_.get() + size_t(readBytes) * size_t(perGroup);
  std::vector<Run> merged;
  int64_t offset = kSortFileTagBytes;
  for (int32_t g = 0; g < R; g += perGroup) {
    const int32_t n = std::min(perGroup, R - g);
    if (startMerge(runs_, size_t(g), size_t(n), files_[current_].handle, readBytes) < 0) return -1;
    Run run{offset, 0};
    int32_t filled = 0;
    for (;;) {
      const uint8_t* item = mergeNext();
      if (!item) break;
      if (filled + itemSize_ > readBytes) {
        if (writeWhole(out.handle, offset, write, filled) < 0) return setError(kErrWriteFailed), -1;
        offset += filled;
        filled = 0;
      }
      std::memcpy(write + filled, item, size_t(itemSize_));
      filled += itemSize_;
      ++run.items;
    }
    if (failed_) return -1;
    if (writeWhole(out.handle, offset, write, filled) < 0) return setError(kErrWriteFailed), -1;
    offset += filled;
    merged.push_back(run);
  }
  // The runs read are no longer needed: their space goes back at once.
  if (fileSetSize(files_[current_].handle, kSortFileTagBytes) != 0) return setError(kErrWriteFailed), -1;
  runs_ = std::move(merged);
  current_ = 1 - current_;
  return 0;
}

int16_t KeySorter::startMerge(const std::vector<Run>& runs, size_t first, size_t count, int16_t handle,
                              int32_t readBytes) {
  mergeHandle_ = handle;
  sources_.assign(count, Source{});
  heads_.assign(count, Head{~uint64_t(0), ~0u, 1});
  for (size_t i = 0; i < count; ++i) {
    Source& s = sources_[i];
    s.buffer = memory_.get() + i * size_t(readBytes);
    s.capacity = readBytes;
    s.at = s.end = 0;
    s.fileOffset = runs[first + i].offset;
    s.fileItems = runs[first + i].items;
    if (refill(int32_t(i)) < 0) return -1;
  }
  // The tree of losers: leaves K .. 2K-1 stand for the sources, node n plays
  // its children 2n and 2n+1, and keeps the loser.
  const int32_t K = int32_t(count);
  losers_.assign(size_t(std::max(K, 1)), -1);
  std::vector<int32_t> winners(size_t(2 * K));
  for (int32_t i = 0; i < K; ++i) winners[size_t(K + i)] = i;
  for (int32_t n = K - 1; n >= 1; --n) {
    int32_t a = winners[size_t(2 * n)], b = winners[size_t(2 * n + 1)];
    bool aFirst = sourceBefore(a, b);
    winners[size_t(n)] = aFirst ? a : b;
    losers_[size_t(n)] = aFirst ? b : a;
  }
  winner_ = K == 1 ? 0 : K > 1 ? winners[1] : -1;
  pendingAdvance_ = false;
  return 0;
}

bool KeySorter::sourceBefore(int32_t a, int32_t b) const {
  const Head& x = heads_[size_t(a)];
  const Head& y = heads_[size_t(b)];
  if (x.first != y.first) return x.first < y.first;
  if (x.second != y.second) return x.second < y.second;
  if (x.done != y.done) return x.done < y.done;
  if (!x.done && !numeric_ && itemSize_ > 12) {
    const Source& p = sources_[size_t(a)];
    const Source& q = sources_[size_t(b)];
    int c = std::memcmp(p.buffer + p.at + 12, q.buffer + q.at + 12, size_t(itemSize_ - 12));
    if (c != 0) return c < 0;
  }
  return a < b;
}

// Reads the next part of source s's run into its buffer, or marks it done.
int16_t KeySorter::refill(int32_t s) {
  Source& src = sources_[size_t(s)];
  if (src.fileItems == 0) {
    heads_[size_t(s)] = Head{~uint64_t(0), ~0u, 1};
    return 0;
  }
  int64_t items = std::min<int64_t>(src.fileItems, src.capacity / itemSize_);
  int32_t bytes = int32_t(items * itemSize_);
  if (readWhole(mergeHandle_, src.fileOffset, src.buffer, bytes) < 0) {
    failed_ = true;
    return setError(kErrReadFailed), -1;
  }
  src.fileOffset += bytes;
  src.fileItems -= items;
  src.at = 0;
  src.end = bytes;
  OrderKey k = orderOf(src.buffer, keyLength_, itemSize_, numeric_);
  heads_[size_t(s)] = Head{k.first, k.second, 0};
  return 0;
}

// The winner's item; its source moves on at the next call, so the item
// stays where it is until then.
const uint8_t* KeySorter::mergeNext() {
  if (winner_ < 0) return nullptr;
  if (pendingAdvance_) {
    pendingAdvance_ = false;
    int32_t s = winner_;
    Source& src = sources_[size_t(s)];
    src.at += itemSize_;
    if (src.at < src.end) {
      OrderKey k = orderOf(src.buffer + src.at, keyLength_, itemSize_, numeric_);
      heads_[size_t(s)] = Head{k.first, k.second, 0};
    } else if (refill(s) < 0) {
      return nullptr;
    }
    const int32_t K = int32_t(sources_.size());
    for (int32_t n = (s + K) / 2; n >= 1; n /= 2) {
      if (sourceBefore(losers_[size_t(n)], s)) std::swap(losers_[size_t(n)], s);
    }
    winner_ = s;
  }
  if (heads_[size_t(winner_)].done) return nullptr;
  Source& w = sources_[size_t(winner_)];
  pendingAdvance_ = true;
  return w.buffer + w.at;
}

const uint8_t* KeySorter::next() {
  if (failed_) return nullptr;
  if (inMemory_) {
    if (nextSorted_ >= held_) return nullptr;
    uint32_t at = uint32_t(order_[2 * nextSorted_++ + 1]);
    return arena_ + size_t(at) * size_t(itemSize_);
  }
  return mergeNext();
}

void removeStaleSortFiles(const char* indexPath) {
  if (!indexPath) return;
  const char* leaf = leafOf(indexPath);
  std::string folder(indexPath, size_t(leaf - indexPath));
  std::vector<std::string> names, candidates;
  if (fileListFolder(indexPath, &names) < 0) return;
  // Names as fileCreateTemp makes them: QB, six hexadecimal digits, .TMP.
  auto sortFileName = [](const char* name) {
    if (std::strlen(name) != 12 || std::strncmp(name, "QB", 2) != 0 || std::strcmp(name + 8, ".TMP") != 0) return false;
    for (int i = 2; i < 8; ++i)
      if (!std::strchr("0123456789ABCDEF", name[i])) return false;
    return true;
  };
  for (const std::string& name : names)
    if (sortFileName(name.c_str())) candidates.push_back(folder + name);
  for (const std::string& path : candidates) {
    if (path.size() >= size_t(kNameBytes)) continue;
    // Opened for writing only to learn that no other process writes it;
    // then kept for reading, so that its close flushes nothing of it.
    int16_t handle = fileOpen(path.c_str(), kOpenExisting);
    if (handle < 0) continue;
    fileKeepForReading(handle);
    uint8_t tag[kSortFileTagBytes] = {};
    int32_t got = fileReadAt(handle, 0, tag, kSortFileTagBytes);
    // Ours: the mark and this index's name; or shorter than the mark, as a
    // process killed before its first write leaves it (a build under way
    // elsewhere loses nothing by it: its handle keeps the file).
    bool ours = got >= 0 && got < kSortFileTagBytes;
    ours = ours || (got == kSortFileTagBytes && std::memcmp(tag, kSortFileMark, 8) == 0 &&
                    tag[16 + kNameBytes - 1] == 0 && std::strcmp(reinterpret_cast<const char*>(tag + 16), leaf) == 0);
    fileClose(handle, true);
    if (ours) fileRemove(path.c_str());
  }
}

}  // namespace ndx

}  // namespace qbx
