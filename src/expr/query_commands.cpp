// Query commands: the filter (35), the sum of a numeric field (22) and the
// memo search (40).
//
// The filter is one compiled expression per session (engine.filterCode). Its
// block records the table selected when it was compiled, and its fields are
// always read in that table; a record passes when the value is logical true.
#include "expr/query_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "command/command.h"
#include "command/errors.h"
#include "expr/expr.h"
#include "expr/query.h"
#include "field/decimal_sum.h"
#include "field/field.h"
#include "field/text_forms.h"
#include "table/ascii.h"
#include "table/engine.h"
#include "table/memo.h"
#include "table/record_blocks.h"
#include "table/records.h"

namespace qbx {

namespace {

constexpr int kPieceMax = 255;  // the memo search looks for at most this many characters

}  // namespace

void commandSetFilter() {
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
  int16_t status = goTop();
  if (status == 0 && !recordPassesFilter()) status = filteredSkip(1);
  reportStatus(status);
}

// Its minimum waits for the table check: with no table selected even a short
// call answers 0 and flags -240.
void sumField() {
  TableEntry* table = selectedTable();
  if (!table) {
    replyNumber(0);
    return setErrorFlag(kErrNoTable);
  }
  if (tooFewArguments(2)) return;
  int16_t field = fieldIndexByName(argText(1));
  if (field < 0) return replyAndFlag(kErrNoField);
  if (!isNumberForm(*fieldDescriptor(field))) return replyAndFlag(kErrNotNumeric);
  int32_t count = recordCount();
  if (count <= 0) return replyAndFlag(kErrFailure);
  int32_t savedNumber = table->recordNumber;
  // The records are read in blocks; one that cannot be read there is gone
  // to. A record that cannot be read at all fails the sum: adding whatever
  // the buffer held would answer a wrong total as if it were right.
  int16_t failed = 0;
  RecordBlocks blocks(*table, count, RecordBlocks::kReadThrough);
  const FieldDesc& f = *fieldDescriptor(field);
  const int32_t length = std::clamp<int32_t>(f.length, 0, kFieldTextMax);
  const bool inRecord = f.offset >= 0 && f.offset + length <= table->recordLength;
  // Numbers as the engine writes them are summed exactly, place by place;
  // the rest are read one by one and added to that total.
  DecimalSum exact(length, f.decimals);
  const bool exactForm = inRecord && f.form == kFormLetter && f.type == 'N' && exact.usable();
  const int32_t fieldEnd = f.offset + length;
  const size_t recordLength = size_t(table->recordLength);
  double rest = 0.0;
  char value[kFieldTextMax + 1];
  for (int32_t r = 1; r <= count;) {
    int32_t n = 0;
    const uint8_t* run = blocks.run(r, &n);
    if (run && inRecord) {
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t* bytes = run + size_t(i) * recordLength;
        if (exactForm) {
          if (fieldEnd >= DecimalSum::kWindowBytes) {
            i += exact.addRun(bytes + fieldEnd - DecimalSum::kWindowBytes, recordLength, n - i);
            if (i == n) break;
            bytes = run + size_t(i) * recordLength;
          } else {
            uint8_t window[DecimalSum::kWindowBytes];
            std::memset(window, ' ', sizeof window);
            std::memcpy(window + sizeof window - size_t(length), bytes + f.offset, size_t(length));
            if (exact.add(window)) continue;
          }
        }
        // The number is read where it lies in the block; it passes over
        // leading blanks itself, so no trimming is needed.
        rest += f.form == kFormLetter ? numberFromAlignedField(bytes + f.offset, length, f.decimals)
                                      : numberValue(*table, bytes, f);
      }
      r += n;
      continue;
    }
    if (gotoRecord(r) < 0) {
      failed = engine.lastError < 0 ? engine.lastError : int16_t(kErrFailure);
      break;
    }
    ++r;
    if (f.form != kFormLetter) {
      rest += numberValue(*table, table->record, f);
      continue;
    }
    std::snprintf(value, sizeof value, "%s", fieldText(field));
    rest += parseNumber(value);
  }
  const double sum = exact.total() + rest;
  // Back where the table stood. Unpositioned stays unpositioned: a go to
  // record 0 would blank the buffer but leave the table on the last record.
  if (savedNumber > 0) {
    if (gotoRecord(savedNumber) < 0 && !failed) failed = engine.lastError < 0 ? engine.lastError : int16_t(kErrFailure);
  } else {
    gotoRecord(0);
    table->recordNumber = savedNumber;
  }
  if (failed) return replyAndFlag(failed);
  char text[64];
  std::snprintf(text, sizeof text, "%G", sum);
  replyText(text);
  setErrorFlag(0);
}

void commandSearchMemo() {
  char piece[kPieceMax + 1];
  std::snprintf(piece, sizeof piece, "%s", argText(2));
  upperCase(piece);
  int32_t r = currentRecordNumber();
  int16_t field = fieldIndexByName(argText(1));
  if (field < 0) return replyAndFlag(kErrNoField);
  if (!isMemoForm(*fieldDescriptor(field))) return replyAndFlag(kErrNotMemo);
  // One buffer for the whole search, large enough for every stored memo text.
  std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(kMemoTextLimit) + 1]);
  if (!text) {
    setErrorFlag(kErrFailure);
    return replyText("-1");
  }
  // The records come from blocks read ahead, their texts by their block
  // numbers; only the record a search ends on is gone to. A record that
  // cannot be read in a block, or none at all, is read as a go to reads it.
  TableEntry& t = *selectedTable();
  const int32_t count = recordCount();
  RecordBlocks blocks(t, std::max(count, 0), RecordBlocks::kGrowing);
  const FieldDesc& f = *fieldDescriptor(field);
  for (;;) {
    const uint8_t* bytes = blocks.record(r);
    int32_t read = bytes && f.offset + f.length <= t.recordLength
                       ? readMemoOf(field, bytes + f.offset, text.get(), kMemoTextLimit + 1)
                       : readMemo(field, r, text.get(), kMemoTextLimit + 1);
    if (read < 0) {
      if (bytes) {
        KeepError kept;
        gotoRecord(r);
      }
      return replyAndFlag(engine.lastError < 0 ? engine.lastError : int16_t(kErrFailure));
    }
    upperCase(text.get());
    if (containsText(text.get(), piece)) {
      if (bytes) gotoRecord(r);
      replyNumber(0);
      return setErrorFlag(0);
    }
    r += 1;
    if (r > count) {
      // Left as a go to past the last record leaves it, after the last one.
      if (bytes) gotoRecord(r - 1);
      gotoRecord(r);
      break;
    }
  }
  replyNumber(3);
  setErrorFlag(0);
}

}  // namespace qbx
