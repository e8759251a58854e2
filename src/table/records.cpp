// Records of the selected table: the lock bookkeeping, the record count,
// reading a record into the buffer, and navigation. Physical order is handled
// here; in the order of an index, top, bottom and the moving step of a skip
// go to the index engine.
//
// Record n (from 1) lies at header length + (n - 1) x record length; the
// count comes from the file length, never from the header in memory.
// recordNumber: 1..count on that record, 0 no position, -1 past the end.
#include "table/records.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "command/errors.h"
#include "index/index.h"
#include "table/engine.h"
#include "table/file_io.h"

namespace qbx {

namespace {

constexpr int32_t kWholeFileLockLength = 1000000000;

int32_t recordLockOffset(int32_t record) {
  int64_t at = int64_t(kHeaderLockOffset) + record;
  return at > INT32_MAX ? INT32_MAX : int32_t(at);
}

// Cached node paths of the table's indexes are only good while a lock covers
// what they were read under. A table without indexes has nothing to drop.
int16_t dropIndexPaths(const TableEntry& t) {
  if (t.firstIndex < 0) return 0;
  return indexDropPath(-1) < 0 ? int16_t(-1) : int16_t(0);
}

void fillBlank(TableEntry& t) { std::memset(t.record, ' ', size_t(t.recordLength)); }

// Reads record n into `buffer`. The offset is formed in 64 bits and must fit
// the 32-bit file positions.
int16_t readAt(TableEntry& t, int32_t n, uint8_t* buffer) {
  int64_t offset = int64_t(headerLength(t)) + (int64_t(n) - 1) * t.recordLength;
  if (n < 1 || offset > INT32_MAX) return setError(kErrReadFailed), -1;
  fileSeek(t.handle, int32_t(offset), 0);
  if (fileRead(t.handle, buffer, t.recordLength) != t.recordLength) return setError(kErrReadFailed), -1;
  return 0;
}

int16_t physicalEnd(TableEntry& t, bool bottom) {
  int32_t count = recordCount();
  if (count < 0) return -1;
  if (count >= 1) return gotoRecord(bottom ? count : 1);
  fillBlank(t);
  t.recordNumber = -1;
  return kEndOfFile;
}

int16_t goEnd(bool bottom) {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  if (t->orderIndex >= 0) return indexOrderTop(bottom);
  return physicalEnd(*t, bottom);
}

}  // namespace

int16_t lockTableOf(TableEntry& table, int32_t record, int16_t wait) {
  TableEntry* t = &table;
  if (record < -1) record = -1;
  if (t->lockState == 1) return 0;
  if (record == 0 && t->lockState == 2) return 0;
  if (record > 0 && record == t->lockedRecord) return 0;
  if (record == -1) {
    if (unlockTableOf(*t, -1) < 0) return -1;
  } else if (record > 0 && t->lockedRecord > 0) {
    unlockTableOf(*t, t->lockedRecord);
  }
  int16_t r;
  if (record > 0) {
    r = fileLock(t->handle, recordLockOffset(record), 1, wait);
    if (r == 0) t->lockedRecord = record;
  } else if (record == 0) {
    r = fileLock(t->handle, kHeaderLockOffset, 1, wait);
    if (r == 0) t->lockState = 2;
  } else {
    r = fileLock(t->handle, kHeaderLockOffset, kWholeFileLockLength, wait);
    if (r == 0) t->lockState = 1;
  }
  return r;
}

int16_t unlockTableOf(TableEntry& table, int32_t record) {
  TableEntry* t = &table;
  if (record < -1) record = -1;
  if (record == -1) {
    if (dropIndexPaths(*t) < 0) return -1;
    if (t->lockState == 1) {
      fileUnlock(t->handle, kHeaderLockOffset, kWholeFileLockLength);
      t->lockState = 0;
      t->lockedRecord = 0;
      return 0;
    }
  }
  if (t->lockState == 2 && record <= 0) {
    fileUnlock(t->handle, kHeaderLockOffset, 1);
    t->lockState = 0;
  }
  if (t->lockedRecord > 0 && record != 0) {
    fileUnlock(t->handle, recordLockOffset(t->lockedRecord), 1);
    t->lockedRecord = 0;
  }
  return 0;
}

int16_t lockTable(int32_t record, int16_t wait) {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  return lockTableOf(*t, record, wait);
}

int16_t unlockTable(int32_t record) {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  return unlockTableOf(*t, record);
}

int32_t recordCountOf(const TableEntry& t) {
  int32_t length = fileSize(t.handle);
  if (length < 0) return setError(kErrInternal), -1;
  // A file cut below its header by another program holds no records; a
  // negative count would read as a failure.
  if (length < int32_t(headerLength(t))) return 0;
  return (length - int32_t(headerLength(t))) / t.recordLength;
}

int32_t recordCount() {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  return recordCountOf(*t);
}

int32_t currentRecordNumber() {
  TableEntry* t = selectedTable();
  return (t && t->recordNumber > 0) ? t->recordNumber : 0;
}

namespace {

// Going to record n; with its bytes in hand (`bytes`) they take the place of
// the read, leaving the handle's position where the read would have.
int16_t goTo(int32_t n, const uint8_t* bytes) {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  bool covered = t->lockState > 0 || (n > 0 && n == t->lockedRecord) || n == 0;
  if (!covered && dropIndexPaths(*t) < 0) return -1;
  int32_t count = recordCount();
  if (count < 0) return -1;
  if (n >= 1 && n <= count) {
    t->recordNumber = n;
    lockTable(n, 1);
    if (!bytes) return readAt(*t, n, t->record);
    if (bytes != t->record) std::memcpy(t->record, bytes, size_t(t->recordLength));
    fileSeek(t->handle, int32_t(int64_t(headerLength(*t)) + int64_t(n) * t->recordLength), 0);
    return 0;
  }
  fillBlank(*t);
  return kNoRecord;
}

// A long walk forward in physical order (skips of 1, one after another, as
// a script that visits every record makes them, with or without a filter)
// reads its records ahead, a block at a time: one read per block of records
// rather than one per record. Short walks never start it. The block stands
// only while no file has changed through the engine (fileChangeCount), so it
// holds what a read at the visit would bring.
constexpr int32_t kPhysicalAheadAfter = 32;  // skips of 1 in a row before the first block
constexpr int32_t kPhysicalAheadBytes = 65536;

struct PhysicalWalk {
  const void* session = nullptr;  // the lists the walk was made in
  int16_t table = -1, handle = -1;
  int32_t at = 0, steps = 0;
  uint64_t changes = 0;
  int32_t recordLength = 0, capacity = 0;
  int32_t first = 0, loaded = 0;  // records first .. first + loaded - 1 are in hand
  std::unique_ptr<uint8_t[]> bytes;

  bool continues(const TableEntry& t) const {
    return session == engine.tableList && table == engine.currentTable && handle == t.handle && at > 0 &&
           at == t.recordNumber && changes == fileChangeCount() && recordLength == t.recordLength;
  }
  void start(const TableEntry& t) {
    session = engine.tableList;
    table = engine.currentTable;
    handle = t.handle;
    changes = fileChangeCount();
    steps = 0;
    loaded = 0;
    if (recordLength != t.recordLength || !bytes) {
      recordLength = t.recordLength;
      capacity = recordLength > 0 ? std::max<int32_t>(kPhysicalAheadBytes / recordLength, 1) : 0;
      bytes.reset(capacity > 0 ? new (std::nothrow) uint8_t[size_t(capacity) * size_t(recordLength)] : nullptr);
    }
  }
};

PhysicalWalk physicalWalk;

// The step of a skip of 1 to record `target` (of `total`) in physical order.
int16_t stepForward(TableEntry& t, int32_t target, int32_t total) {
  PhysicalWalk& w = physicalWalk;
  if (!w.continues(t)) w.start(t);
  ++w.steps;
  const uint8_t* held = nullptr;
  // A mapped file's visit copies its record from the map: nothing to read ahead.
  if (w.steps > kPhysicalAheadAfter && w.bytes && !fileMapped(t.handle)) {
    if (target < w.first || target >= w.first + w.loaded) {
      // A read that fails or comes up short is left to the visit itself.
      int32_t n = std::min(w.capacity, total - target + 1);
      int64_t offset = int64_t(headerLength(t)) + (int64_t(target) - 1) * t.recordLength;
      const int16_t error = engine.lastError;
      int32_t got = offset + int64_t(n) * t.recordLength <= INT32_MAX
                        ? fileReadAt(t.handle, offset, w.bytes.get(), n * t.recordLength)
                        : -1;
      engine.lastError = error;
      w.first = target;
      w.loaded = got > 0 ? got / t.recordLength : 0;
    }
    if (target >= w.first && target < w.first + w.loaded)
      held = w.bytes.get() + size_t(target - w.first) * size_t(t.recordLength);
  }
  int16_t s = goTo(target, held);
  w.at = s == 0 ? target : 0;
  return s;
}

}  // namespace

int16_t gotoRecord(int32_t n) { return goTo(n, nullptr); }

int16_t gotoRecordWith(int32_t n, const uint8_t* bytes) { return goTo(n, bytes); }

int16_t goTop() { return goEnd(false); }
int16_t goBottom() { return goEnd(true); }

int16_t skipRecords(int32_t count) {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  // Wider than the record numbers: position + n must not overflow.
  int64_t n = count;
  if (t->recordNumber == 0) {
    int16_t s = goTop();
    if (s < 0) return -1;
    if (s == kEndOfFile) return kEndOfFile;
  } else if (t->recordNumber < 0) {
    int16_t s = goBottom();
    if (s < 0) return -1;
    if (s == kEndOfFile) return kEndOfFile;
    n += 1;
  }
  if (n == 0) return kOk;

  if (t->orderIndex < 0) {
    int64_t target = int64_t(t->recordNumber) + n;
    int32_t total = recordCount();
    if (total < 0) return -1;
    if (target >= 1 && target <= total) return n == 1 ? stepForward(*t, int32_t(target), total) : gotoRecord(int32_t(target));
  } else {
    // An index holds fewer than 2^31 entries, so a count held to the 32-bit
    // range moves the same way.
    int32_t moves = n > INT32_MAX ? INT32_MAX : n < -INT32_MAX ? -INT32_MAX : int32_t(n);
    bool ended = false;
    int16_t s = indexOrderSkip(moves, &ended);
    if (!ended) return s;
  }

  if (n < 0) {
    int16_t s = goTop();
    return s != kOk ? s : int16_t(kBeforeFirst);
  }
  t->recordNumber = -1;
  fillBlank(*t);
  return kEndOfFile;
}

int16_t isDeleted() {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  return t->record[0] == '*' ? 1 : 0;
}

int16_t readRecordInto(int32_t n, uint8_t* buffer) {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  return readAt(*t, n, buffer);
}

void blankRecord() {
  if (TableEntry* t = selectedTable()) fillBlank(*t);
}

}  // namespace qbx
