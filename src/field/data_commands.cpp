// Field and record data commands: one field by name or number (26, 27), the
// whole record as text or as one Lingo global per field (28), the table
// structure (29), and writing a whole record from text or globals (30).
//
// Whole-record text (28):   number CR  Y|N CR  then per field NAME,T[,value] CR
//                           (memo fields carry no value)
// Structure text (29):      count CR  then per field NAME,T,length,decimals CR
// Record input text (30):   NAME,value items separated by one CR or one LF; a
//                           name counts on its first 10 characters
#include "field/data_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "command/command.h"
#include "command/errors.h"
#include "command/host_services.h"
#include "command/utility.h"
#include "field/field.h"
#include "field/text_forms.h"
#include "table/ascii.h"
#include "table/engine.h"
#include "table/memo.h"
#include "table/record_run.h"
#include "table/record_write.h"
#include "table/records.h"

namespace qbx {

namespace {

constexpr char kCR = '\r';
constexpr int kNameChars = 10;

int argCount() { return currentFrame ? currentFrame->argCount : 0; }

// Replies a text the command has built, flag 0; -900 when no reply block can be had.
void replyBuiltText(const std::string& out) {
  TextHandle* reply = textHandleFrom(out.c_str());
  if (!reply) return replyAndFlag(kErrNoMemory);
  replyOwned(reply);
  setErrorFlag(0);
}

struct TextDeleter {
  void operator()(TextHandle* h) const { freeTextHandle(h); }
};
using OwnedText = std::unique_ptr<TextHandle, TextDeleter>;

// True when `list` ("NAME,NAME,...") holds a piece equal to `name`, ASCII
// case-blind as every field name lookup. The whole list counts, however
// long; empty pieces are skipped.
bool listNames(const char* list, const char* name) {
  size_t want = std::strlen(name);
  const char* p = list;
  auto same = [](const char* a, const char* b, size_t n) {
    for (size_t k = 0; k < n; ++k)
      if (asciiUpper(a[k]) != asciiUpper(b[k])) return false;
    return true;
  };
  while (*p) {
    const char* end = std::strchr(p, ',');
    size_t n = end ? size_t(end - p) : std::strlen(p);
    if (n > 0 && n == want && same(p, name, n)) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

const char* formKind(const FieldDesc& f) {
  switch (f.form) {
    case kFormNumberText:
    case kFormInteger:
    case kFormDouble:
    case kFormCurrency:
    case kFormInteger7:
    case kFormDouble7: return "number";
    case kFormVarText: return "text";
    case kFormDateTime:
    case kFormTimestamp7: return "datetime";
    case kFormBinary: return "binary";
    case kFormMemoText: return "memo";
    case kFormMemoBinary: return "binarymemo";
    case kFormSystem: return "system";
    default: return "text";
  }
}

void appendNumber(std::string& out, int32_t number) {
  char buf[12];
  numberText(number, buf);
  out += buf;
}

// Commands 26 and 27 once the field is known: the trimmed text, optionally
// unscrambled with the key of argument 3.
void replyFieldText(int16_t field) {
  const FieldDesc* f = field >= 0 ? fieldDescriptor(field) : nullptr;
  const uint8_t* data = f ? fieldData(field) : nullptr;
  if (!data) return replyAndFlag(kErrNoField);
  // Trimmed straight from the record into a copy the unscramble may change:
  // the text ends at the field's end or its first zero byte. Command 26 runs
  // once a record in a walk, so no buffer in between and no formatter.
  const char* from = reinterpret_cast<const char*>(data);
  // Character fields of other writers run past 255 characters: the text is
  // the whole field.
  size_t n = strnlen(from, size_t(std::max<int>(f->length, 0)));
  // Another dialect's type: its text form; a null value replies empty with
  // flag 1.
  std::string foreign;
  bool isNull = false;
  if (f->form != kFormLetter || f->nullBit) {
    TableEntry* t = selectedTable();
    isNull = !valueText(*t, t->record, *f, foreign);
    from = foreign.c_str();
    n = foreign.size();
  } else if (f->type == 'C') {
    while (n > 0 && from[n - 1] == ' ') --n;
  } else if (f->type == 'N') {
    for (; n > 0 && *from == ' '; --n) ++from;
  }
  char shortText[kFieldTextMax + 1];
  std::unique_ptr<char[]> longText;
  char* text = shortText;
  if (n > kFieldTextMax) {
    longText.reset(new (std::nothrow) char[n + 1]);
    if (!longText) return replyAndFlag(kErrNoMemory);
    text = longText.get();
  }
  std::memcpy(text, from, n);
  text[n] = '\0';
  if (argCount() >= 3) {
    char option = argText(2)[0];
    if (option != 'D' && option != 'd') return replyAndFlag(kErrTooFewArguments);
    if (argCount() >= 4) {
      int16_t rc = scrambleText(text, argText(3), kUnscramble);
      if (rc < 0) return replyAndFlag(rc);
    }
  }
  setErrorFlag(isNull ? 1 : 0);
  replyText(text);
}

// Command 28, global mode: every field's value into the global of its name.
void readRecordToGlobals(int32_t record, bool unscramble) {
  int16_t count = currentFieldCount();
  for (int16_t i = 0; i < count; ++i) {
    char name[11];
    std::memcpy(name, fieldDescriptor(i)->name, sizeof name);
    name[10] = '\0';
    char type = fieldType(i);
    OwnedText value;
    const FieldDesc& f = *fieldDescriptor(i);
    if ((f.form != kFormLetter || f.nullBit) && !isMemoForm(f)) {
      std::string text;
      valueText(*selectedTable(), selectedTable()->record, f, text);
      value.reset(textHandleFrom(text.c_str()));
      if (!value) return replyAndFlag(kErrNoMemory);
    } else if (type != 'M' && !isMemoForm(f)) {
      char* text = fieldText(i);
      trimFieldText(text, type);
      value.reset(textHandleFrom(text));
      if (!value) return replyAndFlag(kErrNoMemory);
    } else {
      // Sized so that every memo text the engine stores arrives whole.
      value.reset(newTextHandle(kMemoTextLimit + 1));
      if (!value) return replyAndFlag(kErrFailure);
      if (readMemo(i, record, value->text, value->size) < 0)
        return replyAndFlag(engine.lastError < 0 ? engine.lastError : int16_t(kErrFailure));
    }
    if (unscramble && listNames(argText(2), name)) {
      int16_t rc = scrambleText(value->text, argText(3), kUnscramble);
      if (rc < 0) return replyAndFlag(rc);
    }
    writeGlobalText(name, value->text);
  }
  replyAndFlag(0);
}

// The text of field i as command 28 shows it: trimmed as fieldText's copy
// would be, but whole, however long the field.
void appendTrimmedField(std::string& out, const TableEntry& t, const FieldDesc& f) {
  if (f.form != kFormLetter || f.nullBit) {
    std::string text;
    valueText(t, t.record, f, text);
    out += text;
    return;
  }
  // As fieldText's copy reads it: up to a NUL, C without trailing blanks,
  // N (of up to kFieldTextMax characters) without leading ones.
  const char* from = reinterpret_cast<const char*>(t.record + f.offset);
  size_t n = f.length > 0 ? strnlen(from, size_t(f.length)) : 0;
  if (f.type == 'C') {
    while (n > 0 && from[n - 1] == ' ') --n;
  } else if (f.type == 'N' && f.length <= kFieldTextMax) {
    while (n > 0 && *from == ' ') ++from, --n;
  }
  out.append(from, n);
}

// Command 28, text mode: the whole-record text.
void replyRecordText(int32_t record) {
  const TableEntry& t = *selectedTable();
  // Built in one text kept from call to call: a walk that reads every
  // record this way allocates nothing for it after the first.
  static std::string out;
  out.clear();
  try {
    appendNumber(out, record);
    out += kCR;
    out += t.record[0] == '*' ? 'Y' : 'N';
    out += kCR;
    for (int16_t i = 0; i < t.fieldCount; ++i) {
      const FieldDesc& f = t.fields[i];
      out += f.name;
      out += ',';
      out += f.type;
      if (!isMemoForm(f)) {
        out += ',';
        appendTrimmedField(out, t, f);
      }
      out += kCR;
    }
  } catch (const std::bad_alloc&) {
    return replyAndFlag(kErrNoMemory);
  }
  replyBuiltText(out);
}

// Scramble the text of a field named in the list of argument 3 (command 30).
int16_t scrambleIfListed(bool scramble, const char* name, char* text) {
  if (!scramble || !listNames(argText(3), name)) return 0;
  return scrambleText(text, argText(4), kScramble);
}

// Writes the buffer as record `record`. A refused write keeps nothing of the
// input in the buffer, as after an unknown field name: reads of the
// current record then show what the file holds. The refusal's code stays.
int16_t writeInput(int32_t record, bool storedKept) {
  int16_t status = writeRecord(record, storedKept);
  if (status < 0) {
    KeepError kept;
    gotoRecord(record);
  }
  return status;
}

// Command 30, global mode. `record` is the number given; the buffer already
// holds that record, or blanks for an append.
void writeRecordFromGlobals(int32_t record, bool storedKept, bool scramble) {
  int16_t count = currentFieldCount();
  for (int16_t i = 0; i < count; ++i) {
    char type = fieldType(i);
    if (type == 'M') continue;
    const char* name = fieldDescriptor(i)->name;
    OwnedText value(readGlobalText(name));
    if (!value) return replyAndFlag(kErrNoMemory);
    int16_t rc = scrambleIfListed(scramble, name, value->text);
    if (rc < 0) {
      gotoRecord(record);  // keep nothing of a refused input in the buffer
      return replyAndFlag(rc);
    }
    putFieldValue(i, type, value->text);
  }
  const bool append = record <= 0 || record > recordCount();
  int16_t status = writeInput(record, storedKept);
  if (status < 0) return reportStatus(status);
  // The table stands on the record just written (the new one after an
  // append), whose bytes the buffer holds: nothing is read back.
  int32_t written = currentRecordNumber();
  status = gotoRecordWith(written, selectedTable()->record);
  if (status < 0) return reportStatus(status);
  // A memo text that cannot be written takes an append back whole, as a
  // refused append is: no record and no key is left of it.
  auto memoFailed = [&](int16_t code) {
    if (code < 0) setError(code);
    if (append) takeBackAppend(written);
    return reportStatus(-1);
  };
  for (int16_t i = 0; i < count; ++i) {
    if (fieldType(i) != 'M') continue;
    const char* name = fieldDescriptor(i)->name;
    OwnedText value(readGlobalText(name));
    if (!value) return memoFailed(kErrNoMemory);
    int16_t rc = scrambleIfListed(scramble, name, value->text);
    if (rc < 0) return memoFailed(rc);
    size_t length = std::strlen(value->text);
    // A new record's empty memo stays blank: no block holding one blank.
    if (append && length == 0) continue;
    int32_t n = length > size_t(INT32_MAX) ? INT32_MAX : int32_t(length);
    if (writeMemo(i, written, value->text, n, true) < 0) return memoFailed(0);
  }
  replyAndFlag(0);
}

// Stores the items of the record input text from `p` to `end` into the
// record buffer: 0, kErrNoField at an unknown field name, kErrNoMemory.
int16_t storeRecordInput(const char* p, const char* end) {
  char shortValue[kFieldTextMax + 1];
  std::string value;
  while (p < end) {
    const char* comma = static_cast<const char*>(std::memchr(p, ',', size_t(end - p)));
    if (!comma) break;
    char name[kNameChars + 1];
    size_t n = size_t(comma - p) < size_t(kNameChars) ? size_t(comma - p) : size_t(kNameChars);
    std::memset(name, ' ', kNameChars);
    std::memcpy(name, p, n);
    name[kNameChars] = '\0';
    const char* start = comma + 1;
    const char* stop = start;
    while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
    const size_t length = size_t(stop - start);
    bool last = stop == end || stop + 1 == end;
    int16_t field = fieldIndexByName(name);
    if (field < 0) return kErrNoField;
    char type = fieldType(field);
    if (type != 'M') {
      // The value needs its NUL; one that fits a field's text is copied on
      // the stack, so an append allocates nothing for its input.
      const char* text = shortValue;
      if (length < sizeof shortValue) {
        std::memcpy(shortValue, start, length);
        shortValue[length] = '\0';
      } else {
        try {
          value.assign(start, length);
        } catch (const std::bad_alloc&) {
          return kErrNoMemory;
        }
        text = value.c_str();
      }
      putFieldValue(field, type, text);
    }
    if (last) break;
    p = stop + 1;
  }
  return 0;
}

// Command 30, text mode: walk the record input text of argument 3.
void writeRecordFromText(int32_t record, bool storedKept) {
  const char* p = argText(3);
  if (int16_t refused = storeRecordInput(p, p + std::strlen(p)); refused < 0) {
    gotoRecord(record);  // keep nothing of the input in the buffer
    return replyAndFlag(refused);
  }
  int16_t status = writeInput(record, storedKept);
  if (status < 0) return reportStatus(status);
  replyAndFlag(0);
}

// Command 51's run: record input texts, each ended by an empty line (two
// CRs or two LFs in a row) or by the end of the run.
struct RunText {
  const char* p;
  const char* end;
};

int16_t nextRunRecord(void* context) {
  RunText& run = *static_cast<RunText*>(context);
  if (run.p >= run.end) return 0;
  const char* q = run.p;
  while (q + 1 < run.end && !((*q == '\r' || *q == '\n') && q[1] == *q)) ++q;
  const char* recordEnd = q + 1 < run.end ? q : run.end;
  int16_t refused = storeRecordInput(run.p, recordEnd);
  run.p = recordEnd == run.end ? run.end : recordEnd + 2;
  if (refused < 0) return setError(refused), int16_t(-1);
  return 1;
}

}  // namespace

void commandReadFieldByName() {
  replyFieldText(fieldIndexByName(argText(1)));
}

void commandReadFieldByNumber() {
  replyFieldText(fieldIndexByNumber(argShort(argText(1))));
}

void commandReadRecord() {
  char mode = 0;  // 0 until a mode letter is given; text mode then
  bool unscramble = false;
  for (const char* p = argText(1); *p; ++p) {
    switch (*p) {
      case 'B': case 'b': case 'C': case 'c': mode = 'C'; break;
      case 'G': case 'g': mode = 'G'; break;
      case 'D': case 'd': unscramble = true; break;
      default: break;
    }
  }
  if (unscramble && mode == 0) return replyAndFlag(kErrScrambleWithoutMode);
  unscramble = unscramble && mode == 'G';
  // The field name list and the key are arguments 2 and 3: never read past
  // what the script gave.
  if (unscramble && tooFewArguments(4)) return;
  int32_t record = currentRecordNumber();
  if (record == 0 || !selectedTable()) return replyAndFlag(kErrNoSuchRecord);
  if (mode == 'G')
    readRecordToGlobals(record, unscramble);
  else
    replyRecordText(record);
}

void commandTableStructure() {
  if (!selectedTable()) return replyAndFlag(kErrNoTable);
  std::string out;
  try {
    int16_t count = currentFieldCount();
    appendNumber(out, count);
    out += kCR;
    for (int16_t i = 0; i < count; ++i) {
      const FieldDesc* f = fieldDescriptor(i);
      out += f->name;
      out += ',';
      out += f->type;
      out += ',';
      appendNumber(out, f->length);
      out += ',';
      appendNumber(out, f->decimals);
      // A letter dBASE III does not define (or one it defines otherwise)
      // gets the kind of its value as a fifth item, so that a script knows
      // how to read it.
      if (f->form != kFormLetter) {
        out += ',';
        out += formKind(*f);
      }
      out += kCR;
    }
  } catch (const std::bad_alloc&) {
    return replyAndFlag(kErrNoMemory);
  }
  replyBuiltText(out);
}

void commandWriteRecord() {
  int required = 2;  // arguments after the command number
  bool scramble = false, global = false;
  for (const char* p = argText(1); *p; ++p) {
    if (*p == 'E' || *p == 'e') {
      scramble = true;
      required += 2;
    } else if (*p == 'G' || *p == 'g') {
      global = true;
    }
  }
  if (scramble && !global) return replyAndFlag(kErrScrambleWithoutMode);
  if (!global) required += 1;
  if (tooFewArguments(required + 1)) return;
  int32_t record = argLong(argText(2));
  int16_t status = gotoRecord(record);
  if (status < 0) return reportStatus(status);
  // The go-to has just read the record a rewrite replaces: nothing writes
  // to the table before the write, which takes its stored image from here.
  bool stored = status == kOk;
  if (stored) keepStoredRecord();
  if (global)
    writeRecordFromGlobals(record, stored, scramble);
  else
    writeRecordFromText(record, stored);
}

void commandAppendRecords() {
  const char* text = argText(1);
  RunText run{text, text + std::strlen(text)};
  int32_t appended = 0;
  int16_t status = appendRecords(nextRunRecord, &run, &appended);
  // The reply counts the records in; the flag says why the rest are not.
  replyNumber(appended);
  setErrorFlag(status < 0 ? (engine.lastError < 0 ? engine.lastError : int16_t(kErrFailure)) : 0);
}

}  // namespace qbx
