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
#include "table/record_blocks.h"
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

namespace {

bool passes(const uint8_t* value) {
  if (!value || resultType() != 'L') return false;
  int16_t flag;
  std::memcpy(&flag, value, sizeof flag);
  return flag != 0;
}

// The rest of a filtered skip one skipRecords step at a time.
int16_t filteredSkipSteps(int32_t n, int32_t direction) {
  int16_t status = 0;
  while (n != 0) {
    status = skipRecords(direction);
    if (status != 0) break;
    if (recordPassesFilter()) n -= direction;
  }
  return status;
}

// The steps of a filtered skip in physical order, taken on records read in
// blocks: from record `from` of table t, n records that pass, one step at a
// time as skipRecords takes them. Only the record reached is then gone to;
// a step that leaves the table, or a record that cannot be read here, is
// left to skipRecords itself.
int16_t skipOverBlocks(TableEntry& t, int32_t from, int32_t n, int32_t direction) {
  int32_t count = recordCount();
  if (count < 0) return -1;
  RecordBlocks blocks(t, count, RecordBlocks::kGrowing);
  int32_t r = from;
  while (n != 0) {
    int64_t target = int64_t(r) + direction;
    const uint8_t* bytes = target >= 1 && target <= count ? blocks.record(int32_t(target)) : nullptr;
    if (!bytes) {
      if (int16_t s = gotoRecord(r); s != kOk) return s;
      return filteredSkipSteps(n, direction);
    }
    r = int32_t(target);
    if (passes(evaluateExpression(engine.filterCode, EvalRecord{&t, bytes, r}))) n -= direction;
  }
  return gotoRecord(r);
}

}  // namespace

bool recordPassesFilter() {
  if (!engine.filterCode) return true;
  return passes(evaluateExpression(engine.filterCode));
}

int16_t filteredSkip(int32_t n) {
  if (!filterActive()) return skipRecords(n);
  int32_t direction = n < 0 ? -1 : 1;
  // Steps one record at a time while the records reached pass (most skips
  // under a filter most records pass end there); from the first record that
  // fails, in physical order on the filter's own table, the rest of the
  // skip runs over blocks of records.
  TableEntry* t = selectedTable();
  const bool blocks = t && t->orderIndex < 0 && expressionTable(engine.filterCode) == engine.currentTable;
  int16_t status = 0;
  while (n != 0) {
    status = skipRecords(direction);
    if (status != 0) break;
    if (recordPassesFilter()) n -= direction;
    else if (blocks && t->recordNumber > 0) return skipOverBlocks(*t, t->recordNumber, n, direction);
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
