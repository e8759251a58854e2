// Appending a run of records to the selected table in few writes, with every
// open index kept current record by record.
#pragma once
#include <cstdint>

namespace qbx {

// Makes the next record of a run in the record buffer, which is blank when
// it is called: 1 a record is ready, 0 the run has ended, -1 the record is
// refused (its code in lastError).
using RecordMaker = int16_t (*)(void* context);

// Appends the records `make` gives until it ends the run or refuses one, or
// one cannot go in (-340 its key is held in a unique index, by a record of
// the table or an earlier one of the run; -170 past the largest file; a
// failed write). The records before that one are in the table with their
// keys; it and those after are not. *appended counts the records in. 0, or
// -1 (-2 for a held key) with the code in lastError. The table then stands
// on the last record appended, with its bytes in the buffer.
int16_t appendRecords(RecordMaker make, void* context, int32_t* appended);

}  // namespace qbx
