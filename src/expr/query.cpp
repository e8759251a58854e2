// Queries on the selected table: the session's filter and the skip that
// honours it.
//
// The filter is one compiled expression per session (engine.filterCode). Its
// block records the table selected when it was compiled, and its fields are
// always read in that table; a record passes when the value is logical true.
#include "expr/query.h"

#include <cstring>

#include "command/errors.h"
#include "expr/expr.h"
#include "field/field.h"
#include "table/engine.h"
#include "table/records.h"

namespace qbx {

namespace {

// The filter in force. A filter whose table is no longer open counts as
// removed (and is freed), so it never reads fields of a table it was not made for.
bool filterActive() {
  if (!engine.filterCode) return false;
  int16_t slot = expressionTable(engine.filterCode);
  if (slot >= 0 && !isOpenTable(slot)) {
    freeFilter();
    return false;
  }
  return true;
}

}  // namespace

void freeFilter() {
  freeExpression(engine.filterCode);
  engine.filterCode = nullptr;
}

bool recordPassesFilter() {
  if (!engine.filterCode) return true;
  const uint8_t* value = evaluateExpression(engine.filterCode);
  if (!value || resultType() != 'L') return false;
  int16_t flag;
  std::memcpy(&flag, value, sizeof flag);
  return flag != 0;
}

int16_t filteredSkip(int32_t n) {
  if (!filterActive()) return skipRecords(n);
  int32_t direction = n < 0 ? -1 : 1;
  int16_t status = 0;
  while (n != 0) {
    status = skipRecords(direction);
    if (status != 0) break;
    if (recordPassesFilter()) n -= direction;
  }
  return status;
}

int16_t containsText(const char* text, const char* piece) {
  size_t textLength = std::strlen(text), pieceLength = std::strlen(piece);
  if (pieceLength > textLength) return 0;
  for (size_t i = 0; i + pieceLength <= textLength; ++i)
    if (std::memcmp(text + i, piece, pieceLength) == 0) return 1;
  return 0;
}

void dropFilterOfTable(int16_t tableSlot) {
  if (engine.filterCode && expressionTable(engine.filterCode) == tableSlot) freeFilter();
}

}  // namespace qbx
