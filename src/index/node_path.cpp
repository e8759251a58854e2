// The path of an index: a chain of node slots from the root (prev -1) down to
// pathTop, the current node. In every node above the current one, position
// is the entry the path descends through. A descent takes its node from the
// node cache when it is there, else from the file. A change is written at
// once, and the cache with it; while the index trails its table (normal and
// off), only the cache takes it, and the file gets it when the cache lets it
// go or the index is flushed.
//
// position in a node with k keys: 0..k-1 a keyed entry; k the rightmost child
// of a branch, or the place after the last key of a leaf; k + 1 past the end.
#include <cstring>
#include <vector>

#include "command/errors.h"
#include "index/node_cache.h"
#include "index/node_image.h"
#include "table/engine.h"
#include "table/file_io.h"

namespace qbx {

namespace {

using ndx::indexAt;
using ndx::nodeAt;

bool validIndex(int16_t index) { return engine.indexList && engine.indexList->valid(index); }

// True when `block` is already on the path: descending into it again would
// never reach a leaf.
bool onPath(int16_t top, int32_t block, int* depth) {
  *depth = 0;
  for (int16_t s = top; s >= 0 && engine.nodeList->valid(s); s = nodeAt(s).prev) {
    if (nodeAt(s).block == block) return true;
    if (++*depth > ndx::kMaxDepth) return true;
  }
  return false;
}

// 0 when `block` can lie in a file of 32-bit offsets.
bool blockOffset(int32_t block, int32_t* offset) {
  int64_t at = int64_t(block) * kBlockSize;
  if (block < 1 || at > INT32_MAX - kBlockSize) return false;
  *offset = int32_t(at);
  return true;
}

}  // namespace

namespace ndx {

int16_t loadNode(IndexEntry& e, int16_t index, int32_t block, uint8_t* image) {
  countNodeVisit();
  if (cachedNode(e.handle, block, image)) return 0;
  int32_t offset;
  if (!blockOffset(block, &offset)) return setError(kErrReadFailed), -1;
  fileSeek(e.handle, offset, 0);
  if (fileRead(e.handle, image, kBlockSize) != kBlockSize) return setError(kErrReadFailed), -1;
  int16_t k = keyCountOf(image);
  if (k < 0 || k > e.header.keysPerNode) return setError(kErrInternal), -1;
  nodeToMemoryOrder(image, index);
  // A leaf of a mapped file is read again from the map as cheaply as from
  // the cache: the cache keeps its room for the branches.
  const bool branch = !imageIsLeaf(e, image);
  if (branch || !fileMapped(e.handle)) cacheNode(e.handle, block, image, branch);
  return 0;
}

}  // namespace ndx

bool nodeIsLeaf(int16_t index) {
  if (!validIndex(index)) return false;
  IndexEntry& e = indexAt(index);
  if (e.pathTop < 0) return false;
  return ndx::imageIsLeaf(e, nodeAt(e.pathTop).image);
}

uint8_t* nodeCurrentEntry(int16_t index) {
  if (!validIndex(index)) return nullptr;
  IndexEntry& e = indexAt(index);
  if (e.pathTop < 0 || e.header.entrySize <= 0) return nullptr;
  NodeSlot& n = nodeAt(e.pathTop);
  int16_t k = ndx::keyCountOf(n.image);
  // A leaf has no entry at k: that is only the place after its last key.
  int16_t last = ndx::imageIsLeaf(e, n.image) ? int16_t(k - 1) : k;
  if (n.position < 0 || n.position > last) return nullptr;
  return ndx::entryAt(e, n.image, n.position);
}

int16_t nodeDescend(int16_t index, int16_t direction) {
  IndexEntry* ep = ndx::usableIndex(index);
  if (!ep) return -2;
  IndexEntry& e = *ep;
  int32_t block;
  if (e.pathTop < 0) {
    block = e.header.rootBlock;
  } else {
    NodeSlot& n = nodeAt(e.pathTop);
    if (ndx::imageIsLeaf(e, n.image)) return -1;
    uint8_t* entry = nodeCurrentEntry(index);
    if (!entry) return -1;
    block = get32(entry + ndx::kEntryChild);
    // A branch entry without a child: the tree cannot be walked.
    if (block <= 0) return indexDropPath(index), setError(kErrInternal), -2;
  }
  int depth = 0;
  if (e.pathTop >= 0 && onPath(e.pathTop, block, &depth)) return indexDropPath(index), setError(kErrInternal), -2;

  int16_t slot = allocSlot(*engine.nodeList, e.pathTop);
  if (slot < 0) return -2;
  e.pathTop = slot;
  NodeSlot& n = nodeAt(slot);
  n.block = block;
  n.position = 0;
  // A node that cannot be read, or whose key count does not fit it, must not
  // stay on the path: it is dropped and the next search starts afresh.
  if (ndx::loadNode(e, index, block, n.image) < 0) {
    indexDropPath(index);
    return -2;
  }
  int16_t k = ndx::keyCountOf(n.image);
  if (direction < 0) {
    n.position = 0;
  } else {
    n.position = k;
    if (ndx::imageIsLeaf(e, n.image) && k > 0) n.position = int16_t(k - 1);
  }
  return slot;
}

namespace ndx {

void climbToRoot(IndexEntry& e) {
  for (int depth = 0; e.pathTop >= 0 && depth <= kMaxDepth; ++depth) {
    int16_t up = nodeAt(e.pathTop).prev;
    if (up < 0) return;
    e.pathTop = up;
  }
}

int16_t descendReusing(int16_t index) {
  IndexEntry* ep = usableIndex(index);
  if (!ep) return -2;
  IndexEntry& e = *ep;
  if (e.pathTop < 0) return nodeDescend(index, -1);
  int16_t below = nodeAt(e.pathTop).next;
  if (below < 0 || !engine.nodeList->valid(below)) return nodeDescend(index, -1);
  NodeSlot& n = nodeAt(e.pathTop);
  if (imageIsLeaf(e, n.image)) return -1;
  uint8_t* entry = nodeCurrentEntry(index);
  if (!entry) return -1;
  int32_t block = get32(entry + kEntryChild);
  if (block <= 0) return indexDropPath(index), setError(kErrInternal), -2;
  int depth = 0;
  if (onPath(e.pathTop, block, &depth)) return indexDropPath(index), setError(kErrInternal), -2;
  e.pathTop = below;
  NodeSlot& b = nodeAt(below);
  b.block = block;
  b.position = 0;
  if (loadNode(e, index, block, b.image) < 0) {
    indexDropPath(index);
    return -2;
  }
  return below;
}

void releaseBelow(IndexEntry& e) {
  if (e.pathTop < 0) return;
  for (int guard = 0; guard <= kMaxDepth; ++guard) {
    int16_t below = nodeAt(e.pathTop).next;
    if (below < 0 || releaseSlot(*engine.nodeList, below) < 0) return;
  }
}

}  // namespace ndx

int16_t nodePop(int16_t index) {
  if (!validIndex(index)) return -2;
  IndexEntry& e = indexAt(index);
  if (e.pathTop < 0) return -2;
  int16_t parent = nodeAt(e.pathTop).prev;
  if (parent < 0) return -1;
  releaseSlot(*engine.nodeList, e.pathTop);
  e.pathTop = parent;
  return parent;
}

namespace {

// Writes a node image (memory order) as `block`, and the cache with it.
// The node as its file holds it, converted on a copy: the image stays in
// memory order even when the write fails.
void fileImageOf(uint8_t* image, const uint8_t* memoryImage, int16_t index) {
  std::memcpy(image, memoryImage, kBlockSize);
  nodeToFileOrder(image, index);
}

int16_t writeImage(IndexEntry& e, int16_t index, int32_t block, const uint8_t* memoryImage) {
  int32_t offset;
  if (!blockOffset(block, &offset)) return setError(block < 1 ? kErrWriteFailed : kErrFileTooLarge), -1;
  if (ndx::startTrailing(e) < 0) return -1;
  // The file is marked to be rebuilt after a crash: the node may wait.
  if (e.trailing == ndx::kTrailing) {
    ndx::cacheNode(e.handle, block, memoryImage, !ndx::imageIsLeaf(e, memoryImage), true);
    return 0;
  }
  uint8_t image[kBlockSize];
  fileImageOf(image, memoryImage, index);
  fileSeek(e.handle, offset, 0);
  if (fileWrite(e.handle, image, kBlockSize) != kBlockSize) {
    // What the block holds now is not known.
    ndx::forgetNodes(e.handle, block);
    return setError(fileWriteError()), -1;
  }
  ndx::cacheNode(e.handle, block, memoryImage, !ndx::imageIsLeaf(e, memoryImage));
  return 0;
}

// The open index whose file `handle` is; -1 none.
int16_t indexOfHandle(int16_t handle) {
  if (!engine.tableList || !engine.indexList) return -1;
  for (int16_t t = engine.openTables; t >= 0 && engine.tableList->valid(t); t = tableAt(t).prev) {
    int guard = 0;
    for (int16_t ix = tableAt(t).firstIndex; ix >= 0 && validIndex(ix); ix = indexAt(ix).prev) {
      if (indexAt(ix).handle == handle) return ix;
      if (++guard > engine.indexList->capacity) break;
    }
  }
  return -1;
}

}  // namespace

bool ndx::writeBackNode(int16_t handle, int32_t block, const uint8_t* memoryImage) {
  int16_t index = indexOfHandle(handle);
  int32_t offset;
  if (index < 0 || !blockOffset(block, &offset)) return false;
  uint8_t image[kBlockSize];
  fileImageOf(image, memoryImage, index);
  if (fileWriteAt(handle, offset, image, kBlockSize) == kBlockSize) return true;
  // The file no longer holds the tree the session changed; its block 0
  // still says so, and 32 rebuilds it.
  indexAt(index).broken = 1;
  return false;
}

namespace {

// The journal of one record write: the header fields of every index of the
// table as they were, and the first image of every existing node that the
// write changed. Blocks appended since are not kept: put back, nothing
// names them.
struct Journal {
  struct Before {
    int16_t index;
    int32_t rootBlock, nextBlock;
  };
  struct Saved {
    int16_t index;
    int32_t block;
    uint8_t image[kBlockSize];
  };
  bool active = false;
  std::vector<Before> indexes;
  std::vector<Saved> nodes;

  // Emptied, its room kept for the next record write.
  void reset() {
    active = false;
    indexes.clear();
    nodes.clear();
  }

  const Before* before(int16_t index) const {
    for (const Before& b : indexes)
      if (b.index == index) return &b;
    return nullptr;
  }
  bool saved(int16_t index, int32_t block) const {
    for (const Saved& s : nodes)
      if (s.index == index && s.block == block) return true;
    return false;
  }
};

// One record write at a time changes indexes, and its journal lives from
// indexJournalBegin to its end or undo within that one command.
Journal journal;

// Keeps the image `block` holds before its first change of the journal.
void journalNode(IndexEntry& e, int16_t index, int32_t block) {
  const Journal::Before* b = journal.before(index);
  if (!b || block >= b->nextBlock || journal.saved(index, block)) return;
  journal.nodes.push_back({index, block, {}});
  int16_t code = engine.lastError;
  if (ndx::loadNode(e, index, block, journal.nodes.back().image) != 0) journal.nodes.pop_back();
  engine.lastError = code;
}

}  // namespace

int16_t nodeWrite(int16_t index) {
  IndexEntry* ep = ndx::usableIndex(index);
  if (!ep) return -1;
  IndexEntry& e = *ep;
  if (e.pathTop < 0) return setError(kErrInternal), -1;
  NodeSlot& n = nodeAt(e.pathTop);
  if (journal.active) journalNode(e, index, n.block);
  return writeImage(e, index, n.block, n.image);
}

void indexJournalBegin() {
  journal.reset();
  TableEntry* t = selectedTable();
  if (!t) return;
  journal.active = true;
  int guard = 0;
  for (int16_t ix = t->firstIndex; ix >= 0 && validIndex(ix); ix = indexAt(ix).prev) {
    journal.indexes.push_back({ix, indexAt(ix).header.rootBlock, indexAt(ix).header.nextBlock});
    if (++guard > engine.indexList->capacity) break;
  }
}

void indexJournalEnd() { journal.reset(); }

void indexJournalUndo() {
  if (!journal.active) return;
  int16_t code = engine.lastError;
  for (size_t i = journal.nodes.size(); i-- > 0;) {
    const Journal::Saved& s = journal.nodes[i];
    if (!validIndex(s.index) || indexAt(s.index).handle < 0) continue;
    indexDropPath(s.index);
    writeImage(indexAt(s.index), s.index, s.block, s.image);
  }
  for (const Journal::Before& b : journal.indexes) {
    if (!validIndex(b.index)) continue;
    IndexEntry& e = indexAt(b.index);
    indexDropPath(b.index);
    if (e.header.rootBlock == b.rootBlock && e.header.nextBlock == b.nextBlock) continue;
    e.header.rootBlock = b.rootBlock;
    e.header.nextBlock = b.nextBlock;
    if (e.handle >= 0) ndx::writeHeaderBlock(e);
  }
  journal.reset();
  engine.lastError = code;
}

int16_t indexDropPath(int16_t index) {
  if (!engine.indexList || !engine.nodeList) return 0;
  if (index < 0) {
    TableEntry* t = selectedTable();
    if (!t) return 0;
    int guard = 0;
    for (int16_t ix = t->firstIndex; ix >= 0 && validIndex(ix); ix = indexAt(ix).prev) {
      indexDropPath(ix);
      if (++guard > engine.indexList->capacity) break;
    }
    return 0;
  }
  if (!validIndex(index)) return 0;
  IndexEntry& e = indexAt(index);
  if (e.pathTop >= 0) releaseChain(*engine.nodeList, e.pathTop);
  e.pathTop = -1;
  return 0;
}

}  // namespace qbx
