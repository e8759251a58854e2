// Engine status and error codes. Scripts see these numbers in replies and in
// gDBErrorFlag, so they never change; code uses the names only.
#pragma once
#include <cstdint>

#include "command/error_list.h"

namespace qbx {

enum Status : int16_t {
  kOk = 0,
  kNoRecord = 1,      // go to: no such record (skip and seek name their 1 below)
  kBeforeFirst = 1,   // skip: moved before the first record, positioned on the first
  kKeyAbsent = 2,     // seek: key absent, positioned on the next greater key
  kEndOfFile = 3,     // end of file, empty table or index, or not found
  kFailed = -1,       // failure; lastError says why
  kDuplicate = -2,    // writeRecord: key already held in a unique index
};

enum ErrorCode : int16_t {
#define QBX_ERROR_ENUM(name, number, meaning) name = number,
  QBX_ERRORS(QBX_ERROR_ENUM)
#undef QBX_ERROR_ENUM
};

// What a key search answers when it finds a place (failures are -1).
enum SeekResult : int16_t {
  kSeekExact = kOk,          // the key itself
  kSeekPartial = kNoRecord,  // a character key matching the search text's first characters
  kSeekNext = kKeyAbsent,    // key absent: on the first greater key
  kSeekNotFound = kEndOfFile,// nothing at or after the key
};

// What command 13 replies for each place a key search finds.
enum FindKeyReply : int16_t {
  kFindExact = 0,
  kFindPartial = 2,   // a character key found by its first characters
  kFindNotFound = 3,
  kFindNext = 4,      // key absent: on the first greater key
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

// Stores code in lastError (the engine's error register) and returns it.
int16_t setError(int16_t code);

// Keeps the code in lastError across clean-up that may overwrite it (closing,
// unlocking, re-reading after a failure), so the first failure is what the
// script sees. dismiss() lets a failure of the clean-up itself stand.
class KeepError {
 public:
  KeepError();
  ~KeepError();
  KeepError(const KeepError&) = delete;
  KeepError& operator=(const KeepError&) = delete;
  void dismiss() { kept_ = false; }

 private:
  int16_t code_;
  bool kept_ = true;
};

}  // namespace qbx
