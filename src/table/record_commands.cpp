// Record commands: go to (10), top (11), bottom (12), skip (14), record count
// (19), is deleted (20), current record number (21); delete (15), recall (16),
// remove (17) and pack (18).
#include "command/command.h"
#include "command/errors.h"
#include "expr/query.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/record_write.h"
#include "table/records.h"
#include "table/table_commands.h"

namespace qbx {

namespace {

// Commands 15 and 16: one operation for every record of the range.
void markRange(int16_t (*mark)(int32_t)) {
  int64_t first = argLong(argText(1)), last = argLong(argText(2));
  int16_t status = kOk;
  // An empty range marks nothing; no record operation runs to give a status.
  for (int64_t i = first; i <= last; ++i) {
    status = mark(static_cast<int32_t>(i));
    if (status != kOk) break;
  }
  if (status == kNoRecord) {
    replyAndFlag(kErrNoSuchRecord);
    return;
  }
  reportStatus(status);
}

}  // namespace

void commandGotoRecord() {
  int16_t status = gotoRecord(argLong(argText(1)));
  if (status == kNoRecord) return setError(kErrNoSuchRecord), replyAndFlag(kErrNoSuchRecord);
  reportStatus(status);
}

void commandGoTop() {
  reportStatus(goTop());
}

void commandGoBottom() {
  reportStatus(goBottom());
}

void commandRecordCount() {
  if (!selectedTable()) {
    setError(kErrNoTable);
    setErrorFlag(kErrNoTable);
    replyNumber(0);
    return;
  }
  int32_t count = recordCount();
  if (count < 0) return replyNumber(-1), setErrorFlag(kErrInternal);
  replyAndFlag(count);
}

void commandIsDeleted() {
  int16_t status = gotoRecord(argLong(argText(1)));
  if (status == kNoRecord) return setError(kErrNoSuchRecord), replyAndFlag(kErrNoSuchRecord);
  if (status < 0) return reportStatus(status);
  setErrorFlag(0);
  replyText(isDeleted() == 1 ? "Y" : "N");
}

void commandSkip() {
  int32_t n = argLong(argText(1));
  if (n != 0) return reportStatus(filteredSkip(n));
  int32_t current = currentRecordNumber();
  if (current == 0) return replyAndFlag(kErrNoSuchRecord);
  reportStatus(gotoRecord(current));  // reads the record from the file again
}

void commandCurrentRecord() {
  int32_t n = currentRecordNumber();
  if (n == 0) return replyAndFlag(-1);
  replyNumber(n);
  setErrorFlag(0);
}

void commandDeleteRecords() { markRange(deleteRecord); }
void commandRecallRecords() { markRange(recallRecord); }


void commandRemoveRecords() {
  reportStatus(removeRecords(argLong(argText(1)), argLong(argText(2))));
}

void commandPack() {
  reportStatus(packTable());
}


}  // namespace qbx
