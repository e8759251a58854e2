// Writing the record buffer back (rewrite) or after the last record (append),
// with every open index of the table kept current; deleting and recalling;
// removing records for good (pack, range removal, truncation); commands 15-18.
//
// Order of writes, which is what keeps the files usable when the process dies
// between two of them:
//   append   record, end mark 0x1A, record count at offset 4, then the indexes
//   rewrite  record, then the indexes
//   cut      record count, end mark, file length, then the index rebuilds
// The table never states more records than it holds (open cuts a longer file
// back to the count), and an index that lags behind its table is found by the
// index check and mended by a rebuild.
#include "table/record_write.h"

#include <cstring>

#include "command/command.h"
#include "command/errors.h"
#include "index/index.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/records.h"
#include "table/table_file.h"

namespace qbx {

namespace {

constexpr int32_t kCountOffset = 4;

IndexEntry& indexAt(int16_t slot) { return (*engine.indexList)[slot]; }

// Index slots of the table, newest first.
template <class Visit>
int16_t forEachIndex(const TableEntry& t, Visit visit) {
  for (int16_t ix = t.firstIndex; ix >= 0; ix = indexAt(ix).prev)
    if (int16_t rc = visit(ix); rc != 0) return rc;
  return 0;
}

int16_t writeAt(const TableEntry& t, int32_t offset, const void* bytes, int16_t count) {
  fileSeek(t.handle, offset, 0);
  if (fileWrite(t.handle, bytes, count) != count) return setError(kErrWriteFailed), -1;
  return 0;
}

int16_t writeEndMark(TableEntry& t, int32_t count) {
  return writeAt(t, recordOffset(t, count + 1), &kEndMark, 1);
}

int16_t writeCount(TableEntry& t, int32_t count) {
  uint8_t bytes[4];
  put32(bytes, count);
  if (writeAt(t, kCountOffset, bytes, 4) < 0) return -1;
  put32(t.headerCopy + kCountOffset, count);
  return 0;
}

// Cutting the table to `count` records. The count goes first: the end mark
// lands on the flag of the first record past the new end, and while the old
// count stands that record is still in the table (after a pack it may be a
// deleted one, which the mark would turn into a record that is not deleted).
int16_t writeCountAndEnd(TableEntry& t, int32_t count) {
  if (writeCount(t, count) < 0 || writeEndMark(t, count) < 0) return -1;
  return 0;
}

// A failed append is taken back, so that the record it reported as not
// written does not turn up as the last record later (the file length is what
// counts the records) without an index entry. The failure's code stays.
void undoAppend(TableEntry& t, int32_t count) {
  KeepError kept;
  if (writeCountAndEnd(t, count) == 0) fileSetSize(t.handle, recordOffset(t, count + 1) + 1);
}

// The key of index `ix` on the table's record buffer, copied out of the work
// area (the next evaluation overwrites it). Blank-padded text keys also get a
// NUL, so they can serve as search texts.
bool evalKeyInto(int16_t ix, uint8_t* key) {
  const uint8_t* value = indexEvalKey(ix);
  if (!value) return false;
  int16_t length = indexAt(ix).header.keyLength;
  std::memcpy(key, value, size_t(length));
  key[length] = 0;
  return true;
}

// The same on the stored image in savedRecord: the evaluator reads the
// table's `record`, so it is pointed at the image for the time of the call.
bool evalSavedKeyInto(TableEntry& t, int16_t ix, uint8_t* key) {
  uint8_t* current = t.record;
  t.record = t.savedRecord;
  bool ok = evalKeyInto(ix, key);
  t.record = current;
  return ok;
}


// -2 (with -340) when a unique index already holds the record's key for a
// record other than n; -1 when a key cannot be looked up; else 0.
int16_t checkUniqueKeys(TableEntry& t, int32_t n) {
  if (!engine.uniqueCheck) return 0;
  // Keys are evaluated as of record n (RECNO() included), an append's too;
  // a refused write leaves the position as it was.
  struct KeepPosition {
    TableEntry& t;
    int32_t recordNumber;
    ~KeepPosition() { t.recordNumber = recordNumber; }
  } keep{t, t.recordNumber};
  t.recordNumber = n;
  return forEachIndex(t, [&](int16_t ix) -> int16_t {
    if (!indexAt(ix).header.unique) return 0;
    alignas(8) uint8_t key[kKeyBufferBytes];
    if (!evalKeyInto(ix, key)) return -1;
    int16_t held = indexKeyHeldByOther(ix, key, n);
    if (held < 0) return -1;
    if (held) return setError(kErrDuplicateKey), int16_t(kDuplicate);
    return 0;
  });
}

// Step 7 of the write: every open index, newest first, gets the new key;
// a rewrite touches only indexes whose key changed.
int16_t updateIndexes(TableEntry& t, int32_t n, bool append) {
  return forEachIndex(t, [&](int16_t ix) -> int16_t {
    int16_t length = indexAt(ix).header.keyLength;
    alignas(8) uint8_t key[kKeyBufferBytes];
    if (!evalKeyInto(ix, key)) return -1;
    int16_t rc = 0;
    if (append) {
      if (indexAddKey(ix, key, n) < 0) rc = -1;
    } else {
      alignas(8) uint8_t old[kKeyBufferBytes];
      if (!evalSavedKeyInto(t, ix, old)) return -1;
      if (std::memcmp(old, key, size_t(length)) != 0) {
        if (indexDeleteKey(ix, old, n) < 0 || indexAddKey(ix, key, n) < 0) rc = -1;
      }
    }
    indexDropPath(ix);
    return rc;
  });
}

// Commands 15 and 16: one operation for every record of the range.
void markRange(int16_t (*mark)(int32_t)) {
  engine.lastError = 0;
  if (tooFewArguments(3)) return;
  int64_t first = argLong(argText(1)), last = argLong(argText(2));
  int16_t status = kOk;
  // An empty range marks nothing; no record operation runs to give a status.
  for (int64_t i = first; i <= last; ++i) {
    status = mark(static_cast<int32_t>(i));
    if (status != kOk) break;
  }
  lastStatus = status;
  if (status == kNoRecord) {
    replyAndFlag(kErrNoSuchRecord);
    return;
  }
  reportStatus(status);
}

int16_t markRecord(int32_t n, uint8_t flag) {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  int16_t status = gotoRecord(n);
  if (status != kOk) return status;
  t->record[0] = flag;
  return writeRecord(n) < 0 ? -1 : 0;
}

}  // namespace

void stampUpdateDate() {
  TableEntry* t = selectedTable();
  if (!t) return;
  todayBytes(t->headerCopy + 1);
}

int16_t writeRecord(int32_t n) {
  TableEntry* tp = selectedTable();
  if (!tp) return setError(kErrNoTable), -1;
  TableEntry& t = *tp;
  int32_t count = recordCount();
  if (count < 0) return -1;

  bool append = n <= 0 || n > count;
  if (append) {
    if (lockTable(0, 1) < 0) return -1;
    n = count + 1;
  } else if (t.firstIndex >= 0) {
    if (readRecordInto(n, t.savedRecord) < 0) return -1;
    t.recordNumber = n;
    // Nothing changed: no write, and no index to touch.
    if (std::memcmp(t.savedRecord, t.record, size_t(t.recordLength)) == 0) return 0;
  }

  // An index whose build stopped part way cannot take keys until it is
  // rebuilt; refusing here keeps the record from being written without them.
  if (forEachIndex(t, [](int16_t ix) -> int16_t { return indexAt(ix).broken ? -1 : 0; }) < 0) {
    if (append) unlockTable(0);
    return setError(kErrInternal), -1;
  }
  if (int16_t rc = checkUniqueKeys(t, n); rc < 0) {
    if (append) unlockTable(0);
    return rc;
  }

  if (!append && lockTable(n, 1) < 0) return -1;
  t.recordNumber = n;
  if (append) {
    // Record, end mark, count: the count never names a record not yet whole.
    int16_t rc = writeAt(t, recordOffset(t, n), t.record, t.recordLength);
    if (rc == 0) rc = writeEndMark(t, n);
    if (rc == 0) rc = writeCount(t, n);
    if (rc < 0) undoAppend(t, n - 1);
    unlockTable(0);
    if (rc < 0) return -1;
  } else if (writeAt(t, recordOffset(t, n), t.record, t.recordLength) < 0) {
    return -1;
  }

  if (updateIndexes(t, n, append) < 0) return -1;
  stampUpdateDate();
  return 0;
}

int16_t deleteRecord(int32_t n) { return markRecord(n, '*'); }
int16_t recallRecord(int32_t n) { return markRecord(n, ' '); }

int16_t packTable() {
  TableEntry* tp = selectedTable();
  if (!tp) return setError(kErrNoTable), -1;
  TableEntry& t = *tp;
  if (lockTable(-1, 1) < 0) return -1;
  int32_t count = recordCount();
  if (count < 0) return -1;
  int32_t kept = 0;
  for (int32_t i = 1; i <= count; ++i) {
    if (int16_t s = gotoRecord(i); s != kOk) return s < 0 ? s : (setError(kErrInternal), int16_t(-1));
    if (t.record[0] != ' ') continue;  // '*', 0x00 or any other mark: dropped
    ++kept;
    // A record that keeps its place needs no write.
    if (kept != i && writeAt(t, recordOffset(t, kept), t.record, t.recordLength) < 0) return -1;
  }
  return truncateTable(kept);
}

int16_t removeRecords(int32_t first, int32_t last) {
  TableEntry* tp = selectedTable();
  if (!tp) return -1;
  TableEntry& t = *tp;
  if (lockTable(-1, 1) < 0) return -1;
  int32_t count = recordCount();
  if (count < 0) return -1;
  if (last > count) last = count;
  if (first <= 0) first = 1;
  int32_t newCount = count;
  if (last >= first) {
    int32_t gap = last - first + 1;
    for (int32_t i = last + 1; i <= count; ++i) {
      fileSeek(t.handle, recordOffset(t, i), 0);
      if (fileRead(t.handle, t.record, t.recordLength) != t.recordLength)
        return setError(kErrReadFailed), -1;
      if (writeAt(t, recordOffset(t, i - gap), t.record, t.recordLength) < 0) return -1;
    }
    newCount = count - gap;
  }
  return truncateTable(newCount);
}

int16_t truncateTable(int32_t count) {
  TableEntry* tp = selectedTable();
  if (!tp) return setError(kErrNoTable), -1;
  TableEntry& t = *tp;
  if (count < 0) count = 0;
  if (writeCountAndEnd(t, count) < 0) return -1;
  if (int16_t rc = fileSetSize(t.handle, recordOffset(t, count + 1) + 1); rc != 0)
    // Only the size errors the engine names reach the script; any other
    // number of the system would read as an unrelated engine code.
    return setError(rc == kErrDiskFull || rc == kErrAccessDenied || rc == kErrBadHandleSize ? rc
                                                                                            : int16_t(kErrWriteFailed)),
           -1;
  stampUpdateDate();
  if (t.firstIndex >= 0 && indexReindex(-1) < 0) return -1;
  blankRecord();
  t.recordNumber = 0;
  return unlockTable(-1);
}

void commandDeleteRecords() { markRange(deleteRecord); }
void commandRecallRecords() { markRange(recallRecord); }

void commandRemoveRecords() {
  engine.lastError = 0;
  if (tooFewArguments(3)) return;
  lastStatus = removeRecords(argLong(argText(1)), argLong(argText(2)));
  reportStatus(lastStatus);
}

void commandPack() {
  engine.lastError = 0;
  lastStatus = packTable();
  reportStatus(lastStatus);
}

}  // namespace qbx
