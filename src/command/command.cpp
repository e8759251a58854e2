// Argument and reply texts, the reply helpers and the number rules of the
// command layer.
#include "command/command.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "command/command_number.h"
#include "command/host_services.h"
#include "table/engine.h"

namespace qbx {

// The command in progress: the host makes one call at a time, and its frame
// carries the arguments every handler reads and the reply it leaves.
CommandFrame* currentFrame = nullptr;

// The cell and its text are one block: every argument, reply and global text
// costs one allocation, not two.
TextHandle* newTextHandle(int32_t size) {
  if (size < 1) size = 1;
  void* block = ::operator new(sizeof(TextHandle) + static_cast<size_t>(size), std::nothrow);
  if (!block) return nullptr;
  auto* cell = new (block) TextHandle{reinterpret_cast<char*>(block) + sizeof(TextHandle), size};
  cell->text[0] = '\0';
  return cell;
}

void freeTextHandle(TextHandle* handle) { ::operator delete(handle); }

TextHandle* textHandleFrom(const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  TextHandle* h = newTextHandle(static_cast<int32_t>(n + 1));
  if (h) std::memcpy(h->text, text, n + 1);
  return h;
}

int16_t pathWithFolder(std::string* path) {
  const char* name = argText(1);
  *path = name ? name : "";
  if (!currentFrame || currentFrame->argCount != 3) return 0;
  const char* given = argText(2);
  std::string folder = given ? given : "";
  if (folder.size() < 3) return kErrFolderTooShort;
  *path = folder + *path;
  if (path->size() > size_t(kNameBytes) - 1) return kErrCannotOpen;
  return 0;
}

bool tooFewArguments(int needed) {
  if (currentFrame && currentFrame->argCount >= needed) return false;
  replyAndFlag(kErrTooFewArguments);
  return true;
}

void freeReply(CommandFrame* frame) {
  if (frame->reply != &frame->shortReply) freeTextHandle(frame->reply);
  frame->reply = nullptr;
}

void replyOwned(TextHandle* text) {
  if (!currentFrame) {
    freeTextHandle(text);
    return;
  }
  freeReply(currentFrame);
  currentFrame->reply = text;
}

void replyText(const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (!currentFrame || n >= sizeof currentFrame->shortText) return replyOwned(textHandleFrom(text));
  // The text may be the frame's own reply.
  std::memmove(currentFrame->shortText, text, n + 1);
  freeReply(currentFrame);
  currentFrame->shortReply = TextHandle{currentFrame->shortText, static_cast<int32_t>(sizeof currentFrame->shortText)};
  currentFrame->reply = &currentFrame->shortReply;
}

void numberText(int32_t number, char* buf) {
  // Written at least twice per command (reply and flag): digits by hand.
  uint32_t magnitude = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (number < 0) *buf++ = '-';
  while (n) *buf++ = digits[--n];
  *buf = '\0';
}

void replyNumber(int32_t number) {
  char buf[12];
  numberText(number, buf);
  replyText(buf);
}

void setErrorFlag(int32_t number) {
  char buf[12];
  numberText(number, buf);
  writeEngineGlobal(EngineGlobal::ErrorFlag, buf);
}

void replyAndFlag(int32_t number) {
  replyNumber(number);
  setErrorFlag(number);
}

void reportStatus(int16_t status) {
  int16_t code = status;
  if (status < 0) code = engine.lastError < 0 ? engine.lastError : int16_t(kErrFailure);
  replyNumber(code);
  setErrorFlag(code);
}

namespace {

// Decimal only, after blanks and tabs: record, table and index numbers.
int32_t readDecimal(const char* p) {
  if (!p) return 0;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace

int16_t commandNumber(const char* text, bool* found) {
  CommandNumber read = readCommandNumber(text);
  *found = read.found;
  return read.number;
}

int32_t argLong(const char* text) { return readDecimal(text); }

int16_t argShort(const char* text) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(readDecimal(text)) & 0xFFFF));
}

const char* versionText() { return "2.0L-WIN/DIR5"; }

const char* bannerText() { return "Quillbox: dBASE III tables, memos and indexes for Lingo"; }

}  // namespace qbx
