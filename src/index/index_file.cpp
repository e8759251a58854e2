// Index files (.NDX): open, close and select, the header checks, key
// evaluation and the byte order of keys.
//
// The file is a sequence of 512-byte blocks; block n lies at offset n x 512.
// Block 0 is the header, every other block a node. Integers are little-endian.
//
// Header (block 0; read as its first 280 bytes, always written as 512):
//   0    32 bits   rootBlock     block of the root node
//   4    32 bits   nextBlock     next block to append = blocks in the file
//   8    4 bytes   reserved      written back as read
//   12   16 bits   keyLength     1..100; 8 for numeric and date keys
//   14   16 bits   keysPerNode   504 / entrySize; accepted 4..50
//   16   16 bits   numericKeys   0 character keys, 1 numbers and dates
//   18   16 bits   entrySize     keyLength rounded up to even, + 8
//   20   2 bytes   reserved      written back as read
//   22   16 bits   unique        written as 256; any non-zero value is unique
//   24   256 bytes expression    key expression, NUL-padded (a NUL is not certain)
//   280  232 bytes               nothing; written as zeros
//
// Node (block 1 and up):
//   0    32 bits   keyCount      keys in the node (the low 16 bits count)
//   4    entries   entrySize bytes each:
//          +0  32 bits childBlock    0 in a leaf; a child block in a branch
//          +4  32 bits recordNumber  the record (from 1) in a leaf; 0 in a branch
//          +8  key                   keyLength bytes, a pad byte when odd
//   A node is a leaf when entry 0 has childBlock 0. A branch with k keys has
//   a rightmost child in entry k. Each branch key bounds its subtree: no key
//   to its left is greater, no key to its right smaller.
//
// Keys: character keys are keyLength bytes compared unsigned. Numeric and
// date keys (a date as its day number; the blank date 1.0e100) are doubles,
// native in memory; in the file either with their 8 bytes reversed, so the
// byte holding the sign and the high exponent bits comes first (the engine's
// own order), or as they lie in memory (dBASE's order). key_order.cpp tells
// them apart and converts.
#include <algorithm>
#include <cstring>
#include <limits>

#include "command/errors.h"
#include "expr/expr.h"
#include "field/field.h"
#include "index/key_order.h"
#include "index/node_cache.h"
#include "index/node_image.h"
#include "index/sort_runs.h"
#include "table/ascii.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/new_file.h"

namespace qbx {

namespace {

using ndx::indexAt;

constexpr int kExpressionBytes = 256;

// Engine-owned result of indexEvalKey; the next evaluation overwrites it.
alignas(8) uint8_t gKeyValue[kKeyBufferBytes];

bool onChain(const TableEntry& t, int16_t index) {
  int guard = 0;
  for (int16_t ix = t.firstIndex; ix >= 0 && engine.indexList->valid(ix); ix = indexAt(ix).prev) {
    if (ix == index) return true;
    if (++guard > engine.indexList->capacity) break;
  }
  return false;
}

// Header fields a node walk relies on. Beyond the ranges accepted at open,
// the entries of a full node must fit the block, a numeric key must be a
// double, and the root must be a whole block of the file.
bool headerAcceptable(const IndexHeader& h, int32_t fileLength) {
  if (h.keyLength < 1 || h.keyLength > ndx::kMaxKeyLength) return false;
  if (h.entrySize < h.keyLength + ndx::kEntryKey) return false;
  if (h.keysPerNode < ndx::kMinKeysPerNode || h.keysPerNode > ndx::kMaxKeysPerNode) return false;
  if (int32_t(h.keysPerNode) * h.entrySize > ndx::kEntryBytesPerNode) return false;
  if (h.numericKeys && h.keyLength != 8) return false;
  if (h.rootBlock < 1 || (int64_t(h.rootBlock) + 1) * kBlockSize > fileLength) return false;
  return true;
}

// A key expression evaluated on a blank record of the selected table, made in
// savedRecord (scratch between writes), so the record buffer stays as it is.
struct BlankKey {
  bool ok;
  char type;
  int32_t length;
};

BlankKey evaluateOnBlank(TableEntry& t, const uint8_t* code) {
  std::memset(t.savedRecord, ' ', size_t(t.recordLength));
  const uint8_t* value = evaluateExpression(code, EvalRecord{&t, t.savedRecord, t.recordNumber});
  return BlankKey{value != nullptr, char(resultType()), resultLength()};
}

}  // namespace

namespace ndx {

IndexEntry* usableIndex(int16_t index) {
  if (!engine.indexList || !engine.indexList->valid(index)) return setError(kErrInternal), nullptr;
  IndexEntry& e = indexAt(index);
  if (e.broken || e.handle < 0) return setError(kErrInternal), nullptr;
  return &e;
}

int16_t writeHeaderBlock(IndexEntry& e) {
  if (e.trailing == kTrailing) return 0;
  uint8_t block[kBlockSize] = {};
  std::memcpy(block, &e.header, kIndexHeaderBytes);
  ndx::markKeyOrder(block, e);
  fileSeek(e.handle, 0, 0);
  if (fileWrite(e.handle, block, kBlockSize) != kBlockSize) return setError(fileWriteError()), -1;
  return 0;
}

int16_t writeRefusingHeader(IndexEntry& e) {
  IndexHeader refusing = e.header;
  refusing.keysPerNode = 0;
  uint8_t block[kBlockSize] = {};
  std::memcpy(block, &refusing, kIndexHeaderBytes);
  ndx::markKeyOrder(block, e);
  fileSeek(e.handle, 0, 0);
  if (fileWrite(e.handle, block, kBlockSize) != kBlockSize) return setError(fileWriteError()), -1;
  return 0;
}

int16_t startTrailing(IndexEntry& e) {
  if (e.trailing == kTrailing || durability() == Durability::kFull) return 0;
  // Block 0 may hold either header once the write is tried.
  e.trailing = kUnsettled;
  if (writeRefusingHeader(e) < 0 || fileSync(e.handle) < 0) return -1;
  fileSetTrailing(e.handle, true);
  e.trailing = kTrailing;
  return 0;
}

int16_t stopTrailing(IndexEntry& e, bool toRebuild) {
  if (e.trailing == kClean) return 0;
  // A tree the file lost a node of keeps the mark until it is rebuilt.
  if (e.broken) toRebuild = true;
  if (!toRebuild) {
    // The nodes are durable before the header names them. Until that
    // header is durable too, a later change has to mark the file again.
    if (!flushNodes(e.handle)) return setError(kErrWriteFailed), -1;
    if (fileSync(e.handle) < 0) return -1;
    fileSetTrailing(e.handle, false);
    e.trailing = kUnsettled;
    if (writeHeaderBlock(e) < 0 || fileSync(e.handle) < 0) return -1;
  }
  fileSetTrailing(e.handle, false);
  e.trailing = kClean;
  return 0;
}

void expressionText(const IndexEntry& e, char* out) {
  std::memcpy(out, e.header.expression, kExpressionBytes);
  out[kExpressionBytes] = '\0';
}

}  // namespace ndx

void nodeToFileOrder(uint8_t* image, int16_t index) {
  if (engine.indexList && engine.indexList->valid(index)) ndx::convertKeys(image, indexAt(index));
}

void nodeToMemoryOrder(uint8_t* image, int16_t index) {
  if (engine.indexList && engine.indexList->valid(index)) ndx::convertKeys(image, indexAt(index));
}

int16_t indexFindOpen(const char* fileName) {
  if (!engine.tableList || !engine.indexList) return -1;
  char wanted[kNameBytes];
  withDefaultExtension(wanted, fileName, ".NDX");
  for (int16_t t = engine.openTables; t >= 0 && engine.tableList->valid(t); t = tableAt(t).prev) {
    int guard = 0;
    for (int16_t ix = tableAt(t).firstIndex; ix >= 0 && engine.indexList->valid(ix); ix = indexAt(ix).prev) {
      if (std::strcmp(indexAt(ix).fileName, wanted) == 0) return ix;
      if (++guard > engine.indexList->capacity) break;
    }
  }
  return -1;
}

int16_t indexOpen(const char* fileName) {
  char identity[kNameBytes], disk[kNameBytes], found[kNameBytes] = {};
  withDefaultExtension(identity, fileName, ".NDX");
  diskPathWithExtension(disk, fileName, ".NDX");
  int16_t already = indexFindOpen(identity);
  if (already >= 0) return already;
  TableEntry* t = selectedTable();
  if (!t || !engine.indexList) return setError(kErrCannotCreate), -1;

  // Everything is checked before a slot is taken, so a failed open leaves no
  // entry behind.
  int16_t handle = fileOpen(disk, kOpenExisting, found);
  if (handle < 0) return -1;
  auto fail = [&](int16_t code, uint8_t* compiled) -> int16_t {
    if (compiled) freeExpression(compiled);
    fileClose(handle);
    return setError(code), int16_t(-1);
  };

  IndexHeader header;
  fileSeek(handle, 0, 0);
  if (fileRead(handle, &header, kIndexHeaderBytes) != kIndexHeaderBytes) return fail(kErrReadFailed, nullptr);
  int32_t length = fileSize(handle);
  if (length < 0) return fail(kErrReadFailed, nullptr);
  // A build stopped part way leaves keysPerNode 0 (writeRefusingHeader). Such
  // an index opens only so that command 32 can rebuild it: until then every
  // use of its tree fails with -950 and a check reports a mismatch.
  const bool interrupted = header.keysPerNode == 0 && header.entrySize > 0;
  if (interrupted) {
    // Its tree is never walked before the rebuild writes a new header.
    header.keysPerNode = int16_t(std::min<int32_t>(ndx::kEntryBytesPerNode / header.entrySize, ndx::kMaxKeysPerNode));
    header.rootBlock = 1;
  }
  if (!headerAcceptable(header, interrupted ? INT32_MAX : length)) return fail(kErrBadIndex, nullptr);

  char expression[kExpressionBytes + 1];
  std::memcpy(expression, header.expression, kExpressionBytes);
  expression[kExpressionBytes] = '\0';
  uint8_t* code = nullptr;
  if (compileExpression(expression, &code) < 0) return fail(engine.lastError, nullptr);

  BlankKey key = evaluateOnBlank(*t, code);
  if (!key.ok) return fail(engine.lastError < 0 ? engine.lastError : int16_t(kErrNoExpression), code);
  if (key.type == 'L') return fail(kErrLogicalKey, code);
  if (key.type == 'C' && (header.numericKeys || key.length != header.keyLength)) return fail(kErrKeyMismatch, code);
  if (key.type != 'C' && key.type != 'N' && key.type != 'D') return fail(kErrKeyMismatch, code);
  uint8_t order = ndx::kHighFirst;
  if (header.numericKeys) {
    uint8_t tail[sizeof ndx::kLowFirstMark] = {};
    bool marked = fileReadAt(handle, ndx::kOrderMarkAt, tail, sizeof tail) == int32_t(sizeof tail) &&
                  ndx::carriesLowFirstMark(tail);
    // The tree of an interrupted build is not read: only the mark tells.
    order = interrupted ? (marked ? ndx::kLowFirst : ndx::kHighFirst)
                        : ndx::detectKeyOrder(handle, header, key.type, length, marked, uint8_t(engine.newKeyOrder));
  }

  int16_t slot = allocSlot(*engine.indexList, t->firstIndex);
  if (slot < 0) return fail(kErrNoMemory, code);
  IndexEntry& e = indexAt(slot);
  t = selectedTable();
  std::memcpy(e.fileName, identity, kNameBytes);
  e.fileName[kNameBytes - 1] = '\0';
  std::memcpy(e.diskPath, found[0] ? found : disk, kNameBytes);
  e.diskPath[kNameBytes - 1] = '\0';
  e.handle = handle;
  // Nothing cached under this handle number may stand for the new file.
  ndx::forgetNodes(handle);
  e.ownerTable = engine.currentTable;
  e.keyCode = code;
  e.pathTop = -1;
  e.keyType = key.type;
  e.keyOrder = order;
  e.header = header;
  e.broken = interrupted ? 1 : 0;
  e.trailing = ndx::kClean;
  // A process stopped between a split's node writes and its header write
  // leaves a nextBlock that names a live node; the file length says better.
  int32_t blocks = int32_t((int64_t(length) + kBlockSize - 1) / kBlockSize);
  e.header.nextBlock = std::max(e.header.nextBlock, blocks);
  t->firstIndex = slot;
  t->orderIndex = slot;
  // What builds of this index that did not finish left beside it: its new
  // file of a create (31) cut off before its rename, and sort files.
  if (fileWriteRefusal(handle) == 0) {
    removeNewFile(e.diskPath);
    ndx::removeStaleSortFiles(e.diskPath);
  }
  return slot;
}

int16_t indexClose(int16_t index, bool evenOnFailure) {
  if (!engine.indexList || !engine.indexList->valid(index)) return setError(kErrCannotCloseIndex), -1;
  IndexEntry& e = indexAt(index);
  if (e.ownerTable < 0 || !isOpenTable(e.ownerTable) || !onChain(tableAt(e.ownerTable), index))
    return setError(kErrCannotCloseIndex), -1;
  indexDropPath(index);
  bool failed = false;
  if (e.handle >= 0) {
    // A trailing index that cannot be made clean keeps its rebuild mark on
    // disk, so letting it go loses nothing that 32 cannot mend.
    if (ndx::stopTrailing(e) < 0) {
      if (!evenOnFailure) return setError(kErrCannotCloseIndex), -1;
      failed = true;
    }
    // The handle may later name another file.
    ndx::forgetNodes(e.handle);
    if (fileClose(e.handle, evenOnFailure) < 0) {
      if (!evenOnFailure) return setError(kErrCannotCloseIndex), -1;
      failed = true;
    }
    e.handle = -1;
  }
  freeExpression(e.keyCode);
  e.keyCode = nullptr;
  TableEntry& t = tableAt(e.ownerTable);
  e.ownerTable = -1;
  int16_t rest = releaseSlot(*engine.indexList, index);
  if (t.firstIndex == index) t.firstIndex = rest;
  if (t.orderIndex == index) t.orderIndex = -1;
  if (failed) return setError(kErrCannotCloseIndex), -1;
  return 0;
}

int16_t indexInUse() {
  TableEntry* t = selectedTable();
  if (!t) return -1;
  return t->orderIndex >= 0 ? t->orderIndex : t->firstIndex;
}

int16_t indexSelect(int16_t index) {
  TableEntry* t = selectedTable();
  if (!t) return -1;
  if (index < 0) return indexInUse();
  if (t->orderIndex >= 0) indexDropPath(t->orderIndex);
  t->orderIndex = -1;
  if (onChain(*t, index)) {
    t->orderIndex = index;
    return index;
  }
  return indexInUse();
}

int16_t indexOfTable(int16_t index) {
  TableEntry* t = selectedTable();
  if (index < 0 || !t || !engine.indexList || !onChain(*t, index)) return setError(kErrBadIndex), -1;
  return 0;
}

int16_t keyOrderNamed(const char* name) {
  return name && sameIgnoringCase(name, "dBASE") ? ndx::kLowFirst : ndx::kHighFirst;
}

const char* keyOrderName(int16_t index) {
  const IndexEntry& e = indexAt(index);
  if (!e.header.numericKeys) return "";
  return e.keyOrder == ndx::kLowFirst ? "dBASE" : "Quillbox";
}

int16_t indexOlder(int16_t index) { return indexAt(index).prev; }
int16_t indexKeyLength(int16_t index) { return indexAt(index).header.keyLength; }
bool indexIsUnique(int16_t index) { return indexAt(index).header.unique != 0; }
bool indexAwaitsRebuild(int16_t index) { return indexAt(index).broken != 0; }
int16_t indexWriteRefusal(int16_t index) { return fileWriteRefusal(indexAt(index).handle); }

uint8_t* indexEvalKey(int16_t index, const EvalRecord& on) {
  if (!engine.indexList || !engine.indexList->valid(index)) return setError(kErrInternal), nullptr;
  IndexEntry& e = indexAt(index);
  const uint8_t* value = evaluateExpression(e.keyCode, on);
  if (!value) {
    if (engine.lastError >= 0) setError(kErrNoExpression);
    return nullptr;
  }
  char type = char(resultType());
  // A key whose type changes from record to record (IIF) cannot be ordered
  // with the others.
  if (type != e.keyType) return setError(kErrKeyMismatch), nullptr;
  int32_t keyLength = std::clamp<int32_t>(e.header.keyLength, 0, ndx::kMaxKeyLength);
  std::memset(gKeyValue, 0, sizeof gKeyValue);
  if (type == 'C') {
    // A shorter value is padded with blanks, here and in the build alike.
    int32_t length = std::clamp<int32_t>(resultLength(), 0, keyLength);
    std::memcpy(gKeyValue, value, size_t(length));
    std::memset(gKeyValue + length, ' ', size_t(keyLength - length));
  } else if (type == 'D') {
    char date[9] = "        ";
    int32_t length = std::clamp<int32_t>(resultLength(), 0, 8);
    std::memcpy(date, value, size_t(length));
    double day;
    if (dateToDayNumber(date, &day) == -1) return setError(kErrInvalidDate), nullptr;
    std::memcpy(gKeyValue, &day, 8);
  } else {
    double number;
    std::memcpy(&number, value, 8);
    // Every value that is no number is stored alike, so such keys are equal
    // bytes as well as equal in the key order.
    if (number != number) number = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(gKeyValue, &number, 8);
  }
  return gKeyValue;
}

}  // namespace qbx
