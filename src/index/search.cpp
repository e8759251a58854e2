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

}  // namespace

namespace ndx {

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

int16_t nodeSearch(int16_t index, const uint8_t* searchKey) {
  IndexEntry* e = ndx::usableIndex(index);
  if (!e) return -1;
  return searchNode(index, searchKey, searchLength(*e, searchKey));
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
  // A stored key compares over its whole length, NUL bytes included.
  int16_t r = ndx::seekKey(index, key, e->header.keyLength);
  if (r == kSeekNext || r == kSeekNotFound || r < 0) return r;
  for (;;) {
    const uint8_t* entry = nodeCurrentEntry(index);
    if (!entry) return setError(kErrInternal), -1;
    if (get32(entry + ndx::kEntryRecord) == recordNumber) return kOk;
    int32_t moved = indexSkip(index, 1);
    if (moved == 0) return kEndOfFile;
    if (moved != 1) return -1;
    entry = nodeCurrentEntry(index);
    if (!entry) return setError(kErrInternal), -1;
    if (!sameStoredKey(*e, entry + ndx::kEntryKey, key)) return kNoRecord;
  }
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

}  // namespace qbx
