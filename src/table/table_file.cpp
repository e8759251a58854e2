// Table files (.DBF, dBASE III layout). All numbers least significant byte
// first.
//
// Header
//   offset  width  content
//   0       1      version: 0x03 without memo fields, 0x83 with (open takes only these)
//   1       1      year of the last update - 1900
//   2       1      month 1-12
//   3       1      day 1-31
//   4       4      record count, signed
//   8       2      header length: 32 x (fields + 1) + 1
//   10      2      record length: 1 + sum of field lengths (recomputed at open)
//   12      20     zero when written; ignored
//   32      32/fld field descriptors, in field order
//   32 x (fields + 1)  1  0x0D, end of the descriptors
// Records start at the header length, record length bytes each, numbered
// from 1: byte 0 the deletion flag ('*' deleted, blank not), then the fields
// as text. One 0x1A byte follows the last record.
//
// Field descriptor
//   0       11     name, up to 10 of A-Z 0-9 _, NUL-padded; byte 10 NUL
//   11      1      type: C D L M N
//   12      4      zero when written; ignored
//   16      1      length, unsigned
//   17      1      decimals, unsigned
//   18      14     zero when written; ignored
#include "table/table_file.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "command/errors.h"
#include "expr/query.h"
#include "field/field.h"
#include "index/index.h"
#include "table/ascii.h"
#include "table/byte_order.h"
#include "table/dialect.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/new_file.h"
#include "table/record_write.h"
#include "table/records.h"

namespace qbx {

namespace {

constexpr uint8_t kVersionPlain = 0x03;
constexpr uint8_t kVersionMemo = 0x83;
constexpr int kDescriptorSize = 32;
constexpr int32_t kMaxHeaderLength = 32767;
constexpr int32_t kMaxRecordLength = 32767;
constexpr int16_t kMaxFields = 1022;  // 32 x (1022 + 1) + 1 is the last header that fits
constexpr int kMemoBlockSize = 512;

// What an open builds before it takes a slot, so that a failure on the way
// leaves nothing to undo but this.
struct OpenedFile {
  int16_t handle = -1;
  uint8_t head[kHeaderCopySize] = {};
  FieldDesc* fields = nullptr;
  int16_t fieldCount = 0;
  int16_t recordLength = 0;
  uint8_t* buffers = nullptr;
  const Dialect* dialect = nullptr;
  bool writable = true;     // a dialect and field letters the engine writes
  int16_t nullFlags = -1;   // the _NullFlags field, or -1
  // 0 when the open may write its repairs; else the table's TableEntry::readOnly,
  // and the repairs are made in memory only.
  int16_t readOnly = 0;

  ~OpenedFile() {
    delete[] fields;
    delete[] buffers;
    if (handle >= 0) {
      fileUnlock(handle, kHeaderLockOffset, 1);
      fileClose(handle);
    }
  }
};

// Reads and checks the header and builds the field descriptors. Returns 0 or
// the error code. Every byte looked at lies inside what was read.
//
// The header's record length is the length of a record in the file. The
// descriptors run up to the header length or their end mark, whichever
// comes first; another byte in the end mark's place is taken as one when the
// header length and the record length both agree with the descriptors. A
// character field whose decimals byte holds the high byte of its length (as
// several writers store lengths over 255) is read at its full length when
// that makes the fields fill the record. Fields that fill less than the
// record leave padding at its end, which reads keep and writes carry over.
// Any other disagreement is a layout the engine does not understand.
int16_t readHeader(OpenedFile& f) {
  if (fileRead(f.handle, f.head, kHeaderCopySize) != kHeaderCopySize) return kErrNotATable;
  int32_t headerLength = get16(f.head + 8);
  if (headerLength > kMaxHeaderLength) return kErrNotATable;
  const Dialect* dialect = dialectOf(f.head[0]);
  if (!dialect) return kErrNotATable;
  f.dialect = dialect;
  const int32_t first = descriptorStart(*dialect), size = descriptorSize(*dialect);
  // dBASE 7 keeps the type, length and decimals after a 32-byte name.
  const int32_t typeAt = dialect->level7 ? 32 : 11, lengthAt = typeAt + (dialect->level7 ? 1 : 5);
  // Room for the fixed part and the end mark at least.
  if (headerLength < first + 1) return kErrNotATable;

  auto* header = new (std::nothrow) uint8_t[size_t(headerLength)];
  if (!header) return kErrNoMemory;
  struct Free {
    uint8_t* p;
    ~Free() { delete[] p; }
  } freeHeader{header};
  fileSeek(f.handle, 0, 0);
  if (fileRead(f.handle, header, int16_t(headerLength)) != headerLength) return kErrNotATable;

  int32_t stated = get16(header + 10);
  if (stated == 0) return kErrLayoutNotUnderstood;
  if (stated > kMaxRecordLength) return kErrRecordTooLong;

  int32_t at = first;
  while (at + size <= headerLength && header[at] != kHeaderEnd) at += size;
  // The walk stops at the end mark, or with no room left for a descriptor.
  bool marked = at < headerLength && header[at] == kHeaderEnd;
  int32_t count = (at - first) / size;
  // No descriptor before the end mark is no table; a first descriptor cut
  // off by the header length is a layout like any other cut descriptor.
  if (count < 1) return marked ? kErrNotATable : kErrLayoutNotUnderstood;

  // Field lengths as the length bytes give them, and with the high bytes of
  // character fields.
  int32_t plain = 1, wide = 1;
  bool anyHigh = false;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* d = header + first + size * i;
    plain += d[lengthAt];
    bool high = d[typeAt] == 'C' && d[lengthAt + 1] != 0;
    wide += d[lengthAt] + (high ? 256 * d[lengthAt + 1] : 0);
    anyHigh = anyHigh || high;
  }
  bool useHigh = anyHigh && wide == stated;
  int32_t sum = useHigh ? wide : plain;
  if (sum > stated) return kErrLayoutNotUnderstood;
  // Without its end mark the header must say exactly where the descriptors
  // end, and the fields must fill the record: otherwise the walk may have
  // stopped inside a descriptor.
  if (!marked && !(at < headerLength && at + 1 == headerLength && sum == stated)) return kErrLayoutNotUnderstood;

  f.fields = new (std::nothrow) FieldDesc[size_t(count)]();
  if (!f.fields) return kErrNoMemory;
  f.writable = dialect->written;
  int32_t offset = 1;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* d = header + first + size * i;
    FieldDesc& fd = f.fields[i];
    std::memcpy(fd.name, d, 10);
    fd.name[10] = '\0';  // another program may leave byte 10 set
    fd.type = char(d[typeAt]);
    bool high = useHigh && fd.type == 'C';
    fd.length = int16_t(d[lengthAt] + (high ? 256 * d[lengthAt + 1] : 0));
    fd.decimals = high ? int16_t(0) : int16_t(d[lengthAt + 1]);
    fd.offset = int16_t(offset);
    if (fd.length == 0) return kErrNotATable;
    bool writable = true;
    // The rest of the engine reads dates as 8 characters and memo block
    // numbers as 10 (or 4 bytes); a shorter field would send those reads
    // past it.
    if (settleFieldForm(fd, *dialect, &writable) < 0)
      return (fd.type == 'D' || fd.type == 'M') && dialect->written ? kErrNotATable : kErrLayoutNotUnderstood;
    f.writable = f.writable && writable;
    offset += fd.length;
  }
  f.fieldCount = int16_t(count);
  f.recordLength = int16_t(stated);
  f.nullFlags = assignNullBits(f.fields, f.fieldCount, header, *dialect);
  return 0;
}

int16_t writeCountAt(OpenedFile& f, int32_t count) {
  uint8_t bytes[4];
  put32(bytes, count);
  if (!f.readOnly && fileWriteAt(f.handle, 4, bytes, 4) != 4) return kErrCannotRepair;
  put32(f.head + 4, count);
  return 0;
}

// Ends the file after `count` records with the end mark. The mark goes in
// before the cut, so that a cut that does not happen leaves the bytes after
// the mark as no record.
int16_t endAfter(OpenedFile& f, int32_t headerLength, int32_t count) {
  int32_t end = headerLength + count * f.recordLength;
  if (f.readOnly) {
    // Read as the repaired file would be: the records end where the count says.
    fileViewAs(f.handle, end + 1);
    return 0;
  }
  uint8_t byte = 0;
  if (fileSize(f.handle) <= end || fileReadAt(f.handle, end, &byte, 1) != 1 || byte != kEndMark)
    if (fileWriteAt(f.handle, end, &kEndMark, 1) != 1) return kErrCannotRepair;
  if (fileSize(f.handle) != end + 1 && fileSetSize(f.handle, end + 1) != 0) return kErrCannotRepair;
  return 0;
}

// Of the whole records after record `from`, up to record `whole`, how many
// in a row have a deletion flag (blank or '*'); -1 when they cannot be read.
int32_t flaggedRecordsAfter(OpenedFile& f, int32_t headerLength, int32_t from, int32_t whole) {
  uint8_t chunk[16384];
  int32_t perChunk = int32_t(sizeof chunk) / f.recordLength;
  if (perChunk < 1) perChunk = 1;
  int32_t r = from;
  while (r < whole) {
    int32_t n = whole - r < perChunk ? whole - r : perChunk;
    int32_t bytes = n * f.recordLength;
    if (bytes > int32_t(sizeof chunk)) bytes = 1;  // one record longer than the chunk: its flag alone
    if (fileReadAt(f.handle, headerLength + int64_t(r) * f.recordLength, chunk, bytes) != bytes) return -1;
    for (int32_t k = 0; k < n; ++k) {
      uint8_t flag = chunk[k * f.recordLength];
      if (flag != ' ' && flag != '*') return r + k - from;
    }
    r += n;
  }
  return whole - from;
}

// True when record n (from 1) is fill an open table wrote past its records:
// an end mark or a fill byte, then fill bytes only. No record of the engine
// holds a NUL; -1 when it cannot be read.
int16_t isFillRecord(OpenedFile& f, int32_t headerLength, int32_t n) {
  uint8_t chunk[16384];
  int64_t at = headerLength + int64_t(n - 1) * f.recordLength;
  for (int32_t done = 0; done < f.recordLength;) {
    int32_t want = f.recordLength - done < int32_t(sizeof chunk) ? f.recordLength - done : int32_t(sizeof chunk);
    if (fileReadAt(f.handle, at + done, chunk, want) != want) return -1;
    for (int32_t k = 0; k < want; ++k)
      if (chunk[k] != kFillByte && !(done + k == 0 && chunk[k] == kEndMark)) return 0;
    done += want;
  }
  return 1;
}

// Of the whole records after record `from`, up to record `whole`, how many
// in a row were written whole: a deletion flag and no fill byte, as a record
// torn inside the fill holds its flag and then fill. -1 when unreadable.
int32_t writtenRecordsAfter(OpenedFile& f, int32_t headerLength, int32_t from, int32_t whole) {
  // Appends at normal and off leave the count behind for a whole session, so
  // there may be many: they are read a chunk of records at a time.
  constexpr int32_t kChunkBytes = 65536;
  const int32_t perChunk = f.recordLength < kChunkBytes ? kChunkBytes / f.recordLength : 1;
  std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[size_t(perChunk) * size_t(f.recordLength)]);
  if (!chunk) return -1;
  for (int32_t r = from; r < whole;) {
    const int32_t n = whole - r < perChunk ? whole - r : perChunk;
    const int32_t bytes = n * f.recordLength;
    if (fileReadAt(f.handle, headerLength + int64_t(r) * f.recordLength, chunk.get(), bytes) != bytes) return -1;
    for (int32_t k = 0; k < n; ++k, ++r) {
      const uint8_t* p = chunk.get() + size_t(k) * size_t(f.recordLength);
      if ((p[0] != ' ' && p[0] != '*') || std::memchr(p, kFillByte, size_t(f.recordLength))) return r - from;
    }
  }
  return whole - from;
}

// The count of a file an open table left longer than its records (a crash
// came before the close cut the fill off; see fileSetGrowing). The records
// that count names but that are fill are an append whose count reached the
// disk before its record: they go. Otherwise records past the count that
// were written whole are counted in, as below. -1 when unreadable.
int32_t countInFill(OpenedFile& f, int32_t headerLength, int32_t stated, int32_t whole) {
  int32_t count = stated;
  // A count of 0 names no record that could be fill; the records past it
  // are counted in as after any other count.
  while (count > 0) {
    int16_t fill = isFillRecord(f, headerLength, count);
    if (fill < 0) return -1;
    if (!fill) break;
    --count;
  }
  if (count < stated) return count;
  int32_t written = writtenRecordsAfter(f, headerLength, stated, whole);
  return written < 0 ? -1 : stated + written;
}

// Brings the record count in line with the records the file really holds,
// trusting the file's length, so that no record is invented or dropped. A
// file shorter than its count gets the count of its whole records (a partial
// record at the end is cut, nothing is padded). Whole records past the count
// are counted in as long as their flags are deletion flags: the end mark of
// a cut lies on the flag of the first record past the new end, so a cut that
// stopped before writing its end mark reads back as before it. A file left
// longer than its records by an open table is read past its count by the
// rule for fill (countInFill) and cut back. A count that is negative or
// names a length outside the 32-bit offsets is refused.
//
// The end mark and the cut come before the count, so that an open stopped
// part way leaves what the next open repairs the same way.
int16_t repairRecordCount(OpenedFile& f) {
  int32_t headerLength = get16(f.head + 8);
  int32_t length = fileSize(f.handle);
  if (length < headerLength) return kErrCannotRepair;
  int32_t whole = (length - headerLength) / f.recordLength;
  int32_t stated = get32(f.head + 4);
  if (stated < 0 || int64_t(headerLength) + int64_t(stated) * f.recordLength + 1 > INT32_MAX)
    return kErrCannotRepair;
  // A file left long ends in a fill byte (a closed file ends in its end mark
  // or its last record), and reaches at least to the end of the records its
  // count names: an append whose count reached the disk while the write
  // that grew the file did not leaves exactly that. Only then are fill bytes
  // looked for, so a file of another program with NULs in its records opens
  // as it always has.
  const int32_t countEnd = headerLength + stated * f.recordLength;
  uint8_t last = 0xFF;
  bool endsInFill = length > headerLength && length >= countEnd &&
                    fileReadAt(f.handle, length - 1, &last, 1) == 1 && last == kFillByte;
  int32_t count = whole;
  if (endsInFill) {
    count = countInFill(f, headerLength, stated, whole);
    if (count < 0) return kErrCannotRepair;
    // Another program's file whose last record (or end mark) ends in a NUL.
    if (count == stated && length <= countEnd + 1) return 0;
  } else if (whole == stated) {
    return 0;
  } else if (whole > stated) {
    int32_t flagged = flaggedRecordsAfter(f, headerLength, stated, whole);
    if (flagged < 0) return kErrCannotRepair;
    count = stated + flagged;
    // What follows the records counted in is cut only behind an end mark;
    // a whole record's worth of bytes of another kind is no record the
    // rules know, and the open leaves the file as it is.
    if (count < whole) {
      uint8_t flag = 0;
      if (fileReadAt(f.handle, headerLength + int64_t(count) * f.recordLength, &flag, 1) != 1)
        return kErrCannotRepair;
      if (flag != kEndMark) return kErrLayoutNotUnderstood;
    }
  }
  if (int16_t code = endAfter(f, headerLength, count)) return code;
  return count == stated ? int16_t(0) : writeCountAt(f, count);
}

// A new memo file: the next free block 1, the rest of the block zero.
constexpr uint8_t kNewMemoHeader[kMemoBlockSize] = {1, 0, 0, 0};

// Creates the file at `path` holding `bytes`, failing when it exists.
int16_t writeNewFile(const char* path, const uint8_t* bytes, int32_t size) {
  int16_t handle = fileOpen(path, kCreateNew);
  if (handle < 0) return -1;
  bool written = fileWriteAt(handle, 0, bytes, size) == size;
  bool closed = fileClose(handle) == 1;
  if (!written || !closed) return setError(kErrWriteFailed), -1;
  return 0;
}

// Writes the new table (and memo file) beside the files they replace and
// renames them over those only when both are written: the table first, so
// that a replace cut off between the two leaves the new, empty table with
// the old memo file, which no record names.
int16_t replaceFiles(const char* tablePath, const uint8_t* header, int32_t size, const char* memoPath) {
  NewFile table, memo;
  if (openNewFile(table, tablePath) < 0) return -1;
  if (fileWriteAt(table.handle, 0, header, size) != size) return setError(kErrWriteFailed), -1;
  if (memoPath) {
    if (openNewFile(memo, memoPath) < 0) return -1;
    if (fileWriteAt(memo.handle, 0, kNewMemoHeader, kMemoBlockSize) != kMemoBlockSize)
      return setError(kErrWriteFailed), -1;
  }
  int16_t handle = -1;
  if (putInPlace(table, &handle) < 0) return -1;
  fileClose(handle);
  if (memoPath) {
    if (putInPlace(memo, &handle) < 0) return -1;
    fileClose(handle);
  }
  return fileSyncFolder(table.target) < 0 ? setError(kErrWriteFailed), int16_t(-1) : int16_t(0);
}

bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void todayBytes(uint8_t* ymd) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  ymd[0] = uint8_t(local.tm_year);
  ymd[1] = uint8_t(local.tm_mon + 1);
  ymd[2] = uint8_t(local.tm_mday);
}

int16_t findOpenTable(const char* name) {
  if (!engine.tableList) return -1;
  char wanted[kNameBytes];
  withDefaultExtension(wanted, name, ".DBF");
  if (!wanted[0]) return -1;
  for (int16_t t = engine.openTables; t >= 0 && engine.tableList->valid(t); t = tableAt(t).prev)
    if (std::strcmp(tableAt(t).fileName, wanted) == 0) return t;
  return -1;
}

int16_t selectTable(int16_t slot) {
  if (!isOpenTable(slot)) return -1;
  engine.currentTable = slot;
  return slot;
}

int16_t openTable(const char* name) {
  if (engine.needsInit && initEngine() < 0) return -1;
  int16_t already = findOpenTable(name);
  if (already >= 0) {
    engine.currentTable = already;
    return already;
  }
  char identity[kNameBytes], disk[kNameBytes], found[kNameBytes];
  withDefaultExtension(identity, name, ".DBF");
  diskPathWithExtension(disk, name, ".DBF");
  if (!identity[0]) return setError(kErrCannotOpen), -1;

  // The file may be one an open table has appended to with its count left
  // behind (another name of it): this open reads the header's count.
  settleRecordCounts();
  OpenedFile f;
  f.handle = fileOpen(disk, kOpenExisting, found);
  if (f.handle < 0) return -1;
  f.readOnly = fileWriteRefusal(f.handle);
  // A pack, removal or replacing create that stopped before its rename
  // left the table as it was, or the new table with the old memo file.
  // What is read only leaves them: they change nothing it reads.
  if (!f.readOnly) {
    removeNewFile(found);
    char memo[kNameBytes];
    memoNameFor(memo, found, true);
    if (memo[0]) removeNewFile(memo);
  }
  fileLock(f.handle, kHeaderLockOffset, 1, 1);
  if (int16_t code = readHeader(f)) return setError(code), -1;
  // Another dialect is read, never written: no repair reaches its file.
  if (!f.writable) {
    f.readOnly = kErrDialectReadOnly;
    fileKeepForReading(f.handle);  // a file that is only read holds no writer's lock
  }

  f.buffers = new (std::nothrow) uint8_t[2 * size_t(f.recordLength) + 1];
  if (!f.buffers) return setError(kErrNoMemory), -1;
  std::memset(f.buffers, ' ', 2 * size_t(f.recordLength));
  f.buffers[2 * size_t(f.recordLength)] = '\0';

  if (int16_t code = repairRecordCount(f)) return setError(code), -1;

  int16_t slot = allocSlot(*engine.tableList, engine.openTables);
  if (slot < 0) return -1;
  engine.openTables = slot;
  TableEntry& t = tableAt(slot);
  std::memcpy(t.fileName, identity, kNameBytes);
  std::memcpy(t.diskPath, found, kNameBytes);
  t.handle = f.handle;
  t.readOnly = f.readOnly;
  if (!t.readOnly) fileSetGrowing(t.handle, true);
  t.lockedRecord = 0;
  t.lockState = 0;
  t.memoHandle = -1;
  t.recordNumber = 0;
  t.recordLength = f.recordLength;
  t.savedRecord = f.buffers;
  t.record = f.buffers + f.recordLength;
  t.fieldCount = f.fieldCount;
  t.fields = f.fields;
  t.firstIndex = -1;
  t.orderIndex = -1;
  std::memcpy(t.headerCopy, f.head, kHeaderCopySize);
  t.nullFlags = f.nullFlags;
  t.memoBlockSize = 0;
  f.handle = -1;
  f.buffers = nullptr;
  f.fields = nullptr;

  engine.currentTable = slot;
  fileUnlock(t.handle, kHeaderLockOffset, 1);
  return slot;
}

int16_t createTable(const char* name, int16_t fieldCount, const FieldDesc* definitions,
                    int16_t failIfExists) {
  if (engine.needsInit && initEngine() < 0) return -1;
  char identity[kNameBytes], disk[kNameBytes];
  withDefaultExtension(identity, name, ".DBF");
  diskPathWithExtension(disk, name, ".DBF");
  if (!identity[0]) return setError(kErrCannotCreate), -1;
  // Refused before the open table of that name is closed for it.
  if (readingSession()) return setError(kErrReadOnly), -1;

  int16_t open = findOpenTable(name);
  if (open >= 0) {
    if (failIfExists) return setError(kErrCannotCreate), -1;
    engine.currentTable = open;
    if (closeTable() < 0) return -1;
  }
  if (fieldCount < 1 || fieldCount > kMaxFields || !definitions) return setError(kErrCannotCreate), -1;

  int32_t size = kDescriptorSize * fieldCount + 34;
  auto* header = new (std::nothrow) uint8_t[size_t(size)]();
  if (!header) return setError(kErrNoMemory), -1;
  struct Free {
    uint8_t* p;
    ~Free() { delete[] p; }
  } freeHeader{header};

  bool hasMemo = false;
  int32_t recordLength = 0;
  for (int16_t i = 0; i < fieldCount; ++i) {
    uint8_t* d = header + kDescriptorSize * (i + 1);
    const FieldDesc& def = definitions[i];
    char fieldName[11];
    std::memcpy(fieldName, def.name, 10);
    fieldName[10] = '\0';
    upperCase(fieldName);
    size_t keep = 0;
    while (keep < 10 && isNameCharacter(fieldName[keep])) ++keep;
    std::memset(fieldName + keep, 0, 11 - keep);
    std::memcpy(d, fieldName, 11);

    char type = asciiUpper(def.type);
    int32_t length = def.length < 1 ? 1 : def.length > 254 ? 254 : def.length;
    int32_t decimals = 0;
    switch (type) {
      case 'L': length = 1; break;
      case 'D': length = 8; break;
      case 'M': length = 10; hasMemo = true; break;
      case 'N':
        if (length > 19) length = 19;
        // A negative count from the field list would become 255 in the byte.
        decimals = def.decimals < 0 ? 0 : def.decimals;
        if (length <= 2)
          decimals = 0;
        else if (decimals >= length - 1)
          decimals = length - 2;
        break;
      default: type = 'C'; break;
    }
    d[11] = uint8_t(type);
    d[16] = uint8_t(length);
    d[17] = uint8_t(decimals);
    recordLength += length;
  }
  // Refused here rather than left to the open, which would find the new
  // file unusable after it had replaced the old one.
  if (recordLength + 1 > kMaxRecordLength) return setError(kErrRecordTooLong), -1;

  header[size - 2] = kHeaderEnd;
  header[size - 1] = kEndMark;
  header[0] = hasMemo ? kVersionMemo : kVersionPlain;
  todayBytes(header + 1);
  put16(header + 8, uint16_t(kDescriptorSize * (fieldCount + 1) + 1));
  put16(header + 10, uint16_t(recordLength + 1));

  char memo[kNameBytes] = {};
  if (hasMemo) {
    memoNameFor(memo, disk, true);
    if (!memo[0]) return setError(kErrCannotCreate), -1;
  }
  if (failIfExists) {
    if (writeNewFile(disk, header, size) < 0) return -1;
    if (hasMemo && writeNewFile(memo, kNewMemoHeader, kMemoBlockSize) < 0) return -1;
  } else if (replaceFiles(disk, header, size, hasMemo ? memo : nullptr) < 0) {
    return -1;
  }
  return openTable(name);
}

int16_t closeTable() {
  TableEntry* selected = selectedTable();
  if (!selected || !isOpenTable(engine.currentTable)) return setError(kErrNoTable), -1;
  int16_t slot = engine.currentTable;
  int16_t result = 0;

  // Indexes first: closing one may still look at its table. Each goes even
  // when its file cannot be flushed: left behind, it would name this slot
  // after a later open has given it to another table.
  while (tableAt(slot).firstIndex >= 0) {
    int16_t head = tableAt(slot).firstIndex;
    if (indexClose(head, true) < 0) result = -1;
    // An index that is not let go leaves the chain as it was; stop rather than spin.
    if (tableAt(slot).firstIndex == head) break;
  }
  tableAt(slot).orderIndex = -1;
  dropFilterOfTable(slot);

  TableEntry& t = tableAt(slot);
  delete[] t.savedRecord;
  delete[] t.fields;
  t.savedRecord = t.record = nullptr;
  t.fields = nullptr;
  t.fieldCount = 0;

  if (t.memoHandle >= 0) {
    // The table goes whatever happens, so its files are let go unflushed
    // rather than left open under handles nothing names any more.
    if (fileClose(t.memoHandle, true) != 1) {
      setError(kErrWriteFailed);
      result = -1;
    }
    t.memoHandle = -1;
  }

  // The count of appends that left it behind, then the date. The date
  // reaches the file only when it is later than the stored one. The
  // bytes compare unsigned, so years from 2028 on (year byte 128 and above)
  // still count as later than the years before.
  lockTable(0, 1);
  if (settleRecordCount(t) < 0) result = -1;
  uint8_t stored[3];
  fileSeek(t.handle, 1, 0);
  if (t.readOnly) {
    // A table that was only read has no later date to write.
  } else if (fileRead(t.handle, stored, 3) != 3) {
    setError(kErrReadFailed);
    result = -1;
  } else if (std::memcmp(t.headerCopy + 1, stored, 3) > 0) {
    fileSeek(t.handle, 1, 0);
    if (fileWrite(t.handle, t.headerCopy + 1, 3) != 3) {
      setError(kErrWriteFailed);
      result = -1;
    }
  }
  if (unlockTable(-1) < 0) result = -1;

  int16_t handle = t.handle;
  t.handle = -1;
  int16_t neighbour = releaseSlot(*engine.tableList, slot);
  if (slot == engine.openTables) engine.openTables = neighbour;
  engine.currentTable = engine.openTables;
  if (fileClose(handle, true) != 1) {
    setError(kErrWriteFailed);
    result = -1;
  }
  return result;
}

int16_t tableStoredState(StoredState* state) {
  TableEntry* t = selectedTable();
  if (!t) return setError(kErrNoTable), -1;
  // What the header says once the appends of this session are counted in.
  if (settleRecordCount(*t) < 0) return -1;
  uint8_t bytes[4];
  if (fileReadAt(t->handle, 4, bytes, 4) != 4) return setError(kErrReadFailed), -1;
  state->storedCount = get32(bytes);
  state->count = recordCountOf(*t);
  if (state->count < 0) return -1;
  // An open table that writes may run ahead of its records by fill, which
  // its close cuts off: that is no mend.
  state->storedLength = t->readOnly ? fileStoredLength(t->handle) : fileSize(t->handle);
  state->length = int64_t(recordOffset(*t, state->count + 1)) + 1;
  // A table of another dialect is never opened for writing: nothing of it
  // is mended (it is read as the repair would leave it all the same).
  if (t->readOnly == kErrDialectReadOnly) {
    state->length = state->storedLength;
    state->storedCount = state->count;
  }
  return 0;
}

int16_t closeAllTables() {
  while (engine.openTables >= 0) {
    if (!isOpenTable(engine.currentTable)) engine.currentTable = engine.openTables;
    if (closeTable() < 0) return -1;
  }
  return 0;
}

}  // namespace qbx
