// Commands on tables as a whole: open (3), close (4), select (5), close all
// (6), create (33) and check (43), and the field list of command 33.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "command/command.h"
#include "command/errors.h"
#include "field/field.h"
#include "table/ascii.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/records.h"
#include "table/table_commands.h"
#include "table/table_file.h"

namespace qbx {

namespace {

// Tokens of a field list: separated by commas and carriage returns, a run of
// separators counting as one.
class Tokens {
 public:
  explicit Tokens(const char* text) : p_(text ? text : "") {}
  // The next token as [start, length); false when none is left.
  bool next(const char** start, size_t* length) {
    while (*p_ == ',' || *p_ == '\r') ++p_;
    if (!*p_) return false;
    *start = p_;
    while (*p_ && *p_ != ',' && *p_ != '\r') ++p_;
    *length = size_t(p_ - *start);
    return true;
  }

 private:
  const char* p_;
};

// A length or decimal count: blanks and tabs, a sign, digits. Held to the
// 16-bit range, so a huge number is a huge length (then clamped) and never
// wraps into a small one.
int16_t tokenNumber(const char* s, size_t length) {
  size_t i = 0;
  while (i < length && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < length && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int32_t value = 0;
  for (; i < length && s[i] >= '0' && s[i] <= '9'; ++i)
    if (value < 100000) value = value * 10 + (s[i] - '0');
  if (negative) value = -value;
  return int16_t(value < INT16_MIN ? INT16_MIN : value > INT16_MAX ? INT16_MAX : value);
}

// Folder argument of commands 3 and 43 put in front of the name. 0, or the
// error code.
int16_t tablePathArgument(std::string* path) { return pathWithFolder(path); }

void replyCode(int16_t code) {
  setError(code);
  replyAndFlag(code);
}

// Opens the table named by the arguments: its slot, or -1 (already replied
// when the arguments themselves are refused, *replied set).
int16_t openFromArguments(bool* replied) {
  *replied = false;
  std::string path;
  if (int16_t code = tablePathArgument(&path)) {
    replyCode(code);
    *replied = true;
    return -1;
  }
  return openTable(path.c_str());
}

}  // namespace

int16_t parseFieldList(const char* text, int16_t count, FieldDesc* out) {
  Tokens tokens(text);
  const char* s;
  size_t n;
  for (int16_t i = 0; i < count; ++i) {
    FieldDesc& f = out[i];
    f = FieldDesc{};
    if (!tokens.next(&s, &n)) return -1;
    std::memcpy(f.name, s, n < 10 ? n : 10);

    if (!tokens.next(&s, &n)) return -1;
    char type = asciiUpper(s[0]);
    switch (type) {
      case 'M': f.length = 10; break;
      case 'D': f.length = 8; break;
      case 'L': f.length = 1; break;
      case 'C':
      case 'N':
        if (!tokens.next(&s, &n)) return -1;
        f.length = tokenNumber(s, n);
        if (type == 'N') {
          if (!tokens.next(&s, &n)) return -1;
          f.decimals = tokenNumber(s, n);
        }
        break;
      default: return -1;
    }
    f.type = type;
  }
  return 0;
}

void commandOpenTable() {
  bool replied;
  int16_t slot = openFromArguments(&replied);
  if (replied) return;
  if (slot < 0) return reportStatus(-1);
  goTop();  // a newly opened table stands on its first record; the outcome is not reported
  reportStatus(int16_t(slot + 1));
}

void commandCheckTable() {
  bool replied;
  int16_t slot = openFromArguments(&replied);
  if (replied) return;
  reportStatus(slot >= 0 ? closeTable() : int16_t(-1));
}

void commandStoredState() {
  StoredState state;
  if (tableStoredState(&state) < 0) return reportStatus(-1);
  char text[96];
  std::snprintf(text, sizeof text, "%ld,%ld,%lld,%lld", long(state.storedCount), long(state.count),
                static_cast<long long>(state.storedLength), static_cast<long long>(state.length));
  replyText(text);
  setErrorFlag(0);
}

void commandCloseTable() {
  int32_t slot = int32_t(argShort(argText(1))) - 1;
  if (slot < 0 || !isOpenTable(int16_t(slot))) return replyCode(kErrNoTable);
  engine.currentTable = int16_t(slot);
  reportStatus(closeTable());
}

void commandSelectTable() {
  int32_t slot = int32_t(argShort(argText(1))) - 1;
  if (slot < 0 || selectTable(int16_t(slot)) < 0) return replyCode(kErrNoTable);
  replyAndFlag(slot);
}

void commandCloseAllTables() {
  reportStatus(closeAllTables());
}

void commandCreateTable() {
  int16_t count = argShort(argText(2));
  if (count < 1) return replyCode(kErrCannotCreate);
  auto* fields = new (std::nothrow) FieldDesc[size_t(count)];
  if (!fields) return replyCode(kErrNoMemory);
  if (parseFieldList(argText(3), count, fields) < 0) {
    delete[] fields;
    return replyCode(kErrCannotCreate);
  }
  int16_t failIfExists = argLong(argText(4)) != 0 ? 1 : 0;
  int16_t slot = createTable(argText(1), count, fields, failIfExists);
  delete[] fields;
  reportStatus(slot >= 0 ? int16_t(slot + 1) : int16_t(-1));
}

}  // namespace qbx
