// Memo files (.DBT, 512-byte blocks; the byte table opens memo.cpp): reading
// and writing memo texts.
#pragma once
#include <cstdint>

namespace qbx {

struct TableEntry;
struct FieldDesc;

// Longest memo text the engine stores; every text it admits reads back whole.
extern const int32_t kMemoTextLimit;

void memoFileName(char* dest, const TableEntry& table);  // identity name, 256 bytes
int16_t openMemo(int16_t tableSlot);                     // handle or -1
int32_t readMemo(int16_t field, int32_t record, char* buffer, int32_t bufferSize);  // length or -1
// The text that starts at memo block `block` of the selected table (0: no
// text), without going to a record: length or -1.
int32_t readMemoText(int32_t block, char* buffer, int32_t bufferSize);
// The part of the text of memo field `field` of `record` that starts `from`
// bytes into it, at most bufferSize - 1 bytes: its length (0 at or past the
// end of the text) or -1. Texts longer than one read can hold are read in
// such pieces.
int32_t readMemoPiece(int16_t field, int32_t record, int32_t from, char* buffer, int32_t bufferSize);
// The memo of field `field` whose bytes in a record are `data` (digits, or
// the 4 bytes of Visual FoxPro), read by the memo file's dialect: length or -1.
int32_t readMemoOf(int16_t field, const uint8_t* data, char* buffer, int32_t bufferSize);
// The block number a memo field's bytes hold.
int32_t memoBlockIn(const FieldDesc& f, const uint8_t* data);
// Writes the memo text of record `record` and the record with its block
// number: length or -1. `bufferHolds`: the record buffer already holds that
// record as the table file does (the caller has just written or read it), so
// it is not read again.
int32_t writeMemo(int16_t field, int32_t record, const char* text, int32_t length, bool bufferHolds = false);
}  // namespace qbx
