// Navigation commands: go to (10), top (11), bottom (12), record count (19),
// is deleted (20) and current record number (21).
#include "command/command.h"
#include "command/errors.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/records.h"

namespace qbx {

namespace {

}  // namespace

void commandGotoRecord() {
  if (tooFewArguments(2)) return;
  engine.lastError = 0;
  lastStatus = gotoRecord(argLong(argText(1)));
  if (lastStatus == kNoRecord) return setError(kErrNoSuchRecord), replyAndFlag(kErrNoSuchRecord);
  reportStatus(lastStatus);
}

void commandGoTop() {
  engine.lastError = 0;
  lastStatus = goTop();
  reportStatus(lastStatus);
}

void commandGoBottom() {
  engine.lastError = 0;
  lastStatus = goBottom();
  reportStatus(lastStatus);
}

void commandRecordCount() {
  engine.lastError = 0;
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
  if (tooFewArguments(2)) return;
  engine.lastError = 0;
  lastStatus = gotoRecord(argLong(argText(1)));
  if (lastStatus == kNoRecord) return setError(kErrNoSuchRecord), replyAndFlag(kErrNoSuchRecord);
  if (lastStatus < 0) return reportStatus(lastStatus);
  setErrorFlag(0);
  replyText(isDeleted() == 1 ? "Y" : "N");
}

void commandCurrentRecord() {
  engine.lastError = 0;
  int32_t n = currentRecordNumber();
  if (n == 0) return replyAndFlag(-1);
  replyNumber(n);
  setErrorFlag(0);
}

}  // namespace qbx
