// Building an index file from all records of its table: the keys are sorted
// in runs and merged, then a bottom-up writer fills leaves of keysPerNode
// keys and branch nodes above them, writing blocks 1, 2, 3, ... once each in
// ascending order.
//
// While the tree is rewritten block 0 holds a header no open accepts
// (keysPerNode 0); the real header follows only a complete tree. An entry
// whose build failed refuses every use (-950) until it is rebuilt or closed.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "command/errors.h"
#include "expr/expr.h"
#include "index/node_cache.h"
#include "index/node_image.h"
#include "index/sort_runs.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/new_file.h"
#include "table/records.h"
#include "table/table_file.h"

namespace qbx {

namespace {

using ndx::entryAt;
using ndx::indexAt;

// One node buffer per level of the tree being written (level 0: the leaves).
struct Level {
  int32_t keyCount = -1;
  uint8_t image[kBlockSize] = {};
};

class TreeWriter {
 public:
  TreeWriter(int16_t index, ndx::KeySorter& sorter)
      : index_(index), e_(indexAt(index)), sorter_(sorter),
        kpn_(e_.header.keysPerNode), es_(e_.header.entrySize) {}

  // The number of keys written, or -1.
  int32_t build() {
    levels_.resize(1);
    highest_ = 0;
    for (;;) {
      Level& leaf = levels_[0];
      std::memset(leaf.image, 0, kBlockSize);
      leaf.keyCount = kpn_;
      int32_t i = 0;
      bool finished = false;
      for (; i < kpn_; ++i) {
        const uint8_t* item = nextItem();
        if (sorter_.failed()) return -1;
        if (failed_) return -1;
        if (!item) {
          if (i > 0 || highest_ == 0) {
            leaf.keyCount = i;
            finished = true;
            break;
          }
          return finish();
        }
        uint8_t* entry = entryAt(e_, leaf.image, i);
        put32(entry + ndx::kEntryChild, 0);
        std::memcpy(entry + ndx::kEntryRecord, item + sorter_.keyLength(), 4);
        std::memcpy(entry + ndx::kEntryKey, item, size_t(sorter_.keyLength()));
        ++written_;
      }
      // The entry pushed up: the last key of a full leaf; after the last key
      // of a final leaf, a keyless one, which always ends as a rightmost child.
      int32_t push = finished ? i : kpn_ - 1;
      if (writeLevel(leaf, 0) < 0) return -1;
      uint8_t* entry = entryAt(e_, leaf.image, push);
      put32(entry + ndx::kEntryChild, nextNumber_++);
      if (pushUp(1, entry) < 0) return -1;
    }
  }

 private:
  // The next item, skipping (or refusing) a repeated key of a unique index.
  const uint8_t* nextItem() {
    const uint8_t* item = sorter_.next();
    if (!e_.header.unique || !item) return item;
    if (havePrevious_) {
      while (item && sameKey(item)) {
        if (engine.uniqueCheck) {
          failed_ = true;
          setError(kErrDuplicateKey);
          return nullptr;
        }
        item = sorter_.next();
      }
    }
    if (item) {
      // A copy: the slice the item lies in may be reloaded before the next
      // comparison.
      std::memcpy(previous_, item, size_t(sorter_.keyLength()));
      havePrevious_ = true;
    }
    return item;
  }

  // A repeat of the previous key: the same in the number order for numeric
  // keys (0 and -0 are one), the same bytes otherwise.
  bool sameKey(const uint8_t* item) const {
    if (e_.header.numericKeys) return ndx::compareNumberKeys(item, previous_) == 0;
    return std::memcmp(item, previous_, size_t(sorter_.keyLength())) == 0;
  }

  // Nodes are written in ascending block order, so they gather into one
  // write of up to kPendingBlocks; none is flushed on its own, the file is
  // made durable once the tree is whole. Branches go into the node cache as
  // well: the searches after a build pass through them, while the leaves
  // are met one by one (a failed build forgets them with the rest). The
  // branches just above the leaves are as many as a twentieth of the leaves,
  // so only the first kCachedLowBranches of them are kept: a large build
  // leaves the cache to the levels above, not fills it.
  int16_t writeLevel(Level& level, size_t height) {
    int64_t offset = int64_t(nextNumber_) * kBlockSize;
    if (offset > kLargestFileLength - kBlockSize) return setError(kErrFileTooLarge), -1;
    if (pendingCount_ == kPendingBlocks && writePending() < 0) return -1;
    if (pendingCount_ == 0) pendingFirst_ = nextNumber_;
    uint8_t* image = pending_ + size_t(pendingCount_++) * kBlockSize;
    std::memcpy(image, level.image, kBlockSize);
    ndx::setKeyCount(image, level.keyCount);
    nodeToFileOrder(image, index_);
    if (height >= 2 || (height == 1 && cachedLow_ < kCachedLowBranches)) {
      cachedLow_ += height == 1;
      uint8_t cached[kBlockSize];
      std::memcpy(cached, image, kBlockSize);
      nodeToMemoryOrder(cached, index_);
      ndx::cacheNode(e_.handle, nextNumber_, cached, true);
    }
    return 0;
  }

  int16_t writePending() {
    if (pendingCount_ == 0) return 0;
    int32_t bytes = pendingCount_ * kBlockSize;
    pendingCount_ = 0;
    if (fileWriteAt(e_.handle, int64_t(pendingFirst_) * kBlockSize, pending_, bytes, false) != bytes)
      return setError(fileWriteError()), -1;
    return 0;
  }

  int16_t pushUp(size_t level, const uint8_t* from) {
    if (level >= levels_.size()) {
      levels_.emplace_back();
      highest_ = level;
    }
    Level& node = levels_[level];
    uint8_t entry[kBlockSize];
    std::memcpy(entry, from, size_t(es_));
    put32(entry + ndx::kEntryRecord, 0);
    int32_t e = ++node.keyCount;
    if (e < kpn_) {
      std::memcpy(entryAt(e_, node.image, e), entry, size_t(es_));
      return 0;
    }
    // Full: the entry becomes the rightmost child and the node goes up,
    // keyed by the greatest key beneath it.
    std::memcpy(entryAt(e_, node.image, e) + ndx::kEntryChild, entry + ndx::kEntryChild, 4);
    if (writeLevel(node, level) < 0) return -1;
    put32(entry + ndx::kEntryChild, nextNumber_++);
    if (pushUp(level + 1, entry) < 0) return -1;
    levels_[level].keyCount = -1;
    return 0;
  }

  int32_t finish() {
    for (size_t level = 1;; ++level) {
      Level& node = levels_[level];
      uint8_t* last = node.keyCount >= 0 ? entryAt(e_, node.image, node.keyCount) : nullptr;
      // A node with one child only is not written; its entry, which points
      // at that child, goes up in its place.
      if (node.keyCount > 0) {
        if (writeLevel(node, level) < 0) return -1;
        put32(last + ndx::kEntryChild, nextNumber_++);
      }
      if (level == highest_) {
        if (writePending() < 0) return -1;
        e_.header.rootBlock = nextNumber_ - 1;
        e_.header.nextBlock = nextNumber_;
        return written_;
      }
      if (last && pushUp(level + 1, last) < 0) return -1;
    }
  }

  int16_t index_;
  IndexEntry& e_;
  ndx::KeySorter& sorter_;
  const int16_t kpn_, es_;
  std::deque<Level> levels_;  // references stay valid while levels are added
  size_t highest_ = 0;
  int32_t nextNumber_ = 1;
  int32_t written_ = 0;
  bool failed_ = false;
  bool havePrevious_ = false;
  uint8_t previous_[kKeyBufferBytes] = {};
  static constexpr int32_t kPendingBlocks = 128;
  static constexpr int32_t kCachedLowBranches = 1024;
  int32_t cachedLow_ = 0;
  std::unique_ptr<uint8_t[]> pendingBytes_{new uint8_t[kPendingBlocks * kBlockSize]};
  uint8_t* pending_ = pendingBytes_.get();
  int32_t pendingCount_ = 0, pendingFirst_ = 0;
};

// Key type and sizes from the key on a blank record.
int16_t setUpKey(IndexEntry& e, int16_t index, TableEntry& t) {
  std::memset(t.record, ' ', size_t(t.recordLength));
  const EvalRecord blank = currentRecordOf(t);
  if (!evaluateExpression(e.keyCode, blank)) {
    if (engine.lastError >= 0) setError(kErrNoExpression);
    return -1;
  }
  char type = char(resultType());
  int32_t length = type == 'D' || type == 'N' ? 8 : type == 'C' ? resultLength() : 0;
  e.keyType = type;
  if (length > ndx::kMaxKeyLength || length <= 0) return setError(kErrBadKeyLength), -1;
  e.header.keyLength = int16_t(length);
  e.header.numericKeys = type == 'D' || type == 'N' ? 1 : 0;
  e.header.entrySize = int16_t(length + length % 2 + ndx::kEntryKey);
  e.header.keysPerNode = int16_t(ndx::kEntryBytesPerNode / e.header.entrySize);
  if (e.header.keysPerNode < ndx::kMinKeysPerNode) return setError(kErrBadIndex), -1;
  if (!indexEvalKey(index, blank)) return -1;
  return 0;
}

// The blocks of a tree over `count` keys, header included, at most: full
// leaves, and above them branches of keysPerNode + 1 children.
int64_t blocksAtMost(int64_t count, int64_t keysPerNode) {
  int64_t level = std::max<int64_t>(1, (count + keysPerNode - 1) / keysPerNode);
  int64_t blocks = 1 + level;
  while (level > 1) {
    level = (level + keysPerNode) / (keysPerNode + 1);
    blocks += level;
  }
  return blocks;
}

// Makes what the build wrote so far durable. At full the cut and the header
// write that come just before are flushed already, and with them every node
// written before.
int16_t durableNow(int16_t handle) { return durability() == Durability::kFull ? 0 : fileSync(handle); }

// Every path of every index of every open table: the build writes blocks
// that no cached image may stand for afterwards.
void dropAllPaths() {
  if (!engine.tableList || !engine.indexList) return;
  for (int16_t t = engine.openTables; t >= 0 && engine.tableList->valid(t); t = tableAt(t).prev) {
    int guard = 0;
    for (int16_t ix = tableAt(t).firstIndex; ix >= 0 && engine.indexList->valid(ix); ix = indexAt(ix).prev) {
      indexDropPath(ix);
      if (++guard > engine.indexList->capacity) break;
    }
  }
}

}  // namespace

int16_t indexBuild(int16_t index) {
  if (!engine.indexList || !engine.indexList->valid(index)) return setError(kErrInternal), -1;
  IndexEntry& e = indexAt(index);
  if (e.handle < 0 || !isOpenTable(e.ownerTable)) return setError(kErrInternal), -1;
  TableEntry& t = tableAt(e.ownerTable);
  // An index open for reading is left as it is, usable as before.
  if (int16_t refusal = fileWriteRefusal(e.handle)) return setError(refusal), -1;
  e.broken = 1;
  // The file already refuses to open as it is; the build leaves it clean.
  ndx::stopTrailing(e, true);

  freeExpression(e.keyCode);
  e.keyCode = nullptr;
  char expression[257];
  ndx::expressionText(e, expression);
  if (compileExpression(expression, e.ownerTable, &e.keyCode) < 0) return -1;
  if (setUpKey(e, index, t) < 0) return -1;

  int32_t count = recordCountOf(t);
  if (count < 0) return -1;
  // An index that would pass the largest length a file may take is refused
  // before the sort, and before its file is touched.
  if (blocksAtMost(count, e.header.keysPerNode) * kBlockSize > kLargestFileLength)
    return setError(kErrFileTooLarge), -1;
  // Sort files of a build of this index that did not finish go first; this
  // session has the index open for writing, so none is another's in use.
  ndx::removeStaleSortFiles(e.diskPath);
  ndx::KeySorter sorter(index, e.header.keyLength, e.header.numericKeys != 0);
  if (sorter.load(count) < 0) return -1;

  // Every node of the file is about to be rewritten.
  ndx::forgetNodes(e.handle);
  // The refusing header is durable before the first node: a build cut off
  // at any later point leaves a file that opens only to be rebuilt. The
  // nodes then go out unflushed, and the file is made durable once the tree
  // is whole, before the real header names it, and once after.
  if (ndx::writeRefusingHeader(e) < 0) return -1;
  if (fileSetSize(e.handle, kBlockSize) != 0) return setError(kErrWriteFailed), -1;
  if (durableNow(e.handle) < 0) return -1;
  int32_t written = TreeWriter(index, sorter).build();
  bool removed = sorter.removeFiles() == 0;
  // The branches cached on the way are the file's only while it is whole.
  auto unfinished = [&](int16_t code) {
    ndx::forgetNodes(e.handle);
    if (code) setError(code);
    return int16_t(-1);
  };
  if (written < 0) return unfinished(0);
  if (fileSetSize(e.handle, int32_t(int64_t(e.header.nextBlock) * kBlockSize)) != 0)
    return unfinished(kErrWriteFailed);
  if (durableNow(e.handle) < 0) return unfinished(0);
  if (ndx::writeHeaderBlock(e) < 0 || durableNow(e.handle) < 0) return unfinished(0);
  if (written != count && !e.header.unique) return setError(kErrInternal), -1;
  // The tree is complete and in use; only the sort file was left behind.
  e.broken = 0;
  if (!removed) return setError(kErrCannotRemoveTemp), -1;
  return 0;
}

int16_t indexReindex(int16_t index) {
  dropAllPaths();
  TableEntry* owner = selectedTable();
  if (index >= 0) {
    if (!engine.indexList || !engine.indexList->valid(index) || !isOpenTable(indexAt(index).ownerTable))
      return setError(kErrBadIndex), -1;
    owner = &tableAt(indexAt(index).ownerTable);
  }
  if (!owner) return setError(kErrNoTable), -1;
  if (lockTableOf(*owner, -1, 1) < 0) return -1;
  TableEntry& t = *owner;
  bool failed = false;
  if (index >= 0) {
    failed = indexBuild(index) < 0;
    indexDropPath(index);
  } else {
    int guard = 0;
    for (int16_t ix = t.firstIndex; ix >= 0 && engine.indexList->valid(ix); ix = indexAt(ix).prev) {
      if (indexBuild(ix) < 0) failed = true;
      indexDropPath(ix);
      if (++guard > engine.indexList->capacity) break;
    }
  }
  std::memset(t.record, ' ', size_t(t.recordLength));
  return failed ? int16_t(-1) : int16_t(0);
}

// A new index is built in a new file beside its name and renamed into place
// only once it is whole and durable: a create that fails, or a process that
// dies during one, leaves the name as it was (no file, or the index it would
// have replaced), and the new file left by a death goes at the next create
// or open of the index.
int16_t indexCreate(const char* fileName, const char* expression, int16_t unique, int16_t keep) {
  char identity[kNameBytes], disk[kNameBytes];
  withDefaultExtension(identity, fileName, ".NDX");
  diskPathWithExtension(disk, fileName, ".NDX");
  // Refused before an open index of that name is closed for it.
  if (readingSession()) return setError(kErrReadOnly), -1;
  int16_t open = indexFindOpen(identity);
  if (open >= 0) {
    if (keep) return setError(kErrCannotCreate), -1;
    if (indexClose(open) < 0) return -1;
  }
  TableEntry* t = selectedTable();
  if (!t || !engine.indexList) return setError(kErrCannotCreate), -1;
  if (keep) {
    // The keep flag refuses a file of that name in any case, as an open
    // would find it. The probe's own failure (no such file) is no error of
    // the create, so it leaves lastError as it was.
    bool exists;
    {
      KeepError kept;
      int16_t existing = fileOpen(disk, kOpenExisting);
      exists = existing >= 0;
      if (exists) fileClose(existing, true);
    }
    if (exists) return setError(kErrCannotCreate), -1;
  }
  NewFile file;
  if (openNewFile(file, disk) < 0) return -1;

  int16_t slot = allocSlot(*engine.indexList, t->firstIndex);
  if (slot < 0) return -1;
  t->firstIndex = slot;
  IndexEntry& e = indexAt(slot);
  e.ownerTable = engine.currentTable;
  e.pathTop = -1;
  e.handle = -1;
  e.keyCode = nullptr;
  e.trailing = ndx::kClean;
  e.keyOrder = uint8_t(engine.newKeyOrder);
  std::memcpy(e.fileName, identity, kNameBytes);
  std::memcpy(e.diskPath, disk, kNameBytes);
  e.header = IndexHeader{};
  e.header.unique = unique ? 256 : 0;
  std::strncpy(e.header.expression, expression ? expression : "", sizeof e.header.expression);

  auto fail = [&]() -> int16_t {
    {
      KeepError kept;
      // The new file stays the NewFile's to remove.
      if (e.handle == file.handle) e.handle = -1;
      indexClose(slot);
    }
    if (engine.lastError >= 0) setError(kErrFailure);
    return -1;
  };
  e.handle = file.handle;
  if (indexReindex(slot) < 0) return fail();
  // The nodes and the header are durable already (indexBuild); the rename
  // and then its folder entry follow.
  int16_t handle = -1;
  if (putInPlace(file, &handle) < 0 || fileSyncFolder(file.target) < 0) {
    if (handle >= 0) {
      // In place, but its folder entry may not be durable: the index is
      // whole and stays open, the command reports the failed flush.
      setError(kErrWriteFailed);
      indexSelect(slot);
      return -1;
    }
    return fail();
  }
  indexSelect(slot);
  return slot;
}

}  // namespace qbx
