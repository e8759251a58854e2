// Navigation of the selected table in the key order of its order index: top,
// bottom, the moving step of a skip, and finding a record by key. The table
// side (table/records.cpp) calls these when the table has an order index.
#include <cstring>

#include "command/errors.h"
#include "field/field.h"
#include "index/node_image.h"
#include "table/engine.h"
#include "table/records.h"

namespace qbx {

namespace {

using ndx::indexAt;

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

  int32_t moved = indexSkip(index, n);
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
  if (e.keyType == 'D') {
    char date[9] = "        ";
    std::memcpy(date, key, strnlen(reinterpret_cast<const char*>(key), 8));
    double day;
    if (dateToDayNumber(date, &day) != 0) return setError(kErrInvalidDate), -1;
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
  if (r != kSeekNotFound) {
    if (gotoEntryRecord(currentEntryRecord(index)) < 0) return -1;
    return r;
  }
  std::memset(t->record, ' ', size_t(t->recordLength));
  t->recordNumber = 0;
  return kEndOfFile;
}

}  // namespace qbx
