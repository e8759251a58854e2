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
// index write while its leaves stay in the cache. A changed node the hand
// stops at is not written while the cache is below its larger bound for
// changed nodes: a new slot is taken instead, so the leaves of a large index
// that appends keep changing stay in memory rather than going to the file one
// per append.
#include "index/node_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "index/index_entry.h"

namespace qbx::ndx {

namespace {

int32_t limit = kNodeCacheBlocks;         // setNodeCacheLimit
int32_t room = kNodeCacheChangedBlocks;   // the bound while changed nodes wait

// Sweeps a slot outlives without a hit: a leaf read once is the first to go.
constexpr uint8_t kLeafNew = 0, kLeafUsed = 1, kBranchNew = 2, kBranchUsed = 3;

// Open addressing over at least twice as many cells as slots, found by the
// key; the cells double as the slots grow past the common bound, so a small
// cache keeps a table small enough to sit near the processor. A cell is one
// word: the key (38 bits: the handle, and a block below 2^22, as every block
// of a file of 32-bit offsets is) above the slot (26 bits).
constexpr int kBlockBits = 22, kSlotBits = 26;
constexpr uint64_t kBlockMask = (uint64_t(1) << kBlockBits) - 1;
static_assert(kNodeCacheChangedBlocks < (1 << kSlotBits), "a slot fits the low bits of a cell");
static_assert(kNodeCacheBlocks <= kNodeCacheChangedBlocks, "the bound for changed nodes is the larger");
constexpr uint64_t kNoKey = ~uint64_t(0) >> kSlotBits;  // handle -1, the last block: never cached
constexpr uint64_t kEmpty = ~uint64_t(0);
constexpr uint32_t kFirstCells = 2 * kNodeCacheBlocks;
static_assert((kFirstCells & (kFirstCells - 1)) == 0, "the cell count is a power of two");

inline uint64_t keyIn(uint64_t cell) { return cell >> kSlotBits; }
inline int32_t slotIn(uint64_t cell) { return int32_t(cell & ((uint64_t(1) << kSlotBits) - 1)); }
inline uint64_t cellOf(uint64_t key, int32_t slot) { return key << kSlotBits | uint64_t(slot); }
inline uint16_t handleIn(uint64_t key) { return uint16_t(key >> kBlockBits); }
inline int32_t blockIn(uint64_t key) { return int32_t(key & kBlockMask); }

struct Image {
  uint8_t bytes[kBlockSize];
};

class NodeCache {
 public:
  NodeCache() : cells_(kFirstCells, kEmpty) {
    // Reserved whole, touched as used: slots never move.
    images_.reserve(size_t(kNodeCacheChangedBlocks));
    keys_.reserve(size_t(kNodeCacheChangedBlocks));
    marks_.reserve(size_t(kNodeCacheChangedBlocks));
    dirty_.reserve(size_t(kNodeCacheChangedBlocks));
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
      if (dirty_[s] && keys_[s] != kNoKey && handleIn(keys_[s]) == handle)
        dirty.push_back({blockIn(keys_[s]), int32_t(s)});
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
      if (key != kNoKey && handleIn(key) == handle) release(find(key));
    }
  }

 private:
  uint32_t home(uint64_t key) const { return uint32_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_; }

  // The cell holding `key`, or the empty cell where it would go.
  uint32_t find(uint64_t key) const {
    uint32_t c = home(key);
    while (cells_[c] != kEmpty && keyIn(cells_[c]) != key) c = (c + 1) & mask_;
    return c;
  }

  // Twice the cells, every slot's key placed again.
  void growCells() {
    cells_.assign(cells_.size() * 2, kEmpty);
    mask_ = uint32_t(cells_.size() - 1);
    for (size_t s = 0; s < keys_.size(); ++s)
      if (keys_[s] != kNoKey) cells_[find(keys_[s])] = cellOf(keys_[s], int32_t(s));
  }

  // A new slot at the end: within the reserved room, no allocation.
  int32_t newSlot() {
    if (2 * (images_.size() + 1) > cells_.size()) growCells();
    images_.emplace_back();
    keys_.push_back(kNoKey);
    marks_.push_back(kLeafNew);
    dirty_.push_back(0);
    return int32_t(images_.size() - 1);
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
    for (uint32_t n = (c + 1) & mask_; cells_[n] != kEmpty; n = (n + 1) & mask_) {
      uint32_t h = home(keyIn(cells_[n]));
      // The cell at n may fill the hole when its home does not lie after the hole.
      if (((n - h) & mask_) >= ((n - hole) & mask_)) {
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
    if (int32_t(images_.size()) < limit) return newSlot();
    return evict();
  }

  int32_t evict() {
    // A lowered limit leaves slots past it free for good.
    const size_t slots = std::min(keys_.size(), size_t(room));
    for (;;) {
      size_t s = hand_;
      hand_ = (hand_ + 1) % slots;
      if (keys_[s] == kNoKey) continue;
      if (marks_[s] > 0) {
        --marks_[s];
        continue;
      }
      // A changed node stays while there is room for changed nodes; past
      // it, it goes to its file first. One that cannot be written is lost
      // with its slot: the writer has marked its index to be rebuilt.
      if (dirty_[s]) {
        if (int32_t(images_.size()) < room) return newSlot();
        writeBackNode(int16_t(handleIn(keys_[s])), blockIn(keys_[s]), images_[s].bytes);
        dirty_[s] = 0;
      }
      release(find(keys_[s]));
      free_.pop_back();
      return int32_t(s);
    }
  }

  std::vector<uint64_t> cells_;
  uint32_t mask_ = kFirstCells - 1;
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

// A block past what a file of 32-bit offsets holds is never cached (and
// never written: the node path refuses it).
bool cacheable(int32_t block) { return block >= 0 && uint64_t(block) < kBlockMask; }
uint64_t keyOf(int16_t handle, int32_t block) { return uint64_t(uint16_t(handle)) << kBlockBits | uint32_t(block); }

// The process's count of node visits (nodeVisits), which the cost tests read
// around one operation; nothing in the engine decides by it.
uint64_t visits = 0;

}  // namespace

bool cachedNode(int16_t handle, int32_t block, uint8_t* image) {
  return cacheable(block) && cache().get(keyOf(handle, block), image);
}

void cacheNode(int16_t handle, int32_t block, const uint8_t* image, bool branch, bool dirty) {
  if (cacheable(block)) cache().put(keyOf(handle, block), image, branch, dirty);
}

void setNodeCacheLimit(int32_t blocks) {
  const bool small = blocks > 0 && blocks < kNodeCacheBlocks;
  limit = small ? blocks : kNodeCacheBlocks;
  room = small ? blocks : kNodeCacheChangedBlocks;
}

bool flushNodes(int16_t handle) { return !built || built->flushFile(uint16_t(handle)); }

void forgetNodes(int16_t handle, int32_t block) {
  if (!built) return;
  if (block >= 0) {
    if (cacheable(block)) built->forget(keyOf(handle, block));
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
