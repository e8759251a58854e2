// The xBase dialects a table file may be written in, told by its version
// byte, and how each lays out its field descriptors and memo file. The
// engine writes dBASE III (0x03, 0x83) only; the others it reads.
#pragma once
#include <cstdint>

namespace qbx {

struct FieldDesc;

enum class MemoKind : uint8_t {
  kDbt3,  // .DBT, 512-byte blocks, each text ended by 0x1A (dBASE III)
  kDbt4,  // .DBT, block size in the header, each text behind FF FF 08 00 and its length (dBASE IV, 7)
  kFpt,   // .FPT, big-endian block size, each block's type and length before it (FoxPro)
};

struct Dialect {
  uint8_t version;
  const char* name;        // as a person knows it: "dBASE IV", "Visual FoxPro"
  MemoKind memo;
  bool visualFoxPro;       // 263-byte link area, field flags, _NullFlags; B is a double
  bool level7;             // 48-byte descriptors from offset 68
  bool written;            // the engine writes tables of this version
};

// The dialect of a version byte; nullptr for a byte no dialect uses.
const Dialect* dialectOf(uint8_t version);

// Where the descriptors of the dialect start, and how long each is.
int32_t descriptorStart(const Dialect& d);
int32_t descriptorSize(const Dialect& d);

// Settles how field f (its type letter and length already read) is read in
// a table of dialect `dialect`: its form, and whether the engine can write
// it. 0, or -1 for a length the dialect does not give that letter.
int16_t settleFieldForm(FieldDesc& f, const Dialect& dialect, bool* writable);

// Gives the null and length bits of the Visual FoxPro null flags to the
// fields that take them, in field order; returns the index of the
// _NullFlags field, or -1.
int16_t assignNullBits(FieldDesc* fields, int16_t count, const uint8_t* header, const Dialect& dialect);

}  // namespace qbx
