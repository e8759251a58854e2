// Memo files of other dialects (dBASE IV and 7 .DBT, FoxPro .FPT), read
// only; the byte tables open foreign_memo.cpp.
#pragma once
#include <cstdint>

#include "table/dialect.h"

namespace qbx {

// The block size the memo file's header gives (512 for dBASE III's).
int32_t memoBlockSizeOf(int16_t handle, MemoKind kind);

// The memo stored at `block` into buffer, NUL-terminated, at most
// bufferSize - 1 bytes: a text as stored, or base64 of bytes that are no
// text (a binary field's memo, a FoxPro picture or object). 0 for block 0.
// The text starts at its character `from` (a later piece of a long text,
// of its base64 for bytes; a dBASE III-style text comes in one piece). The
// length, or -1 with -140.
int32_t readForeignMemo(int16_t handle, MemoKind kind, int32_t blockSize, int32_t block, bool binaryField,
                        char* buffer, int32_t bufferSize, int32_t from = 0);

}  // namespace qbx
