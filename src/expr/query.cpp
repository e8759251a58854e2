// Queries on the selected table: the session's filter (35) and the skip that
// honours it (14), the sum of a numeric field (22), and the memo search (40).
//
// The filter is one compiled expression per session (engine.filterCode). Its
// block records the table selected when it was compiled, and its fields are
// always read in that table; a record passes when the value is logical true.
#include "expr/query.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "command/command.h"
#include "command/errors.h"
#include "expr/expr.h"
#include "field/field.h"
#include "table/ascii.h"
#include "table/engine.h"
#include "table/memo.h"
#include "table/records.h"

namespace qbx {

namespace {

constexpr int kPieceMax = 255;  // the memo search looks for at most this many characters

// The table slot recorded at the head of a compiled block (bytes 1-8, a double).
int16_t tableOfBlock(const uint8_t* block) {
  double slot;
  std::memcpy(&slot, block + 1, sizeof slot);
  return int16_t(slot);
}

void freeFilter() {
  freeExpression(engine.filterCode);
  engine.filterCode = nullptr;
}

// The filter in force. A filter whose table is no longer open counts as
// removed (and is freed), so it never reads fields of a table it was not made for.
bool filterActive() {
  if (!engine.filterCode) return false;
  int16_t slot = tableOfBlock(engine.filterCode);
  if (slot >= 0 && !isOpenTable(slot)) {
    freeFilter();
    return false;
  }
  return true;
}

}  // namespace

bool recordPassesFilter() {
  if (!engine.filterCode) return true;
  const uint8_t* value = evaluateExpression(engine.filterCode);
  if (!value || resultType() != 'L') return false;
  int16_t flag;
  std::memcpy(&flag, value, sizeof flag);
  return flag != 0;
}

void filteredSkip(int32_t n) {
  if (!filterActive()) {
    lastStatus = skipRecords(n);
    return reportStatus(lastStatus);
  }
  int32_t direction = n < 0 ? -1 : 1;
  lastStatus = 0;
  while (n != 0) {
    lastStatus = skipRecords(direction);
    if (lastStatus != 0) break;
    if (recordPassesFilter()) n -= direction;
  }
  reportStatus(lastStatus);
}

int16_t containsText(const char* text, const char* piece) {
  size_t textLength = std::strlen(text), pieceLength = std::strlen(piece);
  if (pieceLength > textLength) return 0;
  for (size_t i = 0; i + pieceLength <= textLength; ++i)
    if (std::memcmp(text + i, piece, pieceLength) == 0) return 1;
  return 0;
}

void dropFilterOfTable(int16_t tableSlot) {
  if (engine.filterCode && tableOfBlock(engine.filterCode) == tableSlot) freeFilter();
}

void commandSkip() {
  engine.lastError = 0;
  if (tooFewArguments(2)) return;
  int32_t n = argLong(argText(1));
  if (n != 0) return filteredSkip(n);
  int32_t current = currentRecordNumber();
  if (current == 0) return replyAndFlag(kErrNoSuchRecord);
  lastStatus = gotoRecord(current);  // reads the record from the file again
  reportStatus(lastStatus);
}

void commandSetFilter() {
  engine.lastError = 0;
  if (tooFewArguments(2)) return;
  freeFilter();
  const char* text = argText(1);
  if (text[std::strspn(text, " ")] == '\0') {
    replyNumber(0);
    return setErrorFlag(0);
  }
  uint8_t* block = nullptr;
  if (compileExpression(text, &block) < 0)
    return replyAndFlag(engine.lastError < 0 ? engine.lastError : int16_t(kErrFailure));
  engine.filterCode = block;
  lastStatus = goTop();
  if (lastStatus != 0 || recordPassesFilter()) return reportStatus(lastStatus);
  filteredSkip(1);
}

void sumField() {
  engine.lastError = 0;
  TableEntry* table = selectedTable();
  if (!table) {
    replyNumber(0);
    return setErrorFlag(kErrNoTable);
  }
  if (tooFewArguments(2)) return;
  int16_t field = fieldIndexByName(argText(1));
  if (field < 0) return replyAndFlag(kErrNoField);
  if (fieldType(field) != 'N') return replyAndFlag(kErrNotNumeric);
  int32_t count = recordCount();
  if (count <= 0) return replyAndFlag(kErrFailure);
  int32_t savedNumber = table->recordNumber;
  double sum = 0.0;
  for (int64_t r = 1; r <= count; ++r) {
    gotoRecord(int32_t(r));
    char* text = fieldText(field);
    trimFieldText(text, 'N');
    sum += parseNumber(text);
  }
  // Back where the table stood. Unpositioned stays unpositioned: a go to
  // record 0 would blank the buffer but leave the table on the last record.
  if (savedNumber > 0) {
    gotoRecord(savedNumber);
  } else {
    gotoRecord(0);
    table->recordNumber = savedNumber;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%G", sum);
  replyText(text);
  setErrorFlag(0);
}

void commandSearchMemo() {
  engine.lastError = 0;
  if (tooFewArguments(3)) return;
  char piece[kPieceMax + 1];
  std::snprintf(piece, sizeof piece, "%s", argText(2));
  upperCase(piece);
  int32_t r = currentRecordNumber();
  int16_t field = fieldIndexByName(argText(1));
  if (field < 0) return replyAndFlag(kErrNoField);
  if (fieldType(field) != 'M') return replyAndFlag(kErrNotMemo);
  // One buffer for the whole search, large enough for every stored memo text.
  std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(kMemoTextLimit) + 1]);
  if (!text) {
    setErrorFlag(kErrFailure);
    return replyText("-1");
  }
  for (;;) {
    if (readMemo(field, r, text.get(), kMemoTextLimit + 1) < 0)
      return replyAndFlag(engine.lastError < 0 ? engine.lastError : int16_t(kErrFailure));
    upperCase(text.get());
    if (containsText(text.get(), piece)) {
      replyNumber(0);
      return setErrorFlag(0);
    }
    r += 1;
    gotoRecord(r);
    if (r > recordCount()) break;
  }
  replyNumber(3);
  setErrorFlag(0);
}

}  // namespace qbx
