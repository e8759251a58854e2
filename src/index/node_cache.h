// Inside the index engine only: the node cache. Nodes read from an index file
// stay in memory after the path has moved on, so a search reads from the file
// only the nodes it has not met lately. The cache holds images in memory
// order, is bounded in blocks whatever the size of the files, and is written
// through for an index that does not trail its table (a node written by the
// engine replaces its cached image, a node whose write failed is forgotten),
// written back for one that does; a build forgets the whole file and then
// keeps the branches it writes (all forgotten again if it fails).
#pragma once
#include <cstdint>

namespace qbx::ndx {

// At most this many blocks (512 bytes each) are held for all files together
// while none is changed in memory only...
constexpr int32_t kNodeCacheBlocks = 8192;
// ...and at most this many while changed ones wait (an index that trails its
// table): a changed node is written back only when its slot is taken past
// this bound, so an index this large takes appends without index writes.
constexpr int32_t kNodeCacheChangedBlocks = 131072;

// Copies the cached image of `block` of the file `handle` into `image`: true
// when it was cached.
bool cachedNode(int16_t handle, int32_t block, uint8_t* image);
// Keeps `image` (memory order) as the content of `block`. A branch is kept
// in favour of leaves when room is needed. `dirty`: the file does not hold
// the image yet; it is written by writeBackNode when its slot is taken, or
// by flushNodes.
void cacheNode(int16_t handle, int32_t block, const uint8_t* image, bool branch, bool dirty = false);
// Holds at most `blocks` nodes, changed or not (0: the bounds above), for a
// test that wants a small workload to overflow the cache; set before the
// cache fills.
void setNodeCacheLimit(int32_t blocks);
// Writes every dirty node of the file: true when all were written.
bool flushNodes(int16_t handle);
// Forgets one block, or every block of the file (block < 0); dirty ones are
// dropped unwritten (the file is about to be rebuilt, or was flushed).
void forgetNodes(int16_t handle, int32_t block = -1);
// Writes a dirty node's image to its file (defined by the node path, which
// knows the file's key order): false when the write failed, after which its
// index awaits a rebuild.
bool writeBackNode(int16_t handle, int32_t block, const uint8_t* image);

// Nodes an index operation has visited (read from the file or the cache),
// counted from the start of the process: what a search or an update costs.
uint64_t nodeVisits();
void countNodeVisit();

}  // namespace qbx::ndx
