// Dialects by version byte, and the type letters each defines.
//
// Version bytes read (byte 0 of the table file):
//   0x03  dBASE III, FoxBase, Clipper, dBASE IV without memo   (written)
//   0x83  dBASE III with a .DBT memo                           (written)
//   0x84  dBASE IV memo (.DBT) as Perl XBase writes it
//   0x8B  dBASE IV with memo; 0x7B, 0xCB the same with other flags
//   0x43, 0x63  dBASE IV SQL tables
//   0x04  dBASE 7; 0x8C dBASE 7 with memo
//   0xF5  FoxPro 2 with an .FPT memo
//   0xFB  FoxBASE with a dBASE III memo
//   0x30, 0x31, 0x32  Visual FoxPro (0x31 with an autoincrement, 0x32 with V or Q)
//
// Field descriptors: 32 bytes from offset 32 (name 0-10, type 11, length 16,
// decimals 17; Visual FoxPro: flags at 18: 0x01 system, 0x02 may be null,
// 0x04 binary). dBASE 7: 48 bytes from offset 68 (name 0-31, type 32,
// length 33, decimals 34). The descriptors end with 0x0D; Visual FoxPro
// keeps a 263-byte link area after it, inside the header length.
//
// Letters beyond dBASE III's C N D L M, each read as the dialect that
// defines it reads it whatever the version byte (one meaning, one reading):
//   F float as text (dBASE IV)      I + 32-bit integer      O double
//   Y currency (8 bytes, 4 decimals)  T @ date-time (day, milliseconds)
//   V varying characters, Q varying bytes (Visual FoxPro)
//   G P W memo bytes                 0 _NullFlags
//   B  a double in Visual FoxPro (0x30-0x32), memo bytes elsewhere
// Integers, doubles and date-times lie least significant byte first, except
// in dBASE 7 (0x04, 0x8C), which stores I + O @ so that they sort as bytes:
// most significant byte first, an integer's sign bit flipped, a positive
// double's sign bit set and a negative one's bits inverted; @ there is one
// such double, the milliseconds since the start of day 1 (1 January of year 1
// being day 1).
#include "table/dialect.h"

#include "field/field.h"

namespace qbx {

namespace {

constexpr Dialect kDialects[] = {
    {0x03, "dBASE III", MemoKind::kDbt3, false, false, true},
    {0x83, "dBASE III", MemoKind::kDbt3, false, false, true},
    {0x84, "dBASE IV", MemoKind::kDbt4, false, false, false},
    {0x8B, "dBASE IV", MemoKind::kDbt4, false, false, false},
    {0x7B, "dBASE IV", MemoKind::kDbt4, false, false, false},
    {0xCB, "dBASE IV", MemoKind::kDbt4, false, false, false},
    {0x43, "dBASE IV", MemoKind::kDbt4, false, false, false},
    {0x63, "dBASE IV", MemoKind::kDbt4, false, false, false},
    {0x04, "dBASE 7", MemoKind::kDbt4, false, true, false},
    {0x8C, "dBASE 7", MemoKind::kDbt4, false, true, false},
    {0xF5, "FoxPro 2", MemoKind::kFpt, false, false, false},
    {0xFB, "FoxBASE", MemoKind::kDbt3, false, false, false},
    {0x30, "Visual FoxPro", MemoKind::kFpt, true, false, false},
    {0x31, "Visual FoxPro", MemoKind::kFpt, true, false, false},
    {0x32, "Visual FoxPro", MemoKind::kFpt, true, false, false},
};

constexpr uint8_t kFlagNullable = 0x02;

bool isVarying(const FieldDesc& f) { return f.form == kFormVarText || f.form == kFormBinary; }

}  // namespace

const Dialect* dialectOf(uint8_t version) {
  for (const Dialect& d : kDialects)
    if (d.version == version) return &d;
  return nullptr;
}

int32_t descriptorStart(const Dialect& d) { return d.level7 ? 68 : 32; }
int32_t descriptorSize(const Dialect& d) { return d.level7 ? 48 : 32; }

int16_t settleFieldForm(FieldDesc& f, const Dialect& dialect, bool* writable) {
  // A memo block number is ten digits, or four bytes in the tables of
  // Visual FoxPro (and of others that copied it).
  auto memoLength = [&] { return f.length >= 10 || (!dialect.written && f.length == 4); };
  auto fixed = [&](FieldForm form, int16_t length) {
    f.form = form;
    return f.length == length ? int16_t(0) : int16_t(-1);
  };
  *writable = true;
  switch (f.type) {
    case 'C':
    case 'N':
    case 'L':
      return 0;
    case 'D':
      // The rest of the engine reads dates as 8 characters.
      return f.length >= 8 ? int16_t(0) : int16_t(-1);
    case 'M':
      if (dialect.written) return f.length >= 10 ? int16_t(0) : int16_t(-1);
      f.form = kFormMemoText;
      return memoLength() ? int16_t(0) : int16_t(-1);
    default:
      break;
  }
  *writable = false;
  switch (f.type) {
    case 'F':
      f.form = kFormNumberText;
      return 0;
    case 'I':
    case '+':
      return fixed(dialect.level7 ? kFormInteger7 : kFormInteger, 4);
    case 'O':
      return fixed(dialect.level7 ? kFormDouble7 : kFormDouble, 8);
    case 'Y':
      return fixed(kFormCurrency, 8);
    case 'T':
      return fixed(kFormDateTime, 8);
    case '@':
      return fixed(dialect.level7 ? kFormTimestamp7 : kFormDateTime, 8);
    case 'V':
      f.form = kFormVarText;
      return 0;
    case 'Q':
      f.form = kFormBinary;
      return 0;
    case '0':
      f.form = kFormSystem;
      return 0;
    case 'B':
      if (dialect.visualFoxPro) return fixed(kFormDouble, 8);
      f.form = kFormMemoBinary;
      return memoLength() ? int16_t(0) : int16_t(-1);
    case 'G':
    case 'P':
    case 'W':
      f.form = kFormMemoBinary;
      return memoLength() ? int16_t(0) : int16_t(-1);
    default:
      // A letter no dialect defines is kept as its bytes, as it always was.
      *writable = dialect.written;
      return 0;
  }
}

int16_t assignNullBits(FieldDesc* fields, int16_t count, const uint8_t* header, const Dialect& dialect) {
  int16_t flagsField = -1;
  for (int16_t i = 0; i < count; ++i)
    if (fields[i].form == kFormSystem) flagsField = i;
  if (flagsField < 0 || !dialect.visualFoxPro) return -1;
  // A varying field takes a bit first; a field that may be null takes the
  // next one.
  uint16_t bit = 0;
  int32_t start = descriptorStart(dialect), size = descriptorSize(dialect);
  const int32_t bits = 8 * fields[flagsField].length;
  for (int16_t i = 0; i < count; ++i) {
    FieldDesc& f = fields[i];
    if (i == flagsField) continue;
    if (isVarying(f) && bit < bits) f.varBit = uint16_t(1 + bit++);
    if ((header[start + size * i + 18] & kFlagNullable) && bit < bits) f.nullBit = uint16_t(1 + bit++);
  }
  return flagsField;
}

}  // namespace qbx
