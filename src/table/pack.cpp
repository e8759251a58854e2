// Removing records for good: pack (18) and range removal (17).
//
// A table is never compacted in place, where a process that dies part way
// leaves records moved twice under the old count. The records that stay are
// written into a new file beside the table, made durable, and renamed over
// the table in one step (new_file.h); the folder entry is then made durable
// and the indexes rebuilt. Until the rename the table is the old file, from
// it on the new one. Memo files are not touched: the memo blocks of removed
// records stay, and the records that stay keep their block numbers.
#include <cstring>
#include <memory>
#include <new>

#include "command/errors.h"
#include "index/index.h"
#include "table/byte_order.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/new_file.h"
#include "table/record_write.h"
#include "table/records.h"

namespace qbx {

namespace {

constexpr int32_t kCountOffset = 4;
constexpr int32_t kCopyBytes = 65536;  // records read and written per step

// The first of records 1 to `count` that `keep` drops; 0 when it keeps them
// all, -1 with -140 when they cannot be read.
template <class Keep>
int32_t firstDropped(const TableEntry& t, int32_t count, Keep& keep, uint8_t* buffer, int32_t perStep) {
  for (int32_t first = 1; first <= count; first += perStep) {
    int32_t n = count - first + 1 < perStep ? count - first + 1 : perStep;
    if (fileReadAt(t.handle, recordOffset(t, first), buffer, n * t.recordLength) != n * t.recordLength)
      return setError(kErrReadFailed), -1;
    for (int32_t k = 0; k < n; ++k)
      if (!keep(first + k, buffer + size_t(k) * size_t(t.recordLength))) return first + k;
  }
  return 0;
}

// Another open table on the same file (the file under a second name) would
// go on reading and writing the old file, now gone from the folder: it is
// opened again by its own name, which now names the new file.
void followReplacedFile(const TableEntry& t) {
  KeepError kept;  // one that cannot follow keeps the old file; the pack stands
  for (int16_t s = engine.openTables; s >= 0 && engine.tableList->valid(s); s = tableAt(s).prev) {
    TableEntry& other = tableAt(s);
    if (&other == &t || !fileSameFile(other.handle, t.handle)) continue;
    int16_t handle = fileOpen(other.diskPath, kOpenExisting);
    if (handle < 0) continue;
    fileClose(other.handle);
    other.handle = handle;
    fileSetGrowing(handle, true);
  }
}

// Writes the header, the records `keep` selects and the end mark into a new
// file and puts it in the table's place. A table that loses no record stays
// the file it is. -1 with the code before the rename
// (the table is as it was), or after it when only the folder entry could not
// be made durable (the table is the new one). `refused` is set when the new
// file could not be begun (-100, -125, -130, -190): nothing was written.
template <class Keep>
int16_t rewriteKeeping(TableEntry& t, Keep keep, bool* refused) {
  *refused = false;
  int32_t count = recordCount();
  if (count < 0) return -1;
  const int32_t headerBytes = headerLength(t), length = t.recordLength;

  int32_t perStep = kCopyBytes / length > 0 ? kCopyBytes / length : 1;
  std::unique_ptr<uint8_t[]> header(new (std::nothrow) uint8_t[size_t(headerBytes)]);
  std::unique_ptr<uint8_t[]> records(new (std::nothrow) uint8_t[size_t(perStep) * size_t(length)]);
  if (!header || !records) return setError(kErrNoMemory), -1;
  int32_t dropped = firstDropped(t, count, keep, records.get(), perStep);
  if (dropped <= 0) return dropped;
  if (fileReadAt(t.handle, 0, header.get(), headerBytes) != headerBytes) return setError(kErrReadFailed), -1;
  NewFile out;
  if (openNewFile(out, t.diskPath) < 0) return *refused = true, -1;

  int64_t at = headerBytes;
  int32_t kept = 0;
  for (int32_t first = 1; first <= count; first += perStep) {
    int32_t n = count - first + 1 < perStep ? count - first + 1 : perStep;
    int32_t bytes = n * length;
    if (fileReadAt(t.handle, recordOffset(t, first), records.get(), bytes) != bytes)
      return setError(kErrReadFailed), -1;
    int32_t keptHere = 0;
    for (int32_t k = 0; k < n; ++k) {
      const uint8_t* record = records.get() + size_t(k) * size_t(length);
      if (!keep(first + k, record)) continue;
      if (keptHere != k) std::memmove(records.get() + size_t(keptHere) * size_t(length), record, size_t(length));
      ++keptHere;
    }
    int32_t keptBytes = keptHere * length;
    if (keptBytes > 0 && fileWriteAt(out.handle, at, records.get(), keptBytes, false) != keptBytes)
      return setError(kErrWriteFailed), -1;
    at += keptBytes;
    kept += keptHere;
  }
  put32(header.get() + kCountOffset, kept);
  if (fileWriteAt(out.handle, at, &kEndMark, 1, false) != 1 ||
      fileWriteAt(out.handle, 0, header.get(), headerBytes, false) != headerBytes)
    return setError(kErrWriteFailed), -1;
  int16_t written = -1;
  if (putInPlace(out, &written) < 0) return -1;

  // The table is the new file now; its handle is the one that wrote it.
  followReplacedFile(t);
  fileClose(t.handle);
  t.handle = written;
  fileSetGrowing(written, true);
  put32(t.headerCopy + kCountOffset, kept);
  stampUpdateDate();
  if (fileSyncFolder(out.target) < 0) return setError(kErrWriteFailed), -1;
  return 0;
}

// The end of every removal, whether the table changed or not: indexes
// rebuilt from the records (unless the removal was refused before it wrote
// anything, which leaves every file as it was), no current record, every
// lock released. The first failure's code is the one reported.
int16_t finishRemoval(TableEntry& t, int16_t rewritten, bool refused) {
  int16_t code = rewritten < 0 ? engine.lastError : int16_t(0);
  bool failed = rewritten < 0;
  if (t.firstIndex >= 0 && !refused && indexReindex(-1) < 0 && !failed) {
    failed = true;
    code = engine.lastError;
  }
  blankRecord();
  t.recordNumber = 0;
  if (unlockTable(-1) < 0 && !failed) {
    failed = true;
    code = engine.lastError;
  }
  if (!failed) return 0;
  return setError(code < 0 ? code : int16_t(kErrFailure)), -1;
}

}  // namespace

int16_t packTable() {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  if (refuseUnwritable(*t) < 0) return -1;
  if (lockTable(-1, 1) < 0) return -1;
  // '*', 0x00 or any other mark than a blank: dropped.
  bool refused;
  int16_t rc = rewriteKeeping(*t, [](int32_t, const uint8_t* record) { return record[0] == ' '; }, &refused);
  return finishRemoval(*t, rc, refused);
}

int16_t removeRecords(int32_t first, int32_t last) {
  TableEntry* t = selectedTable();
  if (!t) return -1;
  if (refuseUnwritable(*t) < 0) return -1;
  if (lockTable(-1, 1) < 0) return -1;
  int32_t count = recordCount();
  if (count < 0) return -1;
  if (last > count) last = count;
  if (first <= 0) first = 1;
  int16_t rc = 0;
  bool refused = false;
  if (last >= first)
    rc = rewriteKeeping(*t, [first, last](int32_t n, const uint8_t*) { return n < first || n > last; }, &refused);
  return finishRemoval(*t, rc, refused);
}

}  // namespace qbx
