// A run of appends. The records of a run are gathered in a chunk of up to
// 64 KiB and written in one write, the end mark after them, then the record
// count (at full; normal and off leave it to the close, as a single append
// does); then every open index takes each record's keys, record by record.
// That is the order of a single append (record_write.cpp) for many records
// at once: a process killed part way leaves whole records (the open counts
// whole records past the count in, and cuts a torn one) and indexes that lag
// behind the table, which the index check finds and a rebuild mends.
//
// Every key is evaluated, and every unique key looked up, before the chunk
// holding its record is written: a record refused for its key is never
// written. A unique key is looked up in the index and among the records of
// the chunk not yet in it; a chunk holds at most 256 records, so that look
// stays short.
#include "table/record_run.h"

#include <cstring>
#include <new>
#include <vector>

#include "command/errors.h"
#include "index/index.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/record_write.h"
#include "table/records.h"

namespace qbx {

namespace {

constexpr int32_t kChunkBytes = 65536;
constexpr int32_t kChunkRecords = 256;

struct Run {
  TableEntry& t;
  std::vector<int16_t> indexes;  // open indexes of the table, newest first
  std::vector<uint8_t> records;  // the chunk's records, then room for the end mark
  std::vector<uint8_t> keys;     // per record of the chunk, a key buffer per index
  std::vector<uint8_t> last;     // the last record appended
  int32_t perChunk = 0;
  int32_t inChunk = 0;
  int32_t count = 0;  // records in the table

  uint8_t* keyOf(int32_t record, size_t index) {
    return keys.data() + (size_t(record) * indexes.size() + index) * kKeyBufferBytes;
  }
};

// The keys of the record in the buffer as record n, into the chunk's slot
// for it: 0; -2 with -340 when a unique index, or an earlier record of the
// chunk, holds one of them; -1 when one cannot be evaluated or looked up.
int16_t keysOf(Run& run, int32_t n) {
  for (size_t i = 0; i < run.indexes.size(); ++i) {
    const int16_t ix = run.indexes[i];
    uint8_t* key = run.keyOf(run.inChunk, i);
    if (!recordKeyInto(run.t, ix, run.t.record, n, key)) return -1;
    if (!engine.uniqueCheck || !indexIsUnique(ix)) continue;
    int16_t held = indexKeyHeldByOther(ix, key, n);
    indexDropPath(ix);
    if (held < 0) return -1;
    for (int32_t r = 0; !held && r < run.inChunk; ++r) held = indexSameKey(ix, run.keyOf(r, i), key);
    if (held) return setError(kErrDuplicateKey), int16_t(kDuplicate);
  }
  return 0;
}

// Writes the chunk after the table's records, then gives each record its
// keys. On a failure the records from the failing one on are taken out of
// the table again (its own partial index changes are undone): -1, with the
// records that went in counted in *appended.
int16_t writeChunk(Run& run, int32_t* appended) {
  TableEntry& t = run.t;
  const int32_t first = run.count + 1;
  const int32_t length = run.inChunk * t.recordLength;
  run.records[size_t(length)] = kEndMark;
  if (fileWriteAt(t.handle, recordOffset(t, first), run.records.data(), length + 1) != length + 1) {
    setError(fileWriteError());
    cutAppendsBack(t, run.count);
    run.inChunk = 0;
    return -1;
  }
  if (writeAppendedCount(t, run.count + run.inChunk) < 0) {
    cutAppendsBack(t, run.count);
    run.inChunk = 0;
    return -1;
  }
  for (int32_t r = 0; r < run.inChunk; ++r) {
    const int32_t n = first + r;
    if (!run.indexes.empty()) indexJournalBegin();
    for (size_t i = 0; i < run.indexes.size(); ++i) {
      const int16_t ix = run.indexes[i];
      const uint8_t* key = run.keyOf(r, i);
      int16_t rc = indexPlaceKey(ix, key, n, true);
      // A unique index keeps the first record of a key when the check is off.
      if (rc == 0) rc = indexInsertAtPlace(ix, key, n);
      indexDropPath(ix);
      if (rc < 0) {
        indexJournalUndo();
        cutAppendsBack(t, n - 1);
        run.count = n - 1;
        if (r > 0)
          std::memcpy(run.last.data(), run.records.data() + size_t(r - 1) * size_t(t.recordLength),
                      size_t(t.recordLength));
        run.inChunk = 0;
        return -1;
      }
    }
    if (!run.indexes.empty()) indexJournalEnd();
    ++*appended;
  }
  run.count += run.inChunk;
  std::memcpy(run.last.data(), run.records.data() + size_t(length - t.recordLength), size_t(t.recordLength));
  run.inChunk = 0;
  return 0;
}

}  // namespace

int16_t appendRecords(RecordMaker make, void* context, int32_t* appended) {
  *appended = 0;
  TableEntry* tp = selectedTable();
  if (!tp) return setError(kErrNoTable), -1;
  if (refuseUnwritable(*tp) < 0) return -1;
  Run run{*tp, {}, {}, {}, {}};
  TableEntry& t = run.t;
  run.count = recordCount();
  if (run.count < 0) return -1;
  try {
    for (int16_t ix = t.firstIndex; ix >= 0; ix = indexOlder(ix)) {
      // An index whose build stopped part way takes no keys until rebuilt.
      if (indexAwaitsRebuild(ix)) return setError(kErrInternal), -1;
      run.indexes.push_back(ix);
    }
    run.perChunk = kChunkBytes / t.recordLength;
    if (run.perChunk < 1) run.perChunk = 1;
    if (run.perChunk > kChunkRecords) run.perChunk = kChunkRecords;
    run.records.resize(size_t(run.perChunk) * size_t(t.recordLength) + 1);
    run.keys.resize(size_t(run.perChunk) * run.indexes.size() * kKeyBufferBytes);
    run.last.resize(size_t(t.recordLength));
  } catch (const std::bad_alloc&) {
    return setError(kErrNoMemory), -1;
  }
  const int32_t before = t.recordNumber;
  if (lockTable(0, 1) < 0) return -1;

  int16_t status = 0;
  for (;;) {
    blankRecord();
    int16_t made = make(context);
    if (made <= 0) {
      status = made < 0 ? int16_t(-1) : int16_t(0);
      break;
    }
    const int32_t n = run.count + run.inChunk + 1;
    // The record and the end mark after it must stay within the largest file.
    if (int64_t(recordOffset(t, n)) + t.recordLength + 1 > kLargestFileLength) {
      setError(kErrFileTooLarge);
      status = -1;
      break;
    }
    status = keysOf(run, n);
    if (status < 0) break;
    std::memcpy(run.records.data() + size_t(run.inChunk) * size_t(t.recordLength), t.record,
                size_t(t.recordLength));
    if (++run.inChunk == run.perChunk && (status = writeChunk(run, appended)) < 0) break;
  }
  // The records gathered before a refusal go in; the refusal's code stays
  // unless their write fails.
  if (run.inChunk > 0) {
    const int16_t refusal = engine.lastError;
    if (writeChunk(run, appended) < 0) status = -1;
    else if (status < 0) engine.lastError = refusal;
  }
  unlockTable(0);
  if (*appended > 0) {
    stampUpdateDate();
    std::memcpy(t.record, run.last.data(), size_t(t.recordLength));
    t.recordNumber = run.count;
  } else {
    // Nothing of a refused record stays in the buffer.
    KeepError kept;
    gotoRecord(before);
  }
  return status;
}

}  // namespace qbx
