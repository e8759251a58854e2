// Navigation of the selected table in the key order of its order index: top,
// bottom, the moving step of a skip, and finding a record by key. The table
// side (table/records.cpp) calls these when the table has an order index.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "command/errors.h"
#include "field/field.h"
#include "index/node_image.h"
#include "index/index_tree.h"
#include "index/node_cache.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/record_blocks.h"
#include "table/records.h"

namespace qbx {

namespace {

using ndx::indexAt;
using ndx::nodeAt;

int32_t currentEntryRecord(int16_t index) {
  const uint8_t* entry = nodeCurrentEntry(index);
  return entry ? get32(entry + ndx::kEntryRecord) : -1;
}

// Goes to the record an entry names; an entry past the table is -335.
// Held under the record's lock, going there keeps the path just placed, so
// a skip that follows a seek, a top or a skip moves on from it and does not
// search for the entry again.
int16_t gotoEntryRecord(int32_t record) {
  if (record > 0) lockTable(record, 1);
  int16_t s = gotoRecord(record);
  if (s == kNoRecord) return setError(kErrIndexPastTable), -1;
  return s;
}

// A skip of 1 that stays in the leaf of the path, moved as indexSkip moves
// it, without its general steps; false (nothing moved) for any other.
bool stepInLeaf(int16_t index) {
  IndexEntry& e = indexAt(index);
  if (e.broken || e.handle < 0 || e.pathTop < 0) return false;
  NodeSlot& n = nodeAt(e.pathTop);
  if (!ndx::imageIsLeaf(e, n.image) || n.position < 0 || n.position + 1 >= ndx::keyCountOf(n.image)) return false;
  n.position = int16_t(n.position + 1);
  return true;
}

// Going there with the record's bytes read ahead.
int16_t gotoEntryRecordWith(int32_t record, const uint8_t* bytes) {
  if (record > 0) lockTable(record, 1);
  int16_t s = gotoRecordWith(record, bytes);
  if (s == kNoRecord) return setError(kErrIndexPastTable), -1;
  return s;
}

// A long walk forward in key order (skips of 1, one after another, as a
// script that visits every record makes them) reads its records ahead: in
// record order, close ones together, so that a table far larger than what
// stays in the caches costs one read per block of records rather than one
// per record. Short walks never start it, and the list read doubles from
// reading to reading, so that a walk that stops soon reads little it does
// not visit.
constexpr int32_t kAheadAfter = 32;  // skips of 1 in a row before the first reading
constexpr int32_t kFirstReading = 64;

// The node path of an index as blocks and positions, to check that a walk
// ahead and back again put it where it was.
struct PathMark {
  static constexpr int kDepth = 32;
  int32_t block[kDepth];
  int16_t position[kDepth];
  int depth = 0;

  // False when the path is too deep to note.
  bool take(const IndexEntry& e) {
    depth = 0;
    for (int16_t n = e.pathTop; n >= 0; n = nodeAt(n).prev) {
      if (depth == kDepth) return false;
      block[depth] = nodeAt(n).block;
      position[depth++] = nodeAt(n).position;
    }
    return depth > 0;
  }
  bool same(const IndexEntry& e) const {
    int i = 0;
    for (int16_t n = e.pathTop; n >= 0; n = nodeAt(n).prev, ++i)
      if (i == depth || nodeAt(n).block != block[i] || nodeAt(n).position != position[i]) return false;
    return i == depth;
  }
};

struct Walk {
  const void* session = nullptr;  // the lists the walk was made in
  int16_t table = -1, index = -1, handle = -1;
  int32_t at = 0;     // the record the last skip of 1 reached
  int32_t steps = 0;  // skips of 1 in a row that reached it
  int32_t nextReading = kFirstReading;
  uint64_t changes = 0;  // fileChangeCount when the records were read
  RecordsAhead ahead;

  bool continues(const TableEntry& t, int16_t index) const {
    return session == engine.tableList && table == engine.currentTable && this->index == index &&
           handle == t.handle && at > 0 && at == t.recordNumber;
  }
  void start(const TableEntry& t, int16_t index) {
    changes = fileChangeCount();
    session = engine.tableList;
    table = engine.currentTable;
    this->index = index;
    handle = t.handle;
    steps = 0;
    nextReading = kFirstReading;
    ahead.clear();
  }
};

// One walk at a time: it names the lists, table, index and file it was made
// in, so that a walk of another session or table is never continued.
Walk walk;

// Lists the records of the entries after the current one, up to the
// reading's size, then moves back; reads them when the path is back where
// it was. Failures here are not the command's: the skip and its visit meet
// them again and report them. False when the path could not be put back (it
// is dropped then, and the skip finds the record's entry again).
bool readAhead(TableEntry& t, int16_t index) {
  IndexEntry& e = indexAt(index);
  const int16_t error = engine.lastError;
  PathMark mark;
  int32_t* list = walk.ahead.list(t);
  int32_t total = recordCount();
  engine.lastError = error;
  if (!list || total < 0 || !mark.take(e)) return true;
  // The leaves of one reading are read three times (listed, walked back,
  // walked): they must stay in the node cache meanwhile, half of it at most.
  const int32_t cached = std::max<int32_t>(e.header.keysPerNode, 1) * (ndx::kNodeCacheBlocks / 2);
  const int32_t want = std::min({walk.nextReading, RecordsAhead::capacityFor(t), cached});
  // Onto the next entry, then along the rest of its leaf as the entries lie
  // there, the path following to the last one listed: a move per leaf, not
  // per entry.
  int32_t listed = 0;
  while (listed < want && indexSkip(index, 1) == 1) {
    NodeSlot& leaf = nodeAt(e.pathTop);
    if (!nodeIsLeaf(index) || e.header.entrySize <= 0) break;
    const int32_t from = leaf.position, k = ndx::keyCountOf(leaf.image);
    int32_t p = from;
    if (p < 0 || p >= k) break;
    for (; p < k && listed < want; ++p)
      list[listed++] = get32(ndx::entryAt(e, leaf.image, p) + ndx::kEntryRecord);
    const int32_t along = p - 1 - from;
    if (along > 0 && indexSkip(index, along) != along) {
      listed -= p - from;  // where the path stands is not known: give it up
      break;
    }
  }
  indexSkip(index, -listed);
  engine.lastError = error;
  if (!mark.same(e)) {
    walk.ahead.clear();
    indexDropPath(index);
    engine.lastError = error;
    return false;
  }
  walk.nextReading = std::min(want * 2, RecordsAhead::capacityFor(t));
  walk.changes = fileChangeCount();
  walk.ahead.read(t, total, listed);
  engine.lastError = error;
  return true;
}

// A date key sought by its first digits, as a character key is by its first
// characters: YYYY names a year, YYYYMM a month (blanks after them are
// allowed). The day numbers of the period's first day and of the day after
// it; false for any other text.
bool datePeriod(const char* text, double* first, double* after) {
  size_t n = 0;
  while (n < 8 && text[n] >= '0' && text[n] <= '9') ++n;
  for (size_t i = n; i < 8 && text[i]; ++i)
    if (text[i] != ' ') return false;
  if (n != 4 && n != 6) return false;
  int year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  int month = n == 6 ? (text[4] - '0') * 10 + (text[5] - '0') : 1;
  if (month < 1 || month > 12) return false;
  char from[16], last[16];
  std::snprintf(from, sizeof from, "%04d%02d01", year, month);
  // The period's last day; the day after it need not be a date of 4 digits.
  int lastMonth = n == 6 ? month : 12;
  int lastDay = 31;
  while (lastDay > 28 && dayOfYear(year, lastMonth, lastDay) < 1) --lastDay;
  std::snprintf(last, sizeof last, "%04d%02d%02d", year, lastMonth, lastDay);
  if (dateToDayNumber(from, first) != 0 || dateToDayNumber(last, after) != 0) return false;
  *after += 1;
  return true;
}

}  // namespace

int16_t indexOrderTop(bool bottom) {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  int16_t index = t->orderIndex;
  int16_t r = bottom ? indexLast(index) : indexFirst(index);
  if (r < 0) return -1;
  if (r == kOk) return gotoEntryRecord(currentEntryRecord(index));
  std::memset(t->record, ' ', size_t(t->recordLength));
  t->recordNumber = -1;
  return kEndOfFile;
}

int16_t indexOrderSkip(int32_t n, bool* ended) {
  if (ended) *ended = false;
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  int16_t index = t->orderIndex;
  if (!engine.indexList || !engine.indexList->valid(index)) return setError(kErrInternal), -1;

  if (currentEntryRecord(index) != t->recordNumber || t->recordNumber <= 0) {
    if (gotoRecord(t->recordNumber) < 0) return -1;
    const uint8_t* value = indexEvalKey(index, currentRecordOf(*t));
    if (!value) return -1;
    alignas(8) uint8_t key[kKeyBufferBytes] = {};
    std::memcpy(key, value, size_t(indexAt(index).header.keyLength));
    int16_t found = indexFindEntry(index, key, t->recordNumber);
    if (found < 0) return -1;
    if (found != kOk) return setError(kErrKeyNotResolved), -1;
  }

  const uint8_t* ahead = nullptr;
  if (n == 1) {
    // A file changed since the records were read: they may no longer be
    // what the file holds, and a walk that writes as it goes reads nothing
    // ahead until it has gone on a while without writing.
    if (!walk.continues(*t, index) || walk.changes != fileChangeCount()) walk.start(*t, index);
    // A mapped table's visits copy their records from the map, which
    // reading ahead would only copy twice.
    if (++walk.steps > kAheadAfter && walk.ahead.exhausted() && !fileMapped(t->handle) && !readAhead(*t, index)) {
      walk.steps = INT32_MIN;  // not again in this walk
      return indexOrderSkip(n, ended);  // finds the record's entry again
    }
  } else {
    walk.at = 0;
    walk.ahead.clear();
  }

  int32_t moved = n == 1 && stepInLeaf(index) ? 1 : indexSkip(index, n);
  if (moved == n && n == 1) {
    int32_t record = currentEntryRecord(index);
    ahead = walk.ahead.next(record);
    int16_t s = ahead ? gotoEntryRecordWith(record, ahead) : gotoEntryRecord(record);
    walk.at = s == 0 ? t->recordNumber : 0;
    return s;
  }
  // The walk is over: what it read ahead goes.
  walk.at = 0;
  walk.ahead.clear();
  if (moved == n) {
    // Keeping the path also matters here: a record listed twice would
    // otherwise send the next skip back to its first entry, and round again.
    return gotoEntryRecord(currentEntryRecord(index));
  }
  if (n != 0 && moved == (n == INT32_MIN ? INT32_MAX : -n)) return -1;
  if (ended) *ended = true;
  return 0;
}

int16_t findKey(const uint8_t* key) {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  int16_t index = indexInUse();
  if (index < 0) return setError(kErrNoIndex), -1;
  IndexEntry& e = indexAt(index);

  // The search key in a buffer of its own, so that no form of key is read
  // past its end: a text up to the key length, or a double.
  alignas(8) uint8_t search[kKeyBufferBytes] = {};
  double periodEnd = 0;  // a date sought by its first digits: the first day after them
  if (e.keyType == 'D') {
    char date[9] = "        ";
    std::memcpy(date, key, strnlen(reinterpret_cast<const char*>(key), 8));
    double day;
    if (!datePeriod(date, &day, &periodEnd) && dateToDayNumber(date, &day) != 0)
      return setError(kErrInvalidDate), -1;
    std::memcpy(search, &day, 8);
  } else if (e.keyType == 'N') {
    std::memcpy(search, key, 8);
  } else {
    std::memcpy(search, key, strnlen(reinterpret_cast<const char*>(key), size_t(e.header.keyLength)));
  }
  // A double handed to a character index compares as a text of up to the
  // key length; the zeros after it end that text.
  int16_t r = indexSeek(index, search);
  if (r < 0) return -1;
  if (periodEnd > 0 && r != kSeekNotFound) {
    const uint8_t* entry = nodeCurrentEntry(index);
    if (!entry) return setError(kErrInternal), -1;
    r = ndx::getDouble(entry + ndx::kEntryKey) < periodEnd ? kSeekPartial : kSeekNext;
  }
  if (r != kSeekNotFound) {
    if (gotoEntryRecord(currentEntryRecord(index)) < 0) return -1;
    return r;
  }
  std::memset(t->record, ' ', size_t(t->recordLength));
  t->recordNumber = 0;
  return kEndOfFile;
}

}  // namespace qbx
