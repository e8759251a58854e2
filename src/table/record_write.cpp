// Writing the record buffer back (rewrite) or after the last record (append),
// with every open index of the table kept current; deleting and recalling;
// removing records for good lives in pack.cpp.
//
// Order of writes, which is what keeps the files usable when the process dies
// between two of them:
//   append   record with its end mark 0x1A, record count at offset 4, then
//            the indexes
//   rewrite  record, then the indexes
// Open counts a whole record past the count in when its flag is a deletion
// flag, so an append cut off after its record reads back as done; an index
// that lags behind its table is found by the index check and mended by a
// rebuild. Removing records (pack.cpp) replaces the table file in one rename.
#include "table/record_write.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "command/errors.h"
#include "index/index.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/records.h"
#include "table/table_file.h"

namespace qbx {

namespace {

constexpr int32_t kCountOffset = 4;

// Index slots of the table, newest first.
template <class Visit>
int16_t forEachIndex(const TableEntry& t, Visit visit) {
  for (int16_t ix = t.firstIndex; ix >= 0; ix = indexOlder(ix))
    if (int16_t rc = visit(ix); rc != 0) return rc;
  return 0;
}

int16_t writeAt(const TableEntry& t, int32_t offset, const void* bytes, int16_t count) {
  fileSeek(t.handle, offset, 0);
  if (fileWrite(t.handle, bytes, count) != count) return setError(fileWriteError()), -1;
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

// At full every append writes the count after its record. At normal and off
// the count on disk lags behind the records while the table is open (the
// file's length counts them for the engine): settleRecordCount writes it at
// the close and wherever the header must tell the truth, and an open after a
// crash or kill counts in the whole records past it (table_file.cpp), so an
// append costs one write of the table.
bool countWrittenPerAppend() { return durability() == Durability::kFull; }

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

// The key of index `ix` on record bytes `record` as record n, copied out of
// the work area (the next evaluation overwrites it). Blank-padded text keys
// also get a NUL, so they can serve as search texts.
bool evalKeyInto(const TableEntry& t, int16_t ix, const uint8_t* record, int32_t n, uint8_t* key) {
  const uint8_t* value = indexEvalKey(ix, EvalRecord{&t, record, n});
  if (!value) return false;
  int16_t length = indexKeyLength(ix);
  std::memcpy(key, value, size_t(length));
  key[length] = 0;
  return true;
}

// What a record write does to one index, found before anything is written.
struct IndexChange {
  int16_t ix;
  bool touched = false;    // append, or a rewrite whose key changed
  bool deleteOld = false;  // the rewritten record's old entry is there
  bool add = false;        // the new key goes in (a unique index may refuse it)
  bool keyed = false;      // key already evaluated (by the unique check)
  alignas(8) uint8_t key[kKeyBufferBytes];
  alignas(8) uint8_t old[kKeyBufferBytes];
};

// The changes of one write. A table seldom has more than a few indexes:
// their changes stay on the stack, so a write allocates nothing for them.
class IndexPlan {
 public:
  IndexChange& add() {  // may throw std::bad_alloc past the first few
    if (count_ < kOnStack) return near_[count_++];
    IndexChange& c = far_.emplace_back();
    ++count_;
    return c;
  }
  size_t size() const { return count_; }
  IndexChange& operator[](size_t i) { return i < kOnStack ? near_[i] : far_[i - kOnStack]; }

 private:
  static constexpr size_t kOnStack = 4;
  IndexChange near_[kOnStack];
  std::vector<IndexChange> far_;
  size_t count_ = 0;
};

// An entry for every open index, newest first. While uniqueCheck is set, a
// unique index's key is evaluated here, before anything else is looked up,
// and kept for the plan: -2 (with -340) when the index already holds it for
// a record other than n; -1 when it cannot be looked up; else 0.
int16_t checkUniqueKeys(TableEntry& t, int32_t n, IndexPlan& plan) {
  return forEachIndex(t, [&](int16_t ix) -> int16_t {
    IndexChange& c = plan.add();
    c.ix = ix;
    if (!engine.uniqueCheck || !indexIsUnique(ix)) return 0;
    // Keys are evaluated as of record n (RECNO() included), an append's too.
    if (!evalKeyInto(t, ix, t.record, n, c.key)) return -1;
    c.keyed = true;
    int16_t held = indexKeyHeldByOther(ix, c.key, n);
    if (held < 0) return -1;
    if (held) return setError(kErrDuplicateKey), int16_t(kDuplicate);
    return 0;
  });
}

// Every open index, newest first: its new key (and a rewrite's old one),
// the old entry and the place of the new key. A tree that cannot be walked
// refuses the write here, while nothing has been written. An append's path
// stays at the place found, which its insertion then uses.
int16_t planIndexChanges(TableEntry& t, int32_t n, bool append, IndexPlan& plan) {
  for (size_t i = 0; i < plan.size(); ++i) {
    IndexChange& c = plan[i];
    int16_t ix = c.ix;
    if (!c.keyed && !evalKeyInto(t, ix, t.record, n, c.key)) return -1;
    if (!append) {
      if (!evalKeyInto(t, ix, t.savedRecord, n, c.old)) return -1;
      if (std::memcmp(c.old, c.key, size_t(indexKeyLength(ix))) == 0) continue;
      int16_t found = indexFindEntry(ix, c.old, n);
      if (found < 0) return -1;
      c.deleteOld = found == kOk;
    }
    c.touched = true;
    int16_t placed = indexPlaceKey(ix, c.key, n, true);
    if (placed < 0) return -1;
    c.add = placed == 0;
  }
  return 0;
}

// The index changes planned before the record was written, made once it is.
// A rewrite deletes first, so its new place is found again on the tree
// without the old entry. A failure puts every index back as it was (the
// caller restores the table).
int16_t applyIndexChanges(IndexPlan& plan, int32_t n, bool append) {
  if (plan.size() == 0) return 0;  // no index: nothing to journal
  indexJournalBegin();
  for (size_t i = 0; i < plan.size(); ++i) {
    IndexChange& c = plan[i];
    if (!c.touched) continue;
    int16_t rc = 0;
    if (c.deleteOld) rc = indexDeleteKey(c.ix, c.old, n);
    if (rc >= 0 && c.add && !append) {
      rc = indexPlaceKey(c.ix, c.key, n, true);
      if (rc > 0) c.add = false, rc = 0;
    }
    if (rc >= 0 && c.add) rc = indexInsertAtPlace(c.ix, c.key, n);
    indexDropPath(c.ix);
    if (rc < 0) {
      indexJournalUndo();
      return -1;
    }
  }
  indexJournalEnd();
  return 0;
}

int16_t markRecord(int32_t n, uint8_t flag) {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  int16_t status = gotoRecord(n);
  if (status != kOk) return status;
  keepStoredRecord();
  t->record[0] = flag;
  return writeRecord(n, true) < 0 ? -1 : 0;
}

}  // namespace

int16_t refuseUnwritable(const TableEntry& t) {
  if (t.readOnly) return setError(t.readOnly), -1;
  return forEachIndex(t, [](int16_t ix) -> int16_t {
    int16_t refusal = indexWriteRefusal(ix);
    return refusal ? setError(refusal), int16_t(-1) : int16_t(0);
  });
}

void stampUpdateDate() {
  TableEntry* t = selectedTable();
  if (!t) return;
  // Writes come by the thousand a second: the local date is worked out once
  // a second at most, from the same clock reading it is kept under.
  static std::time_t stampedAt = -1;
  static uint8_t stamped[3];
  std::time_t now = std::time(nullptr);
  if (now != stampedAt) {
    std::tm local{};
    localtime_r(&now, &local);
    stamped[0] = uint8_t(local.tm_year);
    stamped[1] = uint8_t(local.tm_mon + 1);
    stamped[2] = uint8_t(local.tm_mday);
    stampedAt = now;
  }
  std::memcpy(t->headerCopy + 1, stamped, sizeof stamped);
}

int16_t takeBackAppend(int32_t n) {
  TableEntry* tp = selectedTable();
  if (!tp) return -1;
  TableEntry& t = *tp;
  KeepError kept;
  if (n < 1 || recordCount() != n || readRecordInto(n, t.savedRecord) < 0) return -1;
  // Its keys as the append put them in, each taken out; a failure puts every
  // index back as it was.
  bool journaled = t.firstIndex >= 0;
  if (journaled) indexJournalBegin();
  int16_t rc = forEachIndex(t, [&](int16_t ix) -> int16_t {
    alignas(8) uint8_t key[kKeyBufferBytes];
    if (!evalKeyInto(t, ix, t.savedRecord, n, key)) return -1;
    int16_t deleted = indexDeleteKey(ix, key, n);
    indexDropPath(ix);
    return deleted < 0 ? int16_t(-1) : int16_t(0);
  });
  if (rc < 0) {
    if (journaled) indexJournalUndo();
    return -1;
  }
  if (journaled) indexJournalEnd();
  if (writeCountAndEnd(t, n - 1) < 0) return -1;
  fileSetSize(t.handle, recordOffset(t, n) + 1);
  t.recordNumber = 0;
  return 0;
}

void keepStoredRecord() {
  TableEntry* t = selectedTable();
  // Only a rewrite with indexes to keep current looks at the stored image.
  if (t && t->firstIndex >= 0) std::memcpy(t->savedRecord, t->record, size_t(t->recordLength));
}

int16_t writeRecord(int32_t n, bool storedKept) {
  TableEntry* tp = selectedTable();
  if (!tp) return setError(kErrNoTable), -1;
  TableEntry& t = *tp;
  if (refuseUnwritable(t) < 0) return -1;
  int32_t count = recordCount();
  if (count < 0) return -1;

  bool append = n <= 0 || n > count;
  // An append whose record and end mark would pass the largest file length
  // is refused before any index is looked at.
  if (append && int64_t(recordOffset(t, count + 1)) + t.recordLength + 1 > kLargestFileLength)
    return setError(kErrFileTooLarge), -1;
  if (append) {
    if (lockTable(0, 1) < 0) return -1;
    n = count + 1;
  } else if (t.firstIndex >= 0) {
    if (!storedKept && readRecordInto(n, t.savedRecord) < 0) return -1;
    t.recordNumber = n;
    // Nothing changed: no write, and no index to touch.
    if (std::memcmp(t.savedRecord, t.record, size_t(t.recordLength)) == 0) return 0;
  }

  // An index whose build stopped part way cannot take keys until it is
  // rebuilt; refusing here keeps the record from being written without them.
  if (forEachIndex(t, [](int16_t ix) -> int16_t { return indexAwaitsRebuild(ix) ? -1 : 0; }) < 0) {
    if (append) unlockTable(0);
    return setError(kErrInternal), -1;
  }
  IndexPlan plan;
  int16_t planned;
  try {
    if (int16_t rc = checkUniqueKeys(t, n, plan); rc < 0) {
      if (append) unlockTable(0);
      return rc;
    }
    planned = planIndexChanges(t, n, append, plan);
  } catch (const std::bad_alloc&) {
    planned = setError(kErrNoMemory);
  }
  if (planned < 0) {
    indexDropPath(-1);
    if (append) unlockTable(0);
    return -1;
  }

  if (!append && lockTable(n, 1) < 0) return -1;
  t.recordNumber = n;
  if (append) {
    // Record and end mark in one write, then the count: the count never
    // names a record not yet whole. The byte after the record buffer (its
    // NUL) carries the mark for the time of the write.
    int16_t rc;
    if (t.recordLength < INT16_MAX) {
      t.record[t.recordLength] = kEndMark;
      rc = writeAt(t, recordOffset(t, n), t.record, int16_t(t.recordLength + 1));
      t.record[t.recordLength] = 0;
    } else {
      rc = writeAt(t, recordOffset(t, n), t.record, t.recordLength);
      if (rc == 0) rc = writeEndMark(t, n);
    }
    if (rc == 0 && countWrittenPerAppend()) rc = writeCount(t, n);
    if (rc < 0) undoAppend(t, n - 1);
    unlockTable(0);
    if (rc < 0) return -1;
  } else if (writeAt(t, recordOffset(t, n), t.record, t.recordLength) < 0) {
    return -1;
  }

  if (applyIndexChanges(plan, n, append) < 0) {
    // The record goes back too: a write that failed leaves what was stored.
    KeepError kept;
    if (append) undoAppend(t, n - 1);
    else writeAt(t, recordOffset(t, n), t.savedRecord, t.recordLength);
    return -1;
  }
  stampUpdateDate();
  return 0;
}

int16_t settleRecordCount(TableEntry& t) {
  if (t.readOnly) return 0;
  int32_t count = recordCountOf(t);
  if (count < 0) return -1;
  if (get32(t.headerCopy + kCountOffset) == count) return 0;
  return writeCount(t, count);
}

int16_t settleRecordCounts() {
  if (!engine.tableList) return 0;
  int16_t result = 0;
  for (int16_t s = engine.openTables; s >= 0 && engine.tableList->valid(s); s = tableAt(s).prev)
    if (isOpenTable(s) && settleRecordCount(tableAt(s)) < 0) result = -1;
  return result;
}

int16_t deleteRecord(int32_t n) { return markRecord(n, '*'); }
int16_t recallRecord(int32_t n) { return markRecord(n, ' '); }

int16_t writeAppendedCount(TableEntry& t, int32_t count) {
  return countWrittenPerAppend() ? writeCount(t, count) : 0;
}
void cutAppendsBack(TableEntry& t, int32_t count) { undoAppend(t, count); }
bool recordKeyInto(const TableEntry& t, int16_t ix, const uint8_t* record, int32_t n, uint8_t* key) {
  return evalKeyInto(t, ix, record, n, key);
}

}  // namespace qbx
