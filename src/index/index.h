// The index engine as the rest of the engine sees it: keys kept current on
// record writes, the rebuild after a pack, navigation in key order, closing.
// Everything else (open, search, the node path, the build) stays inside the
// index folder (index/index_tree.h).
#pragma once
#include <cstdint>

#include "expr/expr.h"

namespace qbx {

// Room for any key (at most 100 bytes) and a NUL after it, aligned for a double.
constexpr int kKeyBufferBytes = 112;

// The byte order of numeric and date keys in the index files a session
// creates, from the text a script puts into gDBKeyOrder before command 1:
// "dBASE" (case-blind) for dBASE's own order, anything else (or null) for
// the engine's. An opened file keeps the order it has.
int16_t keyOrderNamed(const char* name);
// What command 47 replies for an open index: "dBASE" or "Quillbox" for
// numeric and date keys, "" for character keys.
const char* keyOrderName(int16_t index);

// Closes an open index (failures: -1 with lastError).
// `evenOnFailure` lets the index go even when its file cannot be made clean
// (a table being closed takes its indexes with it); still -1 then.
int16_t indexClose(int16_t index, bool evenOnFailure = false);
// Forgets the cached node path; negative: every index of the selected table.
int16_t indexDropPath(int16_t index);

// What table code needs to know of an index of its chain.
int16_t indexOlder(int16_t index);        // the next older index of the same table; -1 none
int16_t indexKeyLength(int16_t index);    // bytes of a stored key
bool indexIsUnique(int16_t index);
int16_t indexWriteRefusal(int16_t index);  // 0, or the code its writes reply (kErrReadOnly)
bool indexAwaitsRebuild(int16_t index);   // a build stopped part way; no key is taken until rebuilt

// Key of the index on the given record of its table: keyLength characters
// (blank-padded) or a double in memory order, in an engine buffer that the
// next call overwrites. nullptr on failure.
uint8_t* indexEvalKey(int16_t index, const EvalRecord& on);

// Keys as stored (keyLength bytes). The unique check: 1 when an entry with
// exactly this key names a record other than recordNumber, 0 when none does,
// -1 on failure.
int16_t indexKeyHeldByOther(int16_t index, const uint8_t* key, int32_t recordNumber);
// True when two keys of the index (keyLength bytes each) are the same key:
// numeric and date keys by value, character keys byte for byte.
bool indexSameKey(int16_t index, const uint8_t* a, const uint8_t* b);
// Adding: 0 added, 1 refused (unique index, key held), 2 already there, -1.
int16_t indexAddKey(int16_t index, const uint8_t* key, int32_t recordNumber);
// Adding a key in two steps, so that a record write can find the place in
// every index before it writes anything. indexPlaceKey leaves the path at
// the place: 0 placed; 1 a unique index holds the key; 2 the entry is
// there; -1. `recordNew` says the record has no entry under this key (an
// appended record, or a rewritten one whose old key was another, in an
// index that matches its table): then the key's equals are not searched.
// indexInsertAtPlace then inserts there, the header following a new root
// or block: 0 or -1.
int16_t indexPlaceKey(int16_t index, const uint8_t* key, int32_t recordNumber, bool recordNew);
int16_t indexInsertAtPlace(int16_t index, const uint8_t* key, int32_t recordNumber);
// The entry of a record under a key: 0 found (the path on it); 1 the key is
// held, not by this record; 2 or 3 the key is absent; -1.
int16_t indexFindEntry(int16_t index, const uint8_t* key, int32_t recordNumber);
// Deleting: 0 deleted, 1 no such entry, -1.
int16_t indexDeleteKey(int16_t index, const uint8_t* key, int32_t recordNumber);

// A record write's changes to the indexes of the selected table, taken back
// as a whole when a later step fails: begin before the first change; undo
// writes every changed node and header back as it was (best effort; the
// failure's code stays); end forgets the journal.
void indexJournalBegin();
void indexJournalUndo();
void indexJournalEnd();

// Rebuilds one index, or (negative) every index of the selected table: 0 or -1.
int16_t indexReindex(int16_t index);
// Test-only: an index build sorts in at most `bytes` (0: its own budget), so
// that a small table needs several runs and merge passes.
void setSortBufferLimit(int32_t bytes);

// Navigation of the selected table in the key order of its order index
// (used by table/records.cpp when orderIndex >= 0).
// Top (bottom == false) or bottom: 0, 3 (empty index, record blanked,
// recordNumber -1), -1 (-335 when the entry names a record past the count).
int16_t indexOrderTop(bool bottom);
// Moves n entries along the order index and goes to the record reached.
// Sets *ended when the index ran out before n entries; the caller then puts
// the table before its first record or past its last.
int16_t indexOrderSkip(int32_t n, bool* ended);

}  // namespace qbx
