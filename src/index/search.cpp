// Key search and moves in key order over the path of an index.
//
// A search climbs back to the root (whose image stays cached) and descends,
// in each node to the first entry whose key is not below the search key. For
// a character index a search text shorter than the key compares only its own
// length (a partial match answers 1); stored keys always compare over the
// whole key length.
#include <algorithm>
#include <climits>
#include <cstring>

#include "command/errors.h"
#include "index/node_image.h"
#include "table/engine.h"

namespace qbx {

namespace {

using ndx::indexAt;
using ndx::nodeAt;

int32_t negated(int32_t n) { return n == INT32_MIN ? INT32_MAX : -n; }

int sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// Search key against an entry's key: m bytes for character keys.
int compareSearch(const IndexEntry& e, const uint8_t* key, const uint8_t* entryKey, int16_t m) {
  if (e.header.numericKeys) {
    return ndx::compareNumberKeys(key, entryKey);
  }
  return m > 0 ? sign(std::memcmp(key, entryKey, size_t(m))) : 0;
}

// Two stored keys: the same in the number order for numeric keys (0 and -0
// differ in their bytes, yet sort as one), the same keyLength bytes otherwise.
bool sameStoredKey(const IndexEntry& e, const uint8_t* a, const uint8_t* b) {
  if (e.header.numericKeys) return ndx::compareNumberKeys(a, b) == 0;
  return std::memcmp(a, b, size_t(e.header.keyLength)) == 0;
}

int16_t searchLength(const IndexEntry& e, const uint8_t* key) {
  if (e.header.numericKeys) return e.header.keyLength;
  return int16_t(strnlen(reinterpret_cast<const char*>(key), size_t(e.header.keyLength)));
}

// Binary search in the current node (the root when there is no path).
int16_t searchNode(int16_t index, const uint8_t* key, int16_t m) {
  IndexEntry& e = indexAt(index);
  if (e.pathTop < 0 && nodeDescend(index, -1) < 0) return -1;
  NodeSlot& n = nodeAt(e.pathTop);
  int16_t k = std::min(ndx::keyCountOf(n.image), e.header.keysPerNode);
  if (k <= 0) {
    n.position = 0;
    return kSeekNotFound;
  }
  int32_t lo = -1, hi = k;
  for (;;) {
    int32_t mid = (lo + hi) / 2;
    int c = compareSearch(e, key, ndx::entryAt(e, n.image, mid) + ndx::kEntryKey, m);
    if (c == 0) {
      if (mid <= lo + 1) {
        n.position = int16_t(mid);
        return m == e.header.keyLength || e.header.numericKeys ? kSeekExact : kSeekPartial;
      }
      hi = mid + 1;  // the first equal entry lies further left
    } else if (c < 0) {
      hi = mid;
    } else {
      lo = mid;
    }
    if (lo >= hi - 1) {
      if (lo >= k - 1) {
        n.position = k;
        return kSeekNotFound;
      }
      n.position = int16_t(hi);
      return kSeekNext;
    }
  }
}

// True when a leaf follows the current one: some node above it has not been
// left through its rightmost child.
bool leafFollows(int16_t index) {
  IndexEntry& e = indexAt(index);
  for (int16_t s = nodeAt(e.pathTop).prev; s >= 0; s = nodeAt(s).prev)
    if (nodeAt(s).position < ndx::keyCountOf(nodeAt(s).image)) return true;
  return false;
}

// From the end of the current leaf to the first entry of the next one.
int16_t enterNextLeaf(int16_t index) {
  for (;;) {
    if (nodePop(index) < 0) return setError(kErrInternal), -1;
    if (nodeMove(index, 1) == 1) break;
  }
  for (;;) {
    int16_t d = nodeDescend(index, -1);
    if (d == -1) return 0;
    if (d < 0) return -1;
  }
}

// Stored keys in the index order: the number order, or keyLength bytes.
int compareStored(const IndexEntry& e, const uint8_t* a, const uint8_t* b) {
  if (e.header.numericKeys) return ndx::compareNumberKeys(a, b);
  return sign(std::memcmp(a, b, size_t(e.header.keyLength)));
}

// An entry against (key, record): keys first, then record numbers.
int compareEntry(const IndexEntry& e, const uint8_t* entry, const uint8_t* key, int32_t record) {
  int c = compareStored(e, entry + ndx::kEntryKey, key);
  if (c != 0) return c;
  int32_t r = get32(entry + ndx::kEntryRecord);
  return r < record ? -1 : r > record ? 1 : 0;
}

// The first of the node's keys 0..k-1 for which `above` holds, k when none
// does; `above` must hold from some entry on.
template <class Above>
int32_t firstEntryWhere(const IndexEntry& e, uint8_t* image, int32_t k, Above above) {
  int32_t lo = 0, hi = k;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (above(ndx::entryAt(e, image, mid))) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The keys of the current node, held to what a node can hold.
int32_t keysOf(const IndexEntry& e, const NodeSlot& n) {
  return std::clamp<int32_t>(ndx::keyCountOf(n.image), 0, e.header.keysPerNode);
}

// Copies the last entry beneath `block` (down the rightmost children, off
// the path) into `entry`: 1, 0 when that leaf is empty, -1 on failure.
int16_t lastEntryBeneath(IndexEntry& e, int16_t index, int32_t block, uint8_t* entry) {
  uint8_t image[kBlockSize];
  for (int depth = 0; depth <= ndx::kMaxDepth; ++depth) {
    if (block <= 0) return setError(kErrInternal), -1;
    if (ndx::loadNode(e, index, block, image) < 0) return -1;
    int32_t k = std::clamp<int32_t>(ndx::keyCountOf(image), 0, e.header.keysPerNode);
    if (ndx::imageIsLeaf(e, image)) {
      if (k == 0) return 0;
      std::memcpy(entry, ndx::entryAt(e, image, k - 1), size_t(e.header.entrySize));
      return 1;
    }
    block = get32(ndx::entryAt(e, image, k) + ndx::kEntryChild);
  }
  return setError(kErrInternal), -1;
}

// Places the path on (key, record) on the assumption that equal keys stand
// in record-number order, as appends leave them: each branch's run of
// children that may hold the key is halved by the last entry beneath a
// child, so the cost grows with the logarithm of the run, not its length.
// 0 when the entry found is exactly (key, record); 1 when it is not there
// (the order does not hold, or the entry is absent); -1 on failure.
int16_t seekKeyAndRecord(IndexEntry& e, int16_t index, const uint8_t* key, int32_t record) {
  ndx::climbToRoot(e);
  if (e.pathTop < 0 && nodeDescend(index, -1) < 0) return -1;
  for (int depth = 0; depth <= ndx::kMaxDepth; ++depth) {
    NodeSlot& n = nodeAt(e.pathTop);
    const int32_t k = keysOf(e, n);
    if (ndx::imageIsLeaf(e, n.image)) {
      int32_t at = firstEntryWhere(e, n.image, k, [&](const uint8_t* x) { return compareEntry(e, x, key, record) >= 0; });
      n.position = int16_t(at);
      ndx::releaseBelow(e);
      return at < k && compareEntry(e, ndx::entryAt(e, n.image, at), key, record) == 0 ? int16_t(kOk)
                                                                                        : int16_t(kNoRecord);
    }
    int32_t lo = firstEntryWhere(e, n.image, k, [&](const uint8_t* x) { return compareStored(e, x + ndx::kEntryKey, key) >= 0; });
    int32_t hi = firstEntryWhere(e, n.image, k, [&](const uint8_t* x) { return compareStored(e, x + ndx::kEntryKey, key) > 0; });
    // Children lo..hi may hold the key; the first whose last entry is not
    // below (key, record) is the one.
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      uint8_t last[kBlockSize];
      int16_t got = lastEntryBeneath(e, index, get32(ndx::entryAt(e, n.image, mid) + ndx::kEntryChild), last);
      if (got < 0) return -1;
      if (got == 1 && compareEntry(e, last, key, record) >= 0) hi = mid;
      else lo = mid + 1;
    }
    n.position = int16_t(lo);
    int16_t d = ndx::descendReusing(index);
    if (d == -1) return setError(kErrInternal), -1;
    if (d < 0) return -1;
  }
  return setError(kErrInternal), -1;
}

// The walk from the first entry of the key along its equals, as long as the
// run is: what a search must do when the run is not in record order.
int16_t walkToEntry(IndexEntry& e, int16_t index, const uint8_t* key, int32_t recordNumber) {
  // A stored key compares over its whole length, NUL bytes included.
  int16_t r = ndx::seekKey(index, key, e.header.keyLength);
  if (r == kKeyAbsent || r == kEndOfFile || r < 0) return r;
  for (;;) {
    const uint8_t* entry = nodeCurrentEntry(index);
    if (!entry) return setError(kErrInternal), -1;
    if (get32(entry + ndx::kEntryRecord) == recordNumber) return kOk;
    int32_t moved = indexSkip(index, 1);
    if (moved == 0) return kEndOfFile;
    if (moved != 1) return -1;
    entry = nodeCurrentEntry(index);
    if (!entry) return setError(kErrInternal), -1;
    if (!sameStoredKey(e, entry + ndx::kEntryKey, key)) return kNoRecord;
  }
}

}  // namespace

namespace ndx {

int16_t seekAfterKey(int16_t index, const uint8_t* key) {
  IndexEntry* ep = usableIndex(index);
  if (!ep) return -1;
  IndexEntry& e = *ep;
  climbToRoot(e);
  if (e.pathTop < 0 && nodeDescend(index, -1) < 0) return -1;
  for (int depth = 0; depth <= kMaxDepth; ++depth) {
    NodeSlot& n = nodeAt(e.pathTop);
    int32_t k = keysOf(e, n);
    n.position = int16_t(firstEntryWhere(e, n.image, k, [&](const uint8_t* x) { return compareStored(e, x + kEntryKey, key) > 0; }));
    if (imageIsLeaf(e, n.image)) return releaseBelow(e), 0;
    int16_t d = descendReusing(index);
    if (d == -1) return setError(kErrInternal), -1;
    if (d < 0) return -1;
  }
  return setError(kErrInternal), -1;
}

int16_t entryBeforePlace(int16_t index, uint8_t* entry) {
  IndexEntry* ep = usableIndex(index);
  if (!ep) return -1;
  IndexEntry& e = *ep;
  if (e.pathTop < 0) return setError(kErrInternal), -1;
  NodeSlot& leaf = nodeAt(e.pathTop);
  if (leaf.position > 0) {
    std::memcpy(entry, entryAt(e, leaf.image, leaf.position - 1), size_t(e.header.entrySize));
    return 1;
  }
  // At the start of a leaf: the last entry of the subtree left of it, beneath
  // the nearest node above that was not entered through its first entry.
  for (int16_t s = leaf.prev; s >= 0; s = nodeAt(s).prev) {
    NodeSlot& a = nodeAt(s);
    if (a.position <= 0) continue;
    return lastEntryBeneath(e, index, get32(entryAt(e, a.image, a.position - 1) + kEntryChild), entry);
  }
  return 0;
}

int16_t seekKey(int16_t index, const uint8_t* key, int16_t m) {
  IndexEntry* e = usableIndex(index);
  if (!e) return -1;
  while (nodePop(index) >= 0) {
  }
  for (;;) {
    int16_t r = searchNode(index, key, m);
    if (r < 0) return -1;
    if (!nodeIsLeaf(index)) {
      int16_t d = nodeDescend(index, -1);
      if (d == -1) return setError(kErrInternal), -1;
      if (d < 0) return -1;
      continue;
    }
    if (r != kSeekNotFound) return r;
    // Deletions leave branch keys above the keys still beneath them, so a
    // search can run off a leaf although later leaves hold the key or
    // greater ones: it goes on there.
    if (!leafFollows(index)) {
      NodeSlot& n = nodeAt(e->pathTop);
      n.position = int16_t(keyCountOf(n.image) + 1);
      return kSeekNotFound;
    }
    if (enterNextLeaf(index) < 0) return -1;
  }
}

}  // namespace ndx

int16_t indexCompareKeys(int16_t index, const uint8_t* a, const uint8_t* b) {
  if (!engine.indexList || !engine.indexList->valid(index)) return setError(kErrInternal), -1;
  const IndexEntry& e = indexAt(index);
  if (e.header.numericKeys) {
    return int16_t(ndx::compareNumberKeys(a, b));
  }
  return int16_t(sign(std::memcmp(a, b, size_t(std::max<int16_t>(e.header.keyLength, 0)))));
}

int16_t indexSeek(int16_t index, const uint8_t* searchKey) {
  IndexEntry* e = ndx::usableIndex(index);
  if (!e) return -1;
  return ndx::seekKey(index, searchKey, searchLength(*e, searchKey));
}

int32_t nodeMove(int16_t index, int32_t n) {
  if (!engine.indexList || !engine.indexList->valid(index)) return negated(n);
  IndexEntry& e = indexAt(index);
  if (e.pathTop < 0) return negated(n);
  NodeSlot& node = nodeAt(e.pathTop);
  int32_t k = ndx::keyCountOf(node.image);
  int32_t move;
  // From past the end the room is negative: a move forward then comes back
  // to the last entry.
  if (n > 0) {
    int32_t room = k - node.position;
    if (ndx::imageIsLeaf(e, node.image) && room != 0) room -= 1;
    move = room >= n ? n : room;
  } else {
    int32_t room = -node.position;
    move = room <= n ? n : room;
  }
  node.position = int16_t(node.position + move);
  return move;
}

int32_t indexSkip(int16_t index, int32_t n) {
  IndexEntry* ep = ndx::usableIndex(index);
  if (!ep) return negated(n);
  IndexEntry& e = *ep;
  const int32_t d = n >= 0 ? 1 : -1;
  int32_t remaining = n;

  int16_t start = kOk;
  if (e.pathTop < 0) {
    start = indexFirst(index);
  } else {
    NodeSlot& node = nodeAt(e.pathTop);
    if (node.position >= ndx::keyCountOf(node.image)) start = indexLast(index);
    else if (!nodeIsLeaf(index)) start = indexFirst(index);
  }
  if (start < 0) return negated(n);
  if (start == kEndOfFile) return 0;

  for (;;) {
    int16_t s;
    while ((s = nodeDescend(index, int16_t(-d))) >= 0) {
    }
    if (s == -2) return negated(n);
    if (ndx::keyCountOf(nodeAt(e.pathTop).image) == 0) {
      // An empty leaf (only a damaged tree has one beneath a branch) holds
      // no entry to stand on: entering it did not count.
      remaining += d;
    } else {
      remaining -= nodeMove(index, remaining);
      if (remaining == 0) return n;
    }
    for (;;) {
      int16_t p = nodePop(index);
      if (p == -2) return setError(kErrInternal), negated(n);
      if (p == -1) {
        if (n > 0) nodeAt(e.pathTop).position += 1;  // past the end
        return n - remaining;
      }
      if (nodeMove(index, d) == d) {
        remaining -= d;  // entering the neighbouring subtree counts as one entry
        break;
      }
    }
  }
}

int16_t indexFirst(int16_t index) {
  IndexEntry* e = ndx::usableIndex(index);
  if (!e) return -1;
  if (e->pathTop >= 0) {
    while (nodePop(index) >= 0) {
    }
    nodeMove(index, -9999);
  }
  int16_t s;
  while ((s = nodeDescend(index, -1)) >= 0) {
  }
  if (s == -2) return -1;
  // Ending on a branch means it lacks the entry to descend through.
  if (!nodeIsLeaf(index)) return setError(kErrInternal), -1;
  return ndx::keyCountOf(nodeAt(e->pathTop).image) > 0 ? int16_t(kOk) : int16_t(kEndOfFile);
}

int16_t indexLast(int16_t index) {
  IndexEntry* e = ndx::usableIndex(index);
  if (!e) return -1;
  if (e->pathTop >= 0) {
    while (nodePop(index) >= 0) {
    }
    nodeMove(index, 9999);
  }
  int16_t s;
  while ((s = nodeDescend(index, 1)) >= 0) {
  }
  if (s == -2) return -1;
  if (!nodeIsLeaf(index)) return setError(kErrInternal), -1;
  NodeSlot& leaf = nodeAt(e->pathTop);
  int16_t k = ndx::keyCountOf(leaf.image);
  if (k == 0) return kEndOfFile;
  leaf.position = int16_t(k - 1);
  return kOk;
}

int16_t indexFindEntry(int16_t index, const uint8_t* key, int32_t recordNumber) {
  IndexEntry* e = ndx::usableIndex(index);
  if (!e) return -1;
  // Most runs of equal keys are in record order (appends make them so): a
  // search finds the entry there. Otherwise, or when it is absent, the walk
  // along the run gives the answer.
  const int16_t code = engine.lastError;
  if (seekKeyAndRecord(*e, index, key, recordNumber) == kOk) return kOk;
  engine.lastError = code;
  return walkToEntry(*e, index, key, recordNumber);
}

int16_t indexKeyHeldByOther(int16_t index, const uint8_t* key, int32_t recordNumber) {
  IndexEntry* e = ndx::usableIndex(index);
  if (!e) return -1;
  // Over the whole key length, so a stored key holding a NUL byte is matched whole.
  int16_t r = ndx::seekKey(index, key, e->header.keyLength);
  if (r < 0) return -1;
  if (r != kSeekExact) return 0;
  for (;;) {
    const uint8_t* entry = nodeCurrentEntry(index);
    if (!entry) return setError(kErrInternal), -1;
    if (get32(entry + ndx::kEntryRecord) != recordNumber) return 1;
    int32_t moved = indexSkip(index, 1);
    if (moved == 0) return 0;
    if (moved != 1) return -1;
    entry = nodeCurrentEntry(index);
    if (!entry) return setError(kErrInternal), -1;
    if (!sameStoredKey(*e, entry + ndx::kEntryKey, key)) return 0;
  }
}

bool indexSameKey(int16_t index, const uint8_t* a, const uint8_t* b) {
  return sameStoredKey(indexAt(index), a, b);
}

}  // namespace qbx
