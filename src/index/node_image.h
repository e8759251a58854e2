// Inside the index engine only: the offsets of a node image and the helpers
// its files share. Other modules use index/index.h. The header and node byte
// tables open index_file.cpp; a node image in memory is the block as read,
// except that numeric keys are in memory order.
//
// A branch with keyCount k holds one more entry at index k: its rightmost
// child, of which only childBlock lies inside the block when the node is full.
#pragma once
#include <cstdint>
#include <cstring>

#include "index/index_tree.h"
#include "table/byte_order.h"
#include "table/engine.h"

namespace qbx::ndx {

constexpr int kKeyCountBytes = 4;
constexpr int kEntryChild = 0;
constexpr int kEntryRecord = 4;
constexpr int kEntryKey = 8;
constexpr int kMaxKeyLength = 100;
constexpr int kMinKeysPerNode = 4;
constexpr int kMaxKeysPerNode = 50;
constexpr int kEntryBytesPerNode = kBlockSize - kKeyCountBytes - 4;  // 504: room for the rightmost child
// No sound index is this deep; a longer path means a cycle of child blocks.
constexpr int kMaxDepth = 64;

inline double getDouble(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}
// The order of numeric keys: a value that is no number (NaN) sorts after
// every number and equals any other such value, so the order stays total.
inline int compareNumbers(double a, double b) {
  if (a != a || b != b) return (a != a) - (b != b);
  return a < b ? -1 : a > b ? 1 : 0;
}
inline int compareNumberKeys(const uint8_t* a, const uint8_t* b) {
  return compareNumbers(getDouble(a), getDouble(b));
}

inline IndexEntry& indexAt(int16_t slot) { return (*engine.indexList)[slot]; }
inline NodeSlot& nodeAt(int16_t slot) { return (*engine.nodeList)[slot]; }

inline int16_t keyCountOf(const uint8_t* image) { return int16_t(get16(image)); }
inline void setKeyCount(uint8_t* image, int32_t k) { put32(image, k); }

inline int32_t entryOffset(const IndexEntry& e, int32_t i) {
  return kKeyCountBytes + i * int32_t(e.header.entrySize);
}
inline uint8_t* entryAt(const IndexEntry& e, uint8_t* image, int32_t i) {
  return image + entryOffset(e, i);
}

// The index slot when it names an open index whose tree may be used; nullptr
// with -950 otherwise (a bad slot, or a build that failed part way).
IndexEntry* usableIndex(int16_t index);

// Writes the header image as the whole block 0: 0, or -1 with -160. While
// the index trails the table the header is kept in memory only.
int16_t writeHeaderBlock(IndexEntry& e);
// The same block with keysPerNode 0, which opens only to be rebuilt; written
// while the tree is being rewritten, and while it trails the table.
int16_t writeRefusingHeader(IndexEntry& e);

// IndexEntry::trailing.
constexpr uint8_t kClean = 0, kTrailing = 1, kUnsettled = 2;

// At normal and off, before the first change of an index in a session: the
// refusing header is written (and made durable at normal), and from then on
// the file's writes are flushed only when it is closed, and its changed nodes
// may wait in the node cache, so a crash or a kill leaves it to be rebuilt
// from the table. 0, or -1 with -160. Nothing at full or when already marked.
int16_t startTrailing(IndexEntry& e);
// Makes a trailing index clean: its nodes waiting in the cache written, its
// writes durable, then its real header:
// 0, or -1 with -160 (the index stays open, to be marked again before its
// next change). `toRebuild`: a build takes over and writes the header
// itself, so only the marks are dropped.
int16_t stopTrailing(IndexEntry& e, bool toRebuild = false);

// The key expression as a NUL-terminated text: the header holds 256 bytes,
// not always with a NUL.
void expressionText(const IndexEntry& e, char* out257);

// Block `block` of the index file in memory order, from the node cache or
// the file: 0, or -1 with -140 (cannot be read) or -950 (a key count that
// does not fit the node).
int16_t loadNode(IndexEntry& e, int16_t index, int32_t block, uint8_t* image);

// A search's own path: it climbs back to the root keeping the slots beneath
// (climbToRoot), goes down through them (descendReusing, as nodeDescend
// with direction -1, each node still read afresh), and gives back those left
// over once it stands on its leaf (releaseBelow). So it takes and returns no
// slot on the way. descendReusing returns as nodeDescend.
void climbToRoot(IndexEntry& e);
int16_t descendReusing(int16_t index);
void releaseBelow(IndexEntry& e);

// Search with an explicit comparison length for character keys (ignored for
// numeric keys): 0, 1, 2, 3 or -1, as indexSeek.
int16_t seekKey(int16_t index, const uint8_t* key, int16_t length);

// Places the path on a leaf, on the first entry whose key (stored form) is
// above `key`, or after the leaf's last key: where a key that goes after
// all its equals is inserted. 0 or -1.
int16_t seekAfterKey(int16_t index, const uint8_t* key);
// The entry just before the current place of the path in key order, copied
// into `entry` (entrySize bytes; the path stays): 1, 0 when the place is
// the first of the index, -1 on failure.
int16_t entryBeforePlace(int16_t index, uint8_t* entry);

// Leaf and branch, climb and descend, as the path primitives see them.
inline bool imageIsLeaf(const IndexEntry& e, const uint8_t* image) {
  return get32(image + entryOffset(e, 0) + kEntryChild) == 0;
}

}  // namespace qbx::ndx
