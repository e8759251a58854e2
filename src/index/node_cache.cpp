// The node cache: a fixed number of 512-byte images for all index files,
// the least recently used one given up first. Upper levels of a tree are
// touched by every search, so they stay; leaves come and go.
#include "index/node_cache.h"

#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "index/index_entry.h"

namespace qbx::ndx {

namespace {

struct Cached {
  uint64_t key;
  int32_t older, newer;  // use order; -1 at either end
  uint8_t image[kBlockSize];
};

class NodeCache {
 public:
  bool get(uint64_t key, uint8_t* image) {
    auto it = where_.find(key);
    if (it == where_.end()) return false;
    touch(it->second);
    std::memcpy(image, slots_[size_t(it->second)].image, kBlockSize);
    return true;
  }

  void put(uint64_t key, const uint8_t* image) {
    int32_t s;
    auto it = where_.find(key);
    if (it != where_.end()) {
      s = it->second;
      touch(s);
    } else {
      s = takeSlot();
      if (s < 0) return;
      slots_[size_t(s)].key = key;
      where_.emplace(key, s);
      linkNewest(s);
    }
    std::memcpy(slots_[size_t(s)].image, image, kBlockSize);
  }

  void forget(uint64_t key) {
    auto it = where_.find(key);
    if (it == where_.end()) return;
    release(it->second);
    where_.erase(it);
  }

  bool empty() const { return where_.empty(); }

  void forgetFile(uint16_t handle) {
    for (auto it = where_.begin(); it != where_.end();) {
      if (uint16_t(it->first >> 32) == handle) {
        release(it->second);
        it = where_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  void unlink(int32_t s) {
    Cached& c = slots_[size_t(s)];
    if (c.older >= 0) slots_[size_t(c.older)].newer = c.newer;
    else oldest_ = c.newer;
    if (c.newer >= 0) slots_[size_t(c.newer)].older = c.older;
    else newest_ = c.older;
  }
  void linkNewest(int32_t s) {
    Cached& c = slots_[size_t(s)];
    c.older = newest_;
    c.newer = -1;
    if (newest_ >= 0) slots_[size_t(newest_)].newer = s;
    newest_ = s;
    if (oldest_ < 0) oldest_ = s;
  }
  void touch(int32_t s) {
    if (s == newest_) return;
    unlink(s);
    linkNewest(s);
  }
  void release(int32_t s) {
    unlink(s);
    free_.push_back(s);
  }
  // A free slot, a new one while below the bound, else the oldest one.
  int32_t takeSlot() {
    if (!free_.empty()) {
      int32_t s = free_.back();
      free_.pop_back();
      return s;
    }
    if (int32_t(slots_.size()) < kNodeCacheBlocks) {
      try {
        slots_.emplace_back();
      } catch (const std::bad_alloc&) {
        return oldest_ >= 0 ? evictOldest() : -1;
      }
      return int32_t(slots_.size() - 1);
    }
    return evictOldest();
  }
  int32_t evictOldest() {
    int32_t s = oldest_;
    unlink(s);
    where_.erase(slots_[size_t(s)].key);
    return s;
  }

  std::vector<Cached> slots_;
  std::vector<int32_t> free_;
  std::unordered_map<uint64_t, int32_t> where_;
  int32_t newest_ = -1, oldest_ = -1;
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

uint64_t visits = 0;

}  // namespace

bool cachedNode(int16_t handle, int32_t block, uint8_t* image) { return cache().get(keyOf(handle, block), image); }

void cacheNode(int16_t handle, int32_t block, const uint8_t* image) { cache().put(keyOf(handle, block), image); }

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
