// Table files (.DBF, dBASE III layout): create, open, select and close.
#pragma once
#include <cstdint>

namespace qbx {

struct FieldDesc;

// Today's local date as a table header holds it: year - 1900, month, day.
void todayBytes(uint8_t* ymd);

int16_t findOpenTable(const char* name);  // slot, or -1
int16_t selectTable(int16_t slot);        // slot, or -1 (currentTable unchanged, no code)
int16_t openTable(const char* name);      // slot of the open, selected table, or -1
int16_t createTable(const char* name, int16_t fieldCount, const FieldDesc* definitions,
                    int16_t failIfExists);  // slot, or -1
int16_t closeTable();                      // closes the selected table: 0 or -1
int16_t closeAllTables();                  // 0 or -1

// The selected table as stored and as the engine reads it: the header's
// record count, the records counted, the file's length and the length those
// records take. They differ only for a table open for reading whose file an
// open for writing would mend (that open writes the count and cuts the file
// to that length). 0, or -1 with -240 or -140.
struct StoredState {
  int32_t storedCount, count;
  int64_t storedLength, length;
};
int16_t tableStoredState(StoredState* state);

// Parses the field list of command 33 into `out` (count entries). 0, or -1 when
// it cannot be parsed.
int16_t parseFieldList(const char* text, int16_t count, FieldDesc* out);
}  // namespace qbx
