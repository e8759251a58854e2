// Engine status and error codes. Scripts see these numbers in replies and in
// gDBErrorFlag, so they never change; code uses the names only.
#pragma once
#include <cstdint>

namespace qbx {

enum Status : int16_t {
  kOk = 0,
  kNoRecord = 1,      // go to: no such record; skip: moved before the first; seek: found by its first characters
  kKeyAbsent = 2,     // seek: key absent, positioned on the next greater key
  kEndOfFile = 3,     // end of file, empty table or index, or not found
  kFailed = -1,       // failure; lastError says why
  kDuplicate = -2,    // writeRecord: key already held in a unique index
};

enum ErrorCode : int16_t {
  kErrFailure = -1,             // failure without a more precise code
  kErrNoField = -4,             // no such field (or not a memo field for 24/25)
  kErrNoSuchRecord = -5,        // record number 0, negative or above the count; no current record
  kErrNotNumeric = -6,          // command 22 on a field that is not N
  kErrTooFewArguments = -7,     // too few arguments, or an option letter the command does not take
  kErrIndexMismatch = -8,       // command 34: index does not match its table
  kErrDiskFull = -34,           // disk full while changing a file's size
  kErrBadHandleSeek = -36,      // bad handle while positioning
  kErrPastEnd = -39,            // new position at or past the end of the file
  kErrBadPosition = -40,        // invalid position
  kErrAccessDenied = -45,       // access denied while changing a file's size
  kErrBadHandleSize = -61,      // bad handle while changing a file's size
  kErrCannotCreate = -100,      // file cannot be created
  kErrCannotOpen = -120,        // file cannot be opened
  kErrReadFailed = -140,        // read short or failed
  kErrWriteFailed = -160,       // write short or failed
  kErrCannotRemoveTemp = -180,  // temporary sort file cannot be removed
  kErrNotATable = -200,         // not a table file
  kErrNoTable = -240,           // no table selected, or not an open table
  kErrRecordTooLong = -260,     // record length above 32,767
  kErrCannotRepair = -280,      // file length cannot be brought in line with the record count
  kErrSortMemory = -300,        // no sort buffer holds the keys in 600 runs
  kErrCannotCloseIndex = -310,  // bad index number or failed close
  kErrBadIndex = -320,          // not an open index of the table; bad index header
  kErrKeyNotResolved = -330,    // current key not in the order index; key term names no field
  kErrIndexPastTable = -335,    // index entry names a record beyond the count
  kErrDuplicateKey = -340,      // key already held in a unique index
  kErrLogicalKey = -350,        // key expression yields a logical value
  kErrKeyMismatch = -360,       // key does not fit the index
  kErrBadKeyLength = -370,      // key length outside 1 to 100
  kErrNoIndex = -380,           // key search with no open index
  kErrUnknownTable = -500,      // table name before -> is not open
  kErrNoExpression = -510,      // evaluation without a compiled expression
  kErrInvalidDate = -515,       // date key or search text is not a valid date
  kErrBadSeparator = -520,      // function argument followed by other than , or )
  kErrNotClosed = -530,         // text ends with an operator or ( pending
  kErrWorkAreaFull = -540,      // expression work area exhausted
  kErrTypeMismatch = -550,      // operand type mismatch
  kErrMissingParen = -560,      // missing closing parenthesis
  kErrUnknownFunction = -570,   // unknown function; also the fixed reply of command 23
  kErrUnknownOperator = -575,   // no operator where one is expected
  kErrUnknownOperand = -580,    // no operand where one is expected; memo field as operand
  kErrUnterminatedString = -590,// string literal without its closing quote
  kErrNotMemo = -610,           // command 40 on a field that is not M
  kErrOutputFull = -620,        // command 41 output limit reached
  kErrNoMemory = -900,          // a block cannot be allocated
  kErrInternal = -950,          // internal inconsistency
  kErrEmptyKey = -960,          // scrambling with an empty key
  kErrEmptyText = -961,         // scrambling an empty text
  kErrFolderTooShort = -962,    // folder argument shorter than 3 characters
  kErrScrambleWithoutMode = -963,// scramble option without the mode that allows it
};

// One line of the code table: the number, its name and what it means.
struct ErrorInfo {
  int16_t code;
  const char* name;
  const char* meaning;
};

// The whole table, in ascending order of magnitude; ends with a {0, nullptr, nullptr} entry.
const ErrorInfo* errorTable();
// The table entry for a code, or nullptr for a number that is no engine code.
const ErrorInfo* findError(int16_t code);

}  // namespace qbx
