// Memo files of other dialects, read only.
//
// dBASE IV and 7 (.DBT):
//   Offset   Width  Content
//   0        4      next free block, least significant byte first
//   20       2      block size in bytes, least significant byte first (512 when 0)
//   b x size 4      FF FF 08 00: a text stored this way
//            4      its length, these 8 bytes included, least significant byte first
//            ...    the text; a block without FF FF 08 00 holds a text ended by 0x1A,
//                   as in dBASE III
// FoxPro (.FPT):
//   0        4      next free block, most significant byte first
//   6        2      block size in bytes, most significant byte first
//   b x size 4      the block's type: 0 picture, 1 text, 2 object (most significant first)
//            4      the length of what follows (most significant first)
//            ...    the bytes
// Bytes that are no text (a picture, an object, a binary field's memo) are
// given as base64, as the engine shows every binary value.
#include "table/foreign_memo.h"

#include <cstring>
#include <memory>
#include <new>

#include "command/errors.h"
#include "field/text_forms.h"
#include "table/byte_order.h"
#include "table/file_io.h"

namespace qbx {

namespace {

constexpr int32_t kDefaultBlock = 512;
constexpr uint8_t kDbt4Mark[4] = {0xFF, 0xFF, 0x08, 0x00};

// Puts the memo of `length` bytes at `offset` into buffer as its text, from
// character `from` on: the bytes themselves up to an end mark, or their
// base64. The text is cut to what the buffer holds; the next piece starts
// where this one ends.
int32_t deliver(int16_t handle, int64_t offset, int32_t length, int32_t from, bool binary, bool cutAtMarks,
                char* buffer, int32_t bufferSize) {
  if (length < 0) length = 0;
  int32_t room = bufferSize - 1;
  buffer[0] = '\0';
  if (!binary) {
    if (from >= length) return 0;
    int32_t want = length - from < room ? length - from : room;
    int32_t got = want > 0 ? fileReadAt(handle, offset + from, buffer, want) : 0;
    if (got < 0) return setError(kErrReadFailed), -1;
    int32_t n = got;
    if (cutAtMarks)
      for (int32_t k = 0; k < got; ++k)
        if (uint8_t(buffer[k]) == 0x1A || uint8_t(buffer[k]) == 0x1F) {
          n = k;
          break;
        }
    buffer[n] = '\0';
    return n;
  }
  // Base64 from the group that holds character `from`, as many groups as
  // the buffer takes.
  int64_t firstByte = int64_t(from / 4) * 3;
  int32_t skip = from % 4;
  if (firstByte >= length) return 0;
  int64_t want = (int64_t(room) + skip + 3) / 4 * 3;
  if (want > length - firstByte) want = length - firstByte;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(want) + 1]);
  std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(want) / 3 * 4 + 8]);
  if (!bytes || !text) return setError(kErrNoMemory), -1;
  int32_t got = fileReadAt(handle, offset + firstByte, bytes.get(), int32_t(want));
  if (got < 0) return setError(kErrReadFailed), -1;
  size_t n = base64Encode(bytes.get(), size_t(got), text.get(), size_t(want) / 3 * 4 + 8);
  if (n <= size_t(skip)) return 0;
  size_t take = n - size_t(skip) < size_t(room) ? n - size_t(skip) : size_t(room);
  std::memcpy(buffer, text.get() + skip, take);
  buffer[take] = '\0';
  return int32_t(take);
}

}  // namespace

int32_t memoBlockSizeOf(int16_t handle, MemoKind kind) {
  uint8_t head[24] = {};
  if (kind == MemoKind::kDbt3 || fileReadAt(handle, 0, head, sizeof head) < 8) return kDefaultBlock;
  int32_t size = kind == MemoKind::kFpt ? (head[6] << 8 | head[7]) : get16(head + 20);
  return size > 0 ? size : kDefaultBlock;
}

int32_t readForeignMemo(int16_t handle, MemoKind kind, int32_t blockSize, int32_t block, bool binaryField,
                        char* buffer, int32_t bufferSize, int32_t from) {
  if (!buffer || bufferSize <= 0) return -1;
  buffer[0] = '\0';
  if (block <= 0) return 0;
  int64_t offset = int64_t(block) * blockSize;
  if (offset > INT32_MAX) return setError(kErrReadFailed), -1;
  uint8_t head[8];
  int32_t got = fileReadAt(handle, offset, head, 8);
  if (got < 0) return setError(kErrReadFailed), -1;
  if (kind == MemoKind::kFpt) {
    if (got < 8) return 0;
    bool text = getBig32(head) == 1 && !binaryField;
    return deliver(handle, offset + 8, getBig32(head + 4), from, !text, false, buffer, bufferSize);
  }
  if (got == 8 && std::memcmp(head, kDbt4Mark, 4) == 0)
    return deliver(handle, offset + 8, get32(head + 4) - 8, from, binaryField, !binaryField, buffer, bufferSize);
  // A text as dBASE III stores it: up to its end mark.
  if (from > 0) return 0;
  int32_t n = fileReadAt(handle, offset, buffer, bufferSize - 1);
  if (n < 0) return setError(kErrReadFailed), -1;
  if (const void* mark = std::memchr(buffer, kEndMark, size_t(n))) n = int32_t(static_cast<const char*>(mark) - buffer);
  buffer[n] = '\0';
  return n;
}

}  // namespace qbx
