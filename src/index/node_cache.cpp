// The node cache: a fixed number of 512-byte images for all index files.
// A hit only marks its slot, so reading a cached node costs one probe of a
// small table and the copy. When a slot is needed a clock hand sweeps the
// slots, taking the first whose marks are spent: a branch is marked to
// outlast several sweeps, a leaf one at most, so the upper levels that every
// search passes through stay while leaves read once go first.
//
// A node of an index that trails its table (normal and off) may be changed
// in memory only: its slot is marked dirty, and its image reaches the file
// when the hand takes the slot, or when the index writes all of them
// (flushNodes: before its real header, at its close). An append then costs no
// index write while its leaves stay in the cache.
#include "index/node_cache.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "index/index_entry.h"

namespace qbx::ndx {

namespace {

int32_t limit = kNodeCacheBlocks;  // setNodeCacheLimit

// Sweeps a slot outlives without a hit: a leaf read once is the first to go.
constexpr uint8_t kLeafNew = 0, kLeafUsed = 1, kBranchNew = 2, kBranchUsed = 3;

// Open addressing over twice as many cells as slots, found by the key. A
// cell is one word, the key (48 bits: handle and block) above the slot, so
// the table stays small enough to sit near the processor.
constexpr uint32_t kCells = 2 * kNodeCacheBlocks;
static_assert((kCells & (kCells - 1)) == 0, "the cell count is a power of two");
static_assert(kNodeCacheBlocks <= 0xFFFF, "a slot fits the low 16 bits of a cell");
constexpr uint64_t kNoKey = ~uint64_t(0) >> 16;  // handle -1, block -1: never cached
constexpr uint64_t kEmpty = ~uint64_t(0);

inline uint64_t keyIn(uint64_t cell) { return cell >> 16; }
inline int32_t slotIn(uint64_t cell) { return int32_t(cell & 0xFFFF); }
inline uint64_t cellOf(uint64_t key, int32_t slot) { return key << 16 | uint64_t(slot); }

struct Image {
  uint8_t bytes[kBlockSize];
};

class NodeCache {
 public:
  NodeCache() : cells_(new uint64_t[kCells]) {
    std::fill(cells_.get(), cells_.get() + kCells, kEmpty);
    // Reserved whole, touched as used: slots never move.
    images_.reserve(size_t(kNodeCacheBlocks));
    keys_.reserve(size_t(kNodeCacheBlocks));
    marks_.reserve(size_t(kNodeCacheBlocks));
    dirty_.reserve(size_t(kNodeCacheBlocks));
  }

  bool get(uint64_t key, uint8_t* image) {
    uint32_t c = find(key);
    if (cells_[c] == kEmpty) return false;
    int32_t s = slotIn(cells_[c]);
    bool isBranch = marks_[size_t(s)] >= kBranchNew;
    marks_[size_t(s)] = isBranch ? kBranchUsed : kLeafUsed;
    std::memcpy(image, images_[size_t(s)].bytes, kBlockSize);
    return true;
  }

  void put(uint64_t key, const uint8_t* image, bool branch, bool dirty) {
    uint32_t c = find(key);
    int32_t s;
    if (cells_[c] != kEmpty) {
      s = slotIn(cells_[c]);
      marks_[size_t(s)] = branch ? kBranchUsed : kLeafUsed;
      dirty_[size_t(s)] = dirty;
    } else {
      s = takeSlot();
      if (s < 0) return;
      c = find(key);  // an eviction may have moved cells
      cells_[c] = cellOf(key, s);
      keys_[size_t(s)] = key;
      marks_[size_t(s)] = branch ? kBranchNew : kLeafNew;
      dirty_[size_t(s)] = dirty;
      ++used_;
    }
    std::memcpy(images_[size_t(s)].bytes, image, kBlockSize);
  }

  void forget(uint64_t key) {
    uint32_t c = find(key);
    if (cells_[c] == kEmpty) return;
    release(c);
  }

  bool empty() const { return used_ == 0; }

  // Writes every dirty node of the file, in block order: true when all went.
  bool flushFile(uint16_t handle) {
    std::vector<std::pair<int32_t, int32_t>> dirty;  // block, slot
    for (size_t s = 0; s < keys_.size(); ++s)
      if (dirty_[s] && keys_[s] != kNoKey && uint16_t(keys_[s] >> 32) == handle)
        dirty.push_back({int32_t(uint32_t(keys_[s])), int32_t(s)});
    std::sort(dirty.begin(), dirty.end());
    bool ok = true;
    for (const auto& [block, s] : dirty) {
      if (!writeBackNode(int16_t(handle), block, images_[size_t(s)].bytes)) {
        ok = false;
        continue;
      }
      dirty_[size_t(s)] = 0;
    }
    return ok;
  }

  void forgetFile(uint16_t handle) {
    for (size_t s = 0; s < keys_.size(); ++s) {
      uint64_t key = keys_[s];
      if (key != kNoKey && uint16_t(key >> 32) == handle) release(find(key));
    }
  }

 private:
  static uint32_t home(uint64_t key) { return uint32_t((key * 0x9E3779B97F4A7C15ull) >> 32) & (kCells - 1); }

  // The cell holding `key`, or the empty cell where it would go.
  uint32_t find(uint64_t key) const {
    uint32_t c = home(key);
    while (cells_[c] != kEmpty && keyIn(cells_[c]) != key) c = (c + 1) & (kCells - 1);
    return c;
  }

  // Empties cell `c` and its slot; later cells of the same run move back so
  // that every key stays reachable from its home cell.
  void release(uint32_t c) {
    int32_t s = slotIn(cells_[c]);
    keys_[size_t(s)] = kNoKey;
    dirty_[size_t(s)] = 0;
    free_.push_back(s);
    --used_;
    uint32_t hole = c;
    for (uint32_t n = (c + 1) & (kCells - 1); cells_[n] != kEmpty; n = (n + 1) & (kCells - 1)) {
      uint32_t h = home(keyIn(cells_[n]));
      // The cell at n may fill the hole when its home does not lie after the hole.
      if (((n - h) & (kCells - 1)) >= ((n - hole) & (kCells - 1))) {
        cells_[hole] = cells_[n];
        hole = n;
      }
    }
    cells_[hole] = kEmpty;
  }

  // A free slot, a new one while below the bound, else the one the hand stops at.
  int32_t takeSlot() {
    if (!free_.empty()) {
      int32_t s = free_.back();
      free_.pop_back();
      return s;
    }
    if (int32_t(images_.size()) < limit) {
      // Within the reserved room: no allocation.
      images_.emplace_back();
      keys_.push_back(kNoKey);
      marks_.push_back(kLeafNew);
      dirty_.push_back(0);
      return int32_t(images_.size() - 1);
    }
    return evict();
  }

  int32_t evict() {
    // A lowered limit leaves slots past it free for good.
    const size_t slots = std::min(keys_.size(), size_t(limit));
    for (;;) {
      size_t s = hand_;
      hand_ = (hand_ + 1) % slots;
      if (keys_[s] == kNoKey) continue;
      if (marks_[s] > 0) {
        --marks_[s];
        continue;
      }
      // A changed node goes to its file first. One that cannot be written
      // is lost with its slot: the writer has marked its index to be rebuilt.
      if (dirty_[s]) {
        writeBackNode(int16_t(uint16_t(keys_[s] >> 32)), int32_t(uint32_t(keys_[s])), images_[s].bytes);
        dirty_[s] = 0;
      }
      release(find(keys_[s]));
      free_.pop_back();
      return int32_t(s);
    }
  }

  std::unique_ptr<uint64_t[]> cells_;
  std::vector<Image> images_;
  std::vector<uint64_t> keys_;  // kNoKey: the slot is free
  std::vector<uint8_t> marks_;
  std::vector<uint8_t> dirty_;  // 1: changed since it was read or written
  std::vector<int32_t> free_;
  size_t hand_ = 0;
  int32_t used_ = 0;
};

// Built on first use and never destroyed while it holds nodes: tables still
// open when the library unloads are closed after other statics may be gone.
// It is freed when the last file's nodes are forgotten (every index closed),
// so that a host that ends its sessions and unloads the library leaves
// nothing allocated behind.
NodeCache* built = nullptr;

NodeCache& cache() {
  if (!built) built = new NodeCache();
  return *built;
}

uint64_t keyOf(int16_t handle, int32_t block) { return uint64_t(uint16_t(handle)) << 32 | uint32_t(block); }

// The process's count of node visits (nodeVisits), which the cost tests read
// around one operation; nothing in the engine decides by it.
uint64_t visits = 0;

}  // namespace

bool cachedNode(int16_t handle, int32_t block, uint8_t* image) { return cache().get(keyOf(handle, block), image); }

void cacheNode(int16_t handle, int32_t block, const uint8_t* image, bool branch, bool dirty) {
  cache().put(keyOf(handle, block), image, branch, dirty);
}

void setNodeCacheLimit(int32_t blocks) {
  limit = blocks > 0 && blocks < kNodeCacheBlocks ? blocks : kNodeCacheBlocks;
}

bool flushNodes(int16_t handle) { return !built || built->flushFile(uint16_t(handle)); }

void forgetNodes(int16_t handle, int32_t block) {
  if (!built) return;
  if (block >= 0) {
    built->forget(keyOf(handle, block));
    return;
  }
  built->forgetFile(uint16_t(handle));
  if (built->empty()) {
    delete built;
    built = nullptr;
  }
}

uint64_t nodeVisits() { return visits; }
void countNodeVisit() { ++visits; }

}  // namespace qbx::ndx
