// Every error code the engine reports, with its name and what it means to a
// script writer. Scripts see these numbers in replies and in gDBErrorFlag, so
// they never change. This header needs nothing else from the engine: the
// quillbox program includes it to print a meaning beside a negative reply.
//
//   #define ROW(name, number, meaning) ...
//   QBX_ERRORS(ROW)
#pragma once

// Expands one caller-supplied macro over a single list of rows, so the names, numbers and meanings
// cannot drift apart. In errors.h the row for kErrNoField becomes `kErrNoField = -4,` inside the
// ErrorCode enum. Nothing separates the rows here, so the caller's macro must supply its own comma
// or semicolon. Numbers must fit int16_t, the enum's underlying type. Rows run in ascending order
// of magnitude, from -1 to -963, the order errors.h promises for errorTable, so a new row belongs
// at its place by number. Each line but the last ends in a backslash, and a // comment inside the
// list would swallow the rows after it.
#define QBX_ERRORS(X)                                                                                      \
  X(kErrFailure, -1, "the command failed without a more precise reason")                                 \
  X(kErrNoField, -4, "no such field (or, for memo commands, the field is not a memo field)")             \
  X(kErrNoSuchRecord, -5, "no such record: the number is 0, negative or above the count, or none is current") \
  X(kErrNotNumeric, -6, "the field is not numeric")                                                       \
  X(kErrTooFewArguments, -7, "too few arguments, or an option letter the command does not take")          \
  X(kErrIndexMismatch, -8, "the index does not match its table")                                          \
  X(kErrDiskFull, -34, "the disk is full while changing a file's size")                                   \
  X(kErrBadHandleSeek, -36, "bad file handle while positioning")                                          \
  X(kErrPastEnd, -39, "the new position is at or past the end of the file")                               \
  X(kErrBadPosition, -40, "invalid file position")                                                        \
  X(kErrAccessDenied, -45, "access denied while changing a file's size")                                  \
  X(kErrBadHandleSize, -61, "bad file handle while changing a file's size")                               \
  X(kErrCannotCreate, -100, "the file cannot be created")                                                 \
  X(kErrCannotOpen, -120, "the file cannot be opened")                                                    \
  X(kErrReadOnly, -125, "the file is open for reading only (a read-only file, folder or mount, or a reading session), and nothing was written") \
  X(kErrInUse, -130, "the file is open for writing in another program: try again when that program has closed it") \
  X(kErrReadFailed, -140, "a read from the file failed or came up short")                                 \
  X(kErrWriteFailed, -160, "a write to the file failed or came up short")                                 \
  X(kErrFileTooLarge, -170, "the write would take the file past 2 GiB, the largest size the engine addresses, and the file is unchanged") \
  X(kErrCannotRemoveTemp, -180, "the temporary sort file cannot be removed")                              \
  X(kErrHardLinks, -190, "the file (a table, its memo or an index) has other hard links, so it is not replaced, so that every name keeps seeing one file") \
  X(kErrNotATable, -200, "the file is not a table file")                                                  \
  X(kErrLayoutNotUnderstood, -205, "the table's header, field descriptors and file length disagree in a way the engine does not understand, and the file was left as it was") \
  X(kErrDialectReadOnly, -215, "the table is of another xBase dialect (dBASE IV or 7, FoxPro, Visual FoxPro), which the engine reads but does not write") \
  X(kErrNoTable, -240, "no table is selected, or the number names no open table")                        \
  X(kErrRecordTooLong, -260, "the table's records are longer than 32,767 bytes")                          \
  X(kErrCannotRepair, -280, "the table file's length cannot be brought in line with its record count")    \
  X(kErrSortMemory, -300, "not enough memory to sort the keys")                                           \
  X(kErrCannotCloseIndex, -310, "the index cannot be closed: bad index number or failed close")           \
  X(kErrBadIndex, -320, "bad index: not an open index of the table, or a damaged index header")           \
  X(kErrKeyNotResolved, -330, "the current record's key is not in the index, or a key term names no field") \
  X(kErrIndexPastTable, -335, "the index names a record beyond the end of the table")                     \
  X(kErrDuplicateKey, -340, "the key is already held by another record in a unique index")                \
  X(kErrLogicalKey, -350, "the key expression yields a logical value")                                    \
  X(kErrKeyMismatch, -360, "the key does not fit the index")                                              \
  X(kErrBadKeyLength, -370, "the key length is outside 1 to 100")                                         \
  X(kErrNoIndex, -380, "a key search with no open index")                                                 \
  X(kErrUnknownTable, -500, "the table name before -> is not an open table")                              \
  X(kErrNoExpression, -510, "no compiled expression to evaluate")                                         \
  X(kErrInvalidDate, -515, "the date key or search text is not a valid date")                             \
  X(kErrBadSeparator, -520, "a function argument is followed by something other than , or )")            \
  X(kErrNotClosed, -530, "the expression ends with an operator or an open parenthesis pending")           \
  X(kErrWorkAreaFull, -540, "the expression is too long for the work area")                               \
  X(kErrTypeMismatch, -550, "an operator or function gets operands of the wrong type")                    \
  X(kErrMissingParen, -560, "a closing parenthesis is missing")                                           \
  X(kErrUnknownFunction, -570, "unknown function")                                                        \
  X(kErrUnknownOperator, -575, "an operator is expected here")                                            \
  X(kErrUnknownOperand, -580, "an operand is expected here (a memo field is no operand)")                 \
  X(kErrUnterminatedString, -590, "a string has no closing quote")                                        \
  X(kErrNotMemo, -610, "the field is not a memo field")                                                   \
  X(kErrOutputFull, -620, "the converted text is too long")                                               \
  X(kErrNoMemory, -900, "out of memory")                                                                  \
  X(kErrInternal, -950, "internal inconsistency, or a damaged file")                                      \
  X(kErrEmptyKey, -960, "the scrambling key is empty")                                                    \
  X(kErrEmptyText, -961, "the text to scramble is empty")                                                 \
  X(kErrFolderTooShort, -962, "the folder argument is shorter than 3 characters")                         \
  X(kErrScrambleWithoutMode, -963, "the scramble option is given without the mode that allows it")
