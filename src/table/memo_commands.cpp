// Memo commands: read (24) and write (25) the memo text of a field of the
// current record, optionally scrambled, and read a text of any length in
// pieces (49).
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "command/command.h"
#include "command/errors.h"
#include "command/utility.h"
#include "field/field.h"
#include "table/engine.h"
#include "table/memo.h"
#include "table/records.h"
#include "table/table_commands.h"

namespace qbx {

namespace {

int argCount() { return currentFrame ? currentFrame->argCount : 0; }

}  // namespace

void commandReadMemo() {
  int16_t field = fieldIndexByName(argText(1));
  if (field < 0 || !isMemoForm(*fieldDescriptor(field))) return replyAndFlag(kErrNoField);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(kMemoTextLimit) + 1]);
  if (!buffer) {
    setErrorFlag(kErrFailure);
    return replyText("");
  }
  if (readMemo(field, currentRecordNumber(), buffer.get(), kMemoTextLimit + 1) < 0)
    return replyAndFlag(engine.lastError < 0 ? engine.lastError : int16_t(kErrFailure));
  if (argCount() >= 3) {
    char option = argText(2)[0];
    if (option != 'D' && option != 'd') return replyAndFlag(kErrTooFewArguments);
    if (argCount() >= 4) {
      int16_t rc = scrambleText(buffer.get(), argText(3), kUnscramble);
      if (rc < 0) return replyAndFlag(rc);
    }
  }
  setErrorFlag(0);
  replyText(buffer.get());
}

// 49: FIELD, FROM (bytes of the text already read). The next piece of at
// most kMemoTextLimit bytes; a reply shorter than that is the last piece.
// Texts that other programs wrote may be longer than 24 reads in one call.
void commandReadMemoPiece() {
  int16_t field = fieldIndexByName(argText(1));
  if (field < 0 || !isMemoForm(*fieldDescriptor(field))) return replyAndFlag(kErrNoField);
  // FROM is a count of bytes: decimal digits only, as a script writes one.
  const char* digits = argText(2);
  int64_t from = 0;
  if (!*digits) return replyAndFlag(kErrTooFewArguments);
  for (const char* c = digits; *c; ++c) {
    if (*c < '0' || *c > '9' || from > INT32_MAX / 10) return replyAndFlag(kErrTooFewArguments);
    from = from * 10 + (*c - '0');
  }
  if (from > INT32_MAX) return replyAndFlag(kErrTooFewArguments);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(kMemoTextLimit) + 1]);
  if (!buffer) {
    setErrorFlag(kErrFailure);
    return replyText("");
  }
  if (readMemoPiece(field, currentRecordNumber(), int32_t(from), buffer.get(), kMemoTextLimit + 1) < 0)
    return replyAndFlag(engine.lastError < 0 ? engine.lastError : int16_t(kErrFailure));
  setErrorFlag(0);
  replyText(buffer.get());
}

void commandWriteMemo() {
  if (currentRecordNumber() == 0) return replyAndFlag(kErrNoSuchRecord);
  int16_t field = fieldIndexByName(argText(1));
  if (field < 0 || fieldType(field) != 'M') return replyAndFlag(kErrNoField);
  const char* given = argText(2);
  size_t length = std::strlen(given);
  // Over the limit the text is refused as a whole (by writeMemo), never cut.
  int32_t count = length > size_t(kMemoTextLimit) ? kMemoTextLimit + 1 : int32_t(length);
  std::string text;
  if (argCount() >= 4) {
    char option = argText(3)[0];
    if (option != 'E' && option != 'e') return replyAndFlag(kErrTooFewArguments);
    text.assign(given, length);
    // An option without its key scrambles with an empty key: -960.
    int16_t rc = scrambleText(text.data(), argCount() >= 5 ? argText(4) : "", kScramble);
    if (rc < 0) return replyAndFlag(rc);
    // A scrambled byte of 0 ends the text there, as for every later use.
    given = text.c_str();
    length = std::strlen(given);
    count = length > size_t(kMemoTextLimit) ? kMemoTextLimit + 1 : int32_t(length);
  }
  int32_t written = writeMemo(field, currentRecordNumber(), given, count);
  reportStatus(written < 0 ? int16_t(-1) : int16_t(written));
}

}  // namespace qbx
