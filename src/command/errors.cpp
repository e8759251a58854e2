/*
 * Builds the code lookup table from the QBX_ERRORS list and keeps the latest failure in one shared
 * engine register.
 */
#include "command/errors.h"

#include "table/engine.h"

namespace qbx {

namespace {
const ErrorInfo kTable[] = {
#define QBX_ERROR_ROW(name, number, meaning) {name, #name, meaning},
    QBX_ERRORS(QBX_ERROR_ROW)
#undef QBX_ERROR_ROW
    {0, nullptr, nullptr},
};
}  // namespace

const ErrorInfo* errorTable() { return kTable; }

const ErrorInfo* findError(int16_t code) {
  // A null name ends the scan, so the closing row's code 0 is never compared.
  for (const ErrorInfo* e = kTable; e->name; ++e)
    if (e->code == code) return e;
  return nullptr;
}

int16_t setError(int16_t code) {
  engine.lastError = code;
  return code;
}

KeepError::KeepError() : code_(engine.lastError) {}
KeepError::~KeepError() {
  if (kept_) engine.lastError = code_;
}

}  // namespace qbx
