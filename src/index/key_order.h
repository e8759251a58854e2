// Inside the index engine only: the two byte orders in which index files
// hold their numeric and date keys, and how an opened file tells which one
// it uses. Every node read or written passes through convertKeys, so the
// search, the updates, the check, the node cache and the build see keys in
// memory order whichever order the file has.
#pragma once
#include <cstdint>

#include "index/index_entry.h"

namespace qbx::ndx {

// IndexEntry::keyOrder and EngineState::newKeyOrder. Character keys are the
// same in both.
constexpr uint8_t kHighFirst = 0;  // the engine's own: the 8 bytes reversed, sign and high exponent first
constexpr uint8_t kLowFirst = 1;   // dBASE's: the double as a little-endian machine holds it

// Header bytes 280 on of a low-first index the engine wrote carry this mark,
// so that an index whose keys cannot tell (empty, or awaiting a rebuild)
// keeps its order. Readers of the layout ignore these bytes.
constexpr int kOrderMarkAt = 280;
constexpr char kLowFirstMark[8] = {'K', 'E', 'Y', 'S', ' ', 'L', 'E', '\0'};

// Turns the keys of a node image from file order into memory order or back
// (one swap serves both ways); nothing for character keys or a low-first file.
void convertKeys(uint8_t* image, const IndexEntry& e);

// Puts the mark into a header block image (512 bytes) when `e` is low-first.
void markKeyOrder(uint8_t* block, const IndexEntry& e);

// The order of an index file about to be opened, from its keys: read in the
// right order they ascend within every node and are values such a key holds
// (a date key a day number); the root and the nodes down its first and last
// children are read. When the two readings do not tell, the mark decides,
// then `preferred` (the session's order for new indexes). `keyType` is N or D.
uint8_t detectKeyOrder(int16_t handle, const IndexHeader& h, char keyType, int32_t fileLength, bool marked,
                       uint8_t preferred);

// True when the block tail (8 bytes from kOrderMarkAt) holds the mark.
bool carriesLowFirstMark(const uint8_t* tail);

}  // namespace qbx::ndx
