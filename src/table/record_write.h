// Writing records (rewrite and append with every open index kept current),
// deleting, recalling, removing and packing.
#pragma once
#include <cstdint>

namespace qbx {

// 0, -1, -2 duplicate key. `storedKept`: keepStoredRecord ran after the
// go-to to record n and the file has not changed since, so a rewrite takes
// the stored image from savedRecord rather than reading the record again.
int16_t writeRecord(int32_t n, bool storedKept = false);
// Keeps the record buffer, just read by a go-to, in savedRecord as the
// stored image of the current record; call before the buffer is changed.
void keepStoredRecord();
// Takes back record n, the last of the selected table, appended by a
// command that failed after the append (a memo text that could not be
// written): its keys leave every open index and the table is cut to the
// records before it, without a byte of new space. 0, or -1 (the record
// stays, with its keys); the error already stored stays either way.
int16_t takeBackAppend(int32_t n);
int16_t deleteRecord(int32_t n);  // 0, 1, -1
int16_t recallRecord(int32_t n);  // 0, 1, -1
int16_t packTable();              // 0, -1
int16_t removeRecords(int32_t first, int32_t last);  // 0, -1
struct TableEntry;
// 0 when the table and every open index of it may be written; else -1 with
// the code of the first that may not (the table's readOnly, kErrReadOnly
// for an index open for reading). Every write asks first, so a refused
// write changes nothing.
int16_t refuseUnwritable(const TableEntry& t);
// Writes the table's record count into its header when the count on disk
// lags behind the records (appends at normal and off leave it to the close):
// 0, or -1 with the write's code. settleRecordCounts does it for every open
// table, before another handle of this process opens one of their files.
int16_t settleRecordCount(TableEntry& t);
int16_t settleRecordCounts();
// Today's local date into headerCopy bytes 1-3.
void stampUpdateDate();

// The steps of an append, for the run of appends (record_run.cpp).
// The record count after appends, at offset 4 and in headerCopy, where the
// level writes it per append (full; normal and off leave it to the close):
// 0, or -1 with the write's code.
int16_t writeAppendedCount(TableEntry& t, int32_t count);
// Cuts the table back to `count` records after appends that failed, keeping
// the failure's code.
void cutAppendsBack(TableEntry& t, int32_t count);
// The key of index `ix` on `record` as record n, keyLength bytes and a NUL,
// into `key` (kKeyBufferBytes); false when it cannot be evaluated.
bool recordKeyInto(const TableEntry& t, int16_t ix, const uint8_t* record, int32_t n, uint8_t* key);
}  // namespace qbx
