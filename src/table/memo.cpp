// Memo files (.DBT): long texts of memo fields, kept outside the record.
//
//   Offset      Width  Content
//   0           4      next free block, signed, least significant byte first; 1 in a new file
//   4           508    zero in a new file; byte 4 is set to 0x1A on every append
//   512 x b     text   a memo text starting at block b (b >= 1), then two 0x1A
//                      as dBASE writes them (a text read ends at the first, so
//                      texts other programs ended with one read alike); the
//                      rest of its last block is left as it was
//
// A memo field holds the first block number of its text as right-aligned
// decimal digits; blank or 0 means no text. Texts occupy consecutive blocks
// and are never freed: a rewritten text stays in its block when it fits one
// block with its end marks, and is written again at the end of the file
// otherwise.
#include "table/memo.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "command/errors.h"
#include "field/field.h"
#include "table/byte_order.h"
#include "table/dialect.h"
#include "table/engine.h"
#include "table/foreign_memo.h"
#include "table/file_io.h"
#include "table/record_write.h"
#include "table/records.h"

namespace qbx {

// Read and write counts are signed 16-bit, so one text is at most 32,767
// bytes; readers take a buffer one byte larger, so every stored text comes back whole.
const int32_t kMemoTextLimit = 32767;

namespace {

constexpr int32_t kMemoBlock = 512;
// The end marks after a text: two, as dBASE writes them, so that readers
// that look for both stop where the text ends.
constexpr int32_t kMarks = 2;
constexpr int32_t kMaxOffset = INT32_MAX;

// Block number held in memo field `field` of the record buffer.
int32_t storedBlock(int16_t field) { return memoBlockIn(*fieldDescriptor(field), fieldData(field)); }

bool isMemoField(int16_t field) {
  const FieldDesc* f = fieldDescriptor(field);
  return f && isMemoForm(*f) && fieldData(field) != nullptr;
}

MemoKind memoKindOf(const TableEntry& t) {
  const Dialect* d = dialectOf(t.headerCopy[0]);
  return d ? d->memo : MemoKind::kDbt3;
}

int16_t memoHandleOfSelected() {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), int16_t(-1);
  if (t->memoHandle >= 0) return t->memoHandle;
  return openMemo(engine.currentTable);
}

// True when a text of `length` bytes and its end mark at `block` lie within
// the 32-bit file offsets.
bool fitsAt(int64_t block, int32_t length) {
  return block >= 1 && block * kMemoBlock + length + kMarks <= int64_t(kMaxOffset);
}

// The next free block from the header, raised to the file's length in blocks
// when a damaged header names less, so an append never lands on a stored text.
// The length counts at every size: past the largest length, the block named
// lies past it too, and fitsAt refuses the append. -1 with -140 when it
// cannot be read or names no block after the header.
int64_t nextFreeBlock(int16_t handle) {
  uint8_t bytes[4];
  fileSeek(handle, 0, 0);
  if (fileRead(handle, bytes, 4) != 4) return setError(kErrReadFailed), -1;
  int64_t next = get32(bytes);
  if (next < 1) return setError(kErrReadFailed), -1;
  int64_t size = fileStoredLength(handle);
  if (size < 0) return setError(kErrReadFailed), -1;
  int64_t used = (size + kMemoBlock - 1) / kMemoBlock;
  return used > next ? used : next;
}

// Reads on from the file position in pieces and stops at the end mark: the
// text is the same as one read of bufferSize - 1 bytes, without reading what
// lies past it. Its length, or -1.
int32_t readToEndMark(int16_t handle, char* buffer, int32_t bufferSize) {
  int32_t length = 0, wanted = bufferSize - 1;
  while (length < wanted) {
    int16_t step = int16_t(wanted - length < 4096 ? wanted - length : 4096);
    int16_t got = fileRead(handle, buffer + length, step);
    if (got < 0) return setError(kErrReadFailed), -1;
    if (const void* mark = std::memchr(buffer + length, kEndMark, size_t(got))) {
      length = int32_t(static_cast<const char*>(mark) - buffer);
      break;
    }
    length += got;
    if (got < step) break;
  }
  buffer[length] = '\0';
  return length;
}

}  // namespace

int32_t memoBlockIn(const FieldDesc& f, const uint8_t* data) {
  if (!data) return 0;
  // Visual FoxPro keeps the block number in 4 bytes.
  if (f.length == 4 && f.form != kFormLetter) return get32(data);
  return longFromText(reinterpret_cast<const char*>(data), f.length);
}

void memoFileName(char* dest, const TableEntry& table) {
  memoNameFor(dest, table.fileName, false, memoKindOf(table) == MemoKind::kFpt ? ".FPT" : ".DBT");
}

int16_t openMemo(int16_t tableSlot) {
  if (!engine.tableList || !isOpenTable(tableSlot)) return setError(kErrNoTable), int16_t(-1);
  TableEntry& t = tableAt(tableSlot);
  // The memo file lies beside the table file as found on disk; opening an
  // existing file also finds it when its name differs in case.
  char path[kNameBytes];
  MemoKind kind = memoKindOf(t);
  memoNameFor(path, t.diskPath[0] ? t.diskPath : t.fileName, true, kind == MemoKind::kFpt ? ".FPT" : ".DBT");
  // A table that is only read reads its memo texts only.
  int16_t handle = fileOpen(path, t.readOnly ? kOpenForReading : kOpenExisting);
  if (handle < 0) return -1;
  t.memoHandle = handle;
  t.memoBlockSize = memoBlockSizeOf(handle, kind);
  return handle;
}

int32_t readMemo(int16_t field, int32_t record, char* buffer, int32_t bufferSize) {
  if (!buffer || bufferSize <= 0) return -1;
  int16_t status = gotoRecord(record);
  if (status < 0) return -1;
  buffer[0] = '\0';
  if (status == kNoRecord) return 0;
  if (!isMemoField(field)) return setError(kErrNoField), -1;
  return readMemoOf(field, fieldData(field), buffer, bufferSize);
}

int32_t readMemoOf(int16_t field, const uint8_t* data, char* buffer, int32_t bufferSize) {
  const FieldDesc* f = fieldDescriptor(field);
  TableEntry* t = selectedTable();
  if (!f || !t || !buffer || bufferSize <= 0) return -1;
  int32_t block = memoBlockIn(*f, data);
  MemoKind kind = memoKindOf(*t);
  if (kind == MemoKind::kDbt3 && f->form != kFormMemoBinary) return readMemoText(block, buffer, bufferSize);
  buffer[0] = '\0';
  if (block == 0) return 0;
  int16_t handle = memoHandleOfSelected();
  if (handle < 0) return -1;
  return readForeignMemo(handle, kind, t->memoBlockSize, block, f->form == kFormMemoBinary, buffer, bufferSize);
}

int32_t readMemoText(int32_t block, char* buffer, int32_t bufferSize) {
  if (!buffer || bufferSize <= 0) return -1;
  buffer[0] = '\0';
  if (block == 0) return 0;
  // The block number comes from the record: refuse one whose offset does not fit.
  if (block < 0 || int64_t(block) * kMemoBlock > kMaxOffset) return setError(kErrReadFailed), -1;
  int16_t handle = memoHandleOfSelected();
  if (handle < 0) return -1;
  fileSeek(handle, block * kMemoBlock, 0);
  return readToEndMark(handle, buffer, bufferSize);
}

int32_t readMemoPiece(int16_t field, int32_t record, int32_t from, char* buffer, int32_t bufferSize) {
  if (!buffer || bufferSize <= 0 || from < 0) return -1;
  int16_t status = gotoRecord(record);
  if (status < 0) return -1;
  buffer[0] = '\0';
  if (status == kNoRecord) return 0;
  if (!isMemoField(field)) return setError(kErrNoField), -1;
  int32_t block = storedBlock(field);
  if (block == 0) return 0;
  const TableEntry& t = *selectedTable();
  const MemoKind kind = memoKindOf(t);
  const bool binary = fieldDescriptor(field)->form == kFormMemoBinary;
  const bool foreign = kind != MemoKind::kDbt3 || binary;
  if (!foreign && (block < 0 || int64_t(block) * kMemoBlock + from > kMaxOffset)) return setError(kErrReadFailed), -1;
  int16_t handle = memoHandleOfSelected();
  if (handle < 0) return -1;
  if (foreign) return readForeignMemo(handle, kind, t.memoBlockSize, block, binary, buffer, bufferSize, from);
  fileSeek(handle, block * kMemoBlock, 0);
  // The bytes before `from` are read too: an end mark among them means the
  // text is shorter, and what lies past its end belongs to no text.
  int32_t skipped = 0;
  while (skipped < from) {
    int16_t step = int16_t(from - skipped < 4096 ? from - skipped : 4096);
    if (step > bufferSize) step = int16_t(bufferSize);
    int16_t got = fileRead(handle, buffer, step);
    if (got < 0) return setError(kErrReadFailed), -1;
    if (std::memchr(buffer, kEndMark, size_t(got)) || got < step) {
      buffer[0] = '\0';
      return 0;
    }
    skipped += got;
  }
  return readToEndMark(handle, buffer, bufferSize);
}

int32_t writeMemo(int16_t field, int32_t record, const char* text, int32_t length, bool bufferHolds) {
  // The limit comes before anything is touched: a longer text changes nothing.
  if (!text || length < 0 || length > kMemoTextLimit) return setError(kErrOutputFull), -1;
  if (length == 0) {
    text = " ";
    length = 1;
  }
  if (!isMemoField(field)) return setError(kErrNoField), -1;
  if (refuseUnwritable(*selectedTable()) < 0) return -1;
  int16_t handle = memoHandleOfSelected();
  if (handle < 0) return -1;
  if (int16_t refusal = fileWriteRefusal(handle)) return setError(refusal), -1;
  int16_t status = bufferHolds ? gotoRecordWith(record, selectedTable()->record) : gotoRecord(record);
  if (status < 0) return -1;
  // Writing the record back would append one that was never there.
  if (status == kNoRecord) return setError(kErrNoSuchRecord), -1;
  // Only the memo file is written before the record is: the rewrite takes
  // the record's stored image from the buffer as it stands now.
  keepStoredRecord();

  int64_t next = nextFreeBlock(handle);
  if (next < 0) return -1;
  // A text that fits one block with its end marks goes over the old text:
  // a write of one block at a block's start comes out whole or not at all,
  // even when the power fails. A longer one always goes to the end, since a
  // write over several blocks can reach the disk in part and leave pieces
  // of both texts. The old block number is outside input: its block is
  // reused only when it names a stored text, so a damaged pointer never
  // overwrites another memo.
  int32_t oldBlock = storedBlock(field);
  bool reuse = length + kMarks <= kMemoBlock && oldBlock >= 1 && oldBlock < next && fitsAt(oldBlock, length);
  int32_t block = oldBlock;
  if (!reuse) {
    if (!fitsAt(next, length)) return setError(kErrFileTooLarge), -1;
    block = int32_t(next);
    int32_t newNext = block + (length + kMarks + kMemoBlock - 1) / kMemoBlock;
    // The next free block and the mark of byte 4 together.
    uint8_t header[5];
    put32(header, newNext);
    header[4] = kEndMark;
    if (fileWriteAt(handle, 0, header, 5) != 5) return setError(fileWriteError()), -1;
  }
  int32_t offset = block * kMemoBlock;
  int16_t pos = fileSetPos(handle, 1, offset);
  if (pos == kErrPastEnd) {
    fileSetSize(handle, offset);
  } else if (pos < 0) {
    return setError(pos), -1;
  }
  // The text and its end mark in one write: a text rewritten in its own
  // blocks then reads back as the old text or the new one, never as the new
  // one running on into the tail of the old.
  // Over the old blocks, what the write covers is kept first: a write that
  // fails part way there is undone, so a failed rewrite leaves the old text.
  std::string marked, kept;
  try {
    marked.assign(text, size_t(length)).append(size_t(kMarks), char(kEndMark));
    if (reuse) kept.resize(size_t(length) + kMarks);
  } catch (const std::bad_alloc&) {
    return setError(kErrNoMemory), -1;
  }
  if (reuse) {
    int32_t got = fileReadAt(handle, offset, kept.data(), length + kMarks);
    if (got < 0) return setError(kErrReadFailed), -1;
    kept.resize(size_t(got));
  }
  if (fileWriteAt(handle, offset, marked.data(), length + kMarks) != length + kMarks) {
    int16_t code = fileWriteError();
    if (!kept.empty()) fileWriteAt(handle, offset, kept.data(), int32_t(kept.size()));
    return setError(code), -1;
  }
  formatInteger(block, reinterpret_cast<char*>(fieldData(field)), fieldLength(field));
  if (writeRecord(record, true) < 0) {
    // The refused record keeps nothing of this write: the buffer holds the
    // stored record again, with its old block number.
    gotoRecord(record);
    return setError(kErrWriteFailed), -1;
  }
  return length;
}

}  // namespace qbx
