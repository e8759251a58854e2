// Adding and deleting keys. Nodes change in place in the cached path and are
// written at once; a full node splits, its lower half going to a new block
// appended at nextBlock. Write order of a split: both halves, then the parent
// that names the new block; a new root before the header that names it.
//
// Equal keys stand in the order they were added: a new key goes after its
// equals, at the place a search for the next greater key finds. Deletion
// never lowers a branch key, so the keys beneath an entry may all lie below
// its key; that search still keeps every key between the branch keys on
// either side of it.
#include <climits>
#include <cstring>

#include "command/errors.h"
#include "index/node_image.h"
#include "table/engine.h"

namespace qbx {

namespace {

using ndx::entryAt;
using ndx::indexAt;
using ndx::nodeAt;

// Inserts `entry` at the position of the path's current node, which has room,
// and writes the node.
int16_t insertHere(int16_t index, const uint8_t* entry) {
  IndexEntry& e = indexAt(index);
  NodeSlot& n = nodeAt(e.pathTop);
  int16_t k = ndx::keyCountOf(n.image);
  int32_t pos = n.position;
  ndx::setKeyCount(n.image, k + 1);
  int32_t from = ndx::entryOffset(e, pos), to = ndx::entryOffset(e, pos + 1);
  // What moves past the end of the block is dropped.
  std::memmove(n.image + to, n.image + from, size_t(kBlockSize - to));
  std::memcpy(n.image + from, entry, size_t(e.header.entrySize));
  return nodeWrite(index);
}

// A current position that an insertion or removal may use.
bool positionValid(const IndexEntry& e, const NodeSlot& n, bool removing) {
  int16_t k = ndx::keyCountOf(n.image);
  int16_t last = k;
  if (removing && ndx::imageIsLeaf(e, n.image)) last = int16_t(k - 1);
  return k >= 0 && k <= e.header.keysPerNode && n.position >= 0 && n.position <= last;
}

}  // namespace

int16_t nodeInsert(int16_t index, const uint8_t* entry) {
  IndexEntry* ep = ndx::usableIndex(index);
  if (!ep) return -1;
  IndexEntry& e = *ep;
  const int16_t es = e.header.entrySize, kpn = e.header.keysPerNode;
  uint8_t carry[kBlockSize];
  std::memcpy(carry, entry, size_t(es));
  for (;;) {
    if (e.pathTop < 0) return setError(kErrInternal), -1;
    int16_t nSlot = e.pathTop;
    if (!positionValid(e, nodeAt(nSlot), false)) return setError(kErrInternal), -1;
    int16_t k = ndx::keyCountOf(nodeAt(nSlot).image);
    if (k < kpn) return insertHere(index, carry);

    // Full: L takes the lower half to a new block, N keeps the upper half.
    // Both new blocks of a root split must lie within 32-bit offsets.
    if (e.header.nextBlock < 1) return setError(kErrWriteFailed), -1;
    if (e.header.nextBlock > INT32_MAX / kBlockSize - 2) return setError(kErrFileTooLarge), -1;
    int16_t lSlot = allocSlot(*engine.nodeList, nSlot);
    if (lSlot < 0) return -1;
    e.pathTop = lSlot;
    NodeSlot& n = nodeAt(nSlot);
    NodeSlot& l = nodeAt(lSlot);
    l.block = n.block;
    l.position = n.position;
    std::memcpy(l.image, n.image, kBlockSize);
    const bool branch = !ndx::imageIsLeaf(e, n.image);
    const int16_t h = int16_t(k / 2);
    int32_t upper = ndx::entryOffset(e, h);
    std::memmove(n.image + ndx::kKeyCountBytes, n.image + upper, size_t(kBlockSize - upper));
    ndx::setKeyCount(n.image, k - h);
    n.position = int16_t(n.position - h);
    ndx::setKeyCount(l.image, h);
    l.block = e.header.nextBlock++;

    uint8_t separator[kBlockSize];
    std::memcpy(separator, entryAt(e, l.image, h - 1), size_t(es));
    put32(separator + ndx::kEntryRecord, 0);
    put32(separator + ndx::kEntryChild, l.block);
    // In a branch the lower half's last entry becomes its rightmost child;
    // its key now stands in the separator.
    if (branch) ndx::setKeyCount(l.image, h - 1);

    if (l.position < h) {
      if (insertHere(index, carry) < 0) return -1;
      nodePop(index);
      if (nodeWrite(index) < 0) return -1;
    } else {
      if (nodeWrite(index) < 0) return -1;
      nodePop(index);
      if (insertHere(index, carry) < 0) return -1;
    }

    int16_t parent = nodePop(index);
    if (parent == -2) return setError(kErrInternal), -1;
    if (parent >= 0) {
      std::memcpy(carry, separator, size_t(es));
      continue;  // the parent is positioned on the entry that leads to N
    }
    // N was the root: a new root above the two halves.
    int16_t rSlot = allocSlot(*engine.nodeList, nSlot);
    if (rSlot < 0) return -1;
    e.pathTop = rSlot;
    NodeSlot& r = nodeAt(rSlot);
    r.block = e.header.nextBlock++;
    r.position = 0;
    e.header.rootBlock = r.block;
    std::memset(r.image, 0, kBlockSize);
    ndx::setKeyCount(r.image, 1);
    std::memcpy(entryAt(e, r.image, 0), separator, size_t(es));
    put32(entryAt(e, r.image, 1) + ndx::kEntryChild, nodeAt(nSlot).block);
    int16_t written = nodeWrite(index);
    indexDropPath(index);
    return written < 0 ? int16_t(-1) : int16_t(0);
  }
}

int16_t nodeRemove(int16_t index) {
  if (!engine.indexList || !engine.indexList->valid(index)) return setError(kErrInternal), -1;
  IndexEntry& e = indexAt(index);
  if (e.pathTop < 0) return -1;
  NodeSlot& n = nodeAt(e.pathTop);
  if (!positionValid(e, n, true)) return setError(kErrInternal), -1;
  const bool leaf = ndx::imageIsLeaf(e, n.image);
  if (n.position < e.header.keysPerNode) {
    int32_t at = ndx::entryOffset(e, n.position), after = ndx::entryOffset(e, n.position + 1);
    std::memmove(n.image + at, n.image + after, size_t(kBlockSize - after));
  }
  int16_t k = int16_t(ndx::keyCountOf(n.image) - 1);
  ndx::setKeyCount(n.image, k);
  if (k < 0) return 0;
  return leaf ? k : int16_t(k + 1);
}

int16_t indexAddKey(int16_t index, const uint8_t* key, int32_t recordNumber) {
  int16_t placed = indexPlaceKey(index, key, recordNumber, false);
  if (placed != 0) return placed;
  return indexInsertAtPlace(index, key, recordNumber);
}

int16_t indexPlaceKey(int16_t index, const uint8_t* key, int32_t recordNumber, bool recordNew) {
  using namespace ndx;
  IndexEntry* ep = usableIndex(index);
  if (!ep) return -1;
  IndexEntry& e = *ep;
  // The place after every equal key is found by a search for the next
  // greater key, so the cost does not grow with the number of equal keys.
  if (seekAfterKey(index, key) < 0) return -1;
  uint8_t before[kBlockSize];
  int16_t got = entryBeforePlace(index, before);
  if (got < 0) return -1;
  if (got == 0 || indexCompareKeys(index, before + kEntryKey, key) != 0) return 0;
  // The key is held. By the last of its equals, or by an entry of this
  // record further back, which only a search can rule out.
  if (get32(before + kEntryRecord) == recordNumber) return 2;
  if (!recordNew) {
    int16_t found = indexFindEntry(index, key, recordNumber);
    if (found < 0) return -1;
    if (found == kOk) return 2;
  }
  if (e.header.unique) return 1;
  return recordNew ? int16_t(0) : seekAfterKey(index, key);
}

int16_t indexInsertAtPlace(int16_t index, const uint8_t* key, int32_t recordNumber) {
  using namespace ndx;
  IndexEntry* ep = usableIndex(index);
  if (!ep) return -1;
  IndexEntry& e = *ep;
  const int32_t root = e.header.rootBlock, next = e.header.nextBlock;
  uint8_t entry[kBlockSize] = {};
  put32(entry + kEntryRecord, recordNumber);
  std::memcpy(entry + kEntryKey, key, size_t(e.header.keyLength));
  if (nodeInsert(index, entry) < 0) return -1;
  if ((e.header.rootBlock != root || e.header.nextBlock != next) && writeHeaderBlock(e) < 0) return -1;
  return 0;
}

int16_t indexDeleteKey(int16_t index, const uint8_t* key, int32_t recordNumber) {
  IndexEntry* ep = ndx::usableIndex(index);
  if (!ep) return -1;
  IndexEntry& e = *ep;
  int16_t found = indexFindEntry(index, key, recordNumber);
  if (found < 0) return -1;
  if (found != kOk) return 1;
  // An emptied node is not written: its parent loses the entry instead.
  for (;;) {
    int16_t left = nodeRemove(index);
    if (left < 0) return -1;
    if (left > 0) return nodeWrite(index) < 0 ? int16_t(-1) : int16_t(0);
    int16_t parent = nodePop(index);
    if (parent == -2) return setError(kErrInternal), -1;
    if (parent == -1) {
      NodeSlot& root = nodeAt(e.pathTop);
      ndx::setKeyCount(root.image, 0);
      put32(entryAt(e, root.image, 0) + ndx::kEntryChild, 0);
      put32(entryAt(e, root.image, 0) + ndx::kEntryRecord, 0);
      return nodeWrite(index) < 0 ? int16_t(-1) : int16_t(0);
    }
  }
}

}  // namespace qbx
