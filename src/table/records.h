// Records and navigation of the selected table: go to, top, bottom, skip, the
// record count and the lock bookkeeping.
// Index order goes through the index engine (index/index.h: indexOrderTop,
// indexOrderSkip).
#pragma once
#include <cstdint>

namespace qbx {

struct TableEntry;

// Lock regions lie beyond any real data of a file: the header lock is 1 byte
// here, the whole-file lock 1,000,000,000 bytes from here, the lock of record
// r the 1 byte at this offset + r.
constexpr int32_t kHeaderLockOffset = 1000000000;

int16_t lockTable(int32_t record, int16_t wait);  // >0 record, 0 header, -1 whole file
int16_t unlockTable(int32_t record);              // >0 record, 0 header, -1 everything
// The same on any open table.
int16_t lockTableOf(TableEntry& t, int32_t record, int16_t wait);
int16_t unlockTableOf(TableEntry& t, int32_t record);
int32_t recordCount();                            // -1 with -950 (or -240)
int32_t recordCountOf(const TableEntry& t);       // the same for any open table
int32_t currentRecordNumber();                    // recordNumber when above 0, else 0
int16_t gotoRecord(int32_t n);                    // 0, 1, -1
// gotoRecord with record n's bytes already read (as the file still holds
// them): the same outcome, without the read.
int16_t gotoRecordWith(int32_t n, const uint8_t* bytes);
int16_t goTop();                                  // 0, 3, -1
int16_t goBottom();                               // 0, 3, -1
int16_t skipRecords(int32_t n);                   // 0, 1, 3, -1
int16_t isDeleted();                              // 1, 0, -1 with -240
// Reads record n of the selected table into `buffer` (recordLength bytes)
// without moving or locking: 0, or -1 with -140.
int16_t readRecordInto(int32_t n, uint8_t* buffer);
// Fills the selected table's record buffer with blanks.
void blankRecord();
}  // namespace qbx
