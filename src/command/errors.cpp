#include "command/errors.h"

namespace qbx {

namespace {
const ErrorInfo kTable[] = {
    {kErrFailure, "kErrFailure", "failure without a more precise code"},
    {kErrNoField, "kErrNoField", "no such field"},
    {kErrNoSuchRecord, "kErrNoSuchRecord", "no such record"},
    {kErrNotNumeric, "kErrNotNumeric", "field is not numeric"},
    {kErrTooFewArguments, "kErrTooFewArguments", "too few arguments"},
    {kErrIndexMismatch, "kErrIndexMismatch", "index does not match its table"},
    {kErrDiskFull, "kErrDiskFull", "disk full while changing a file's size"},
    {kErrBadHandleSeek, "kErrBadHandleSeek", "bad handle while positioning"},
    {kErrPastEnd, "kErrPastEnd", "the new position is at or past the end of the file"},
    {kErrBadPosition, "kErrBadPosition", "invalid position"},
    {kErrAccessDenied, "kErrAccessDenied", "access denied while changing a file's size"},
    {kErrBadHandleSize, "kErrBadHandleSize", "bad handle while changing a file's size"},
    {kErrCannotCreate, "kErrCannotCreate", "file cannot be created"},
    {kErrCannotOpen, "kErrCannotOpen", "file cannot be opened"},
    {kErrReadFailed, "kErrReadFailed", "read failed"},
    {kErrWriteFailed, "kErrWriteFailed", "write failed"},
    {kErrCannotRemoveTemp, "kErrCannotRemoveTemp", "temporary file cannot be removed"},
    {kErrNotATable, "kErrNotATable", "not a table file"},
    {kErrNoTable, "kErrNoTable", "no table selected"},
    {kErrRecordTooLong, "kErrRecordTooLong", "record too long"},
    {kErrCannotRepair, "kErrCannotRepair", "file length cannot be repaired"},
    {kErrSortMemory, "kErrSortMemory", "not enough memory to sort"},
    {kErrCannotCloseIndex, "kErrCannotCloseIndex", "index cannot be closed"},
    {kErrBadIndex, "kErrBadIndex", "bad index"},
    {kErrKeyNotResolved, "kErrKeyNotResolved", "key reference cannot be resolved"},
    {kErrIndexPastTable, "kErrIndexPastTable", "index points past the table"},
    {kErrDuplicateKey, "kErrDuplicateKey", "duplicate key"},
    {kErrLogicalKey, "kErrLogicalKey", "logical key"},
    {kErrKeyMismatch, "kErrKeyMismatch", "key does not fit the index"},
    {kErrBadKeyLength, "kErrBadKeyLength", "bad key length"},
    {kErrNoIndex, "kErrNoIndex", "no index to search"},
    {kErrUnknownTable, "kErrUnknownTable", "unknown table name"},
    {kErrNoExpression, "kErrNoExpression", "no compiled expression"},
    {kErrInvalidDate, "kErrInvalidDate", "invalid date"},
    {kErrBadSeparator, "kErrBadSeparator", "bad argument separator"},
    {kErrNotClosed, "kErrNotClosed", "expression not closed"},
    {kErrWorkAreaFull, "kErrWorkAreaFull", "expression work area exhausted"},
    {kErrTypeMismatch, "kErrTypeMismatch", "operand type mismatch"},
    {kErrMissingParen, "kErrMissingParen", "missing closing parenthesis"},
    {kErrUnknownFunction, "kErrUnknownFunction", "unknown function"},
    {kErrUnknownOperator, "kErrUnknownOperator", "unknown operator"},
    {kErrUnknownOperand, "kErrUnknownOperand", "unknown operand"},
    {kErrUnterminatedString, "kErrUnterminatedString", "unterminated string"},
    {kErrNotMemo, "kErrNotMemo", "not a memo field"},
    {kErrOutputFull, "kErrOutputFull", "output text full"},
    {kErrNoMemory, "kErrNoMemory", "out of memory"},
    {kErrInternal, "kErrInternal", "internal inconsistency"},
    {kErrEmptyKey, "kErrEmptyKey", "empty scrambling key"},
    {kErrEmptyText, "kErrEmptyText", "empty text to scramble"},
    {kErrFolderTooShort, "kErrFolderTooShort", "folder argument too short"},
    {kErrScrambleWithoutMode, "kErrScrambleWithoutMode", "scramble option without its mode"},
    {0, nullptr, nullptr},
};
}  // namespace

const ErrorInfo* errorTable() { return kTable; }

const ErrorInfo* findError(int16_t code) {
  for (const ErrorInfo* e = kTable; e->name; ++e)
    if (e->code == code) return e;
  return nullptr;
}

}  // namespace qbx
