// The host services of the command layer, carried out through HostValues and
// HostScripting of the instance the Call in progress arrived through.
#include <cstdio>
#include <cstring>

#include "command/command.h"
#include "host/xtra.h"

namespace qbx {

namespace {

// Texts made for integers, floats and values without a text of their own.
constexpr int32_t kNumberTextSize = 128;
constexpr int32_t kHostFileBytes = 256;

HostValues* currentValues() {
  return currentXtra && currentXtra->owner ? currentXtra->owner->values() : nullptr;
}
HostScripting* currentScripting() {
  return currentXtra && currentXtra->owner ? currentXtra->owner->scripting() : nullptr;
}

// The symbol of a global's name, from the instance's own entries when the
// name was asked before; names too long for an entry are asked every time.
bool symbolOf(HostValues* values, const char* name, MoaSymbol* symbol) {
  QbXtra* xtra = currentXtra->owner;
  constexpr size_t kRoom = sizeof(QbXtra::KnownSymbol::name);
  size_t length = strnlen(name, kRoom);
  bool keep = length > 0 && length < kRoom;
  QbXtra::KnownSymbol* oldest = &xtra->symbols[0];
  if (keep) {
    for (QbXtra::KnownSymbol& known : xtra->symbols) {
      if (std::strcmp(known.name, name) == 0) {
        known.used = ++xtra->symbolClock;
        *symbol = known.symbol;
        return true;
      }
      if (known.used < oldest->used) oldest = &known;
    }
  }
  if (values->methods->nameToSymbol(values, name, symbol) != MOA_OK) return false;
  if (keep) {
    std::memcpy(oldest->name, name, length + 1);
    oldest->symbol = *symbol;
    oldest->used = ++xtra->symbolClock;
  }
  return true;
}

MoaValue toMoa(const HostValue& value) {
  MoaValue v;
  std::memcpy(&v, &value, sizeof v);
  return v;
}

// Numbers of at most a few dozen characters, into a block of the size the
// host's number texts have.
TextHandle* numberTextHandle(const char* text) {
  TextHandle* h = newTextHandle(kNumberTextSize);
  if (h) std::memcpy(h->text, text, strnlen(text, kNumberTextSize - 1) + 1);
  return h;
}

int32_t typeOf(HostValues* values, MoaValue& value) {
  int32_t type = MOA_TYPE_VOID;
  if (values->methods->valueType(values, &value, &type) != MOA_OK) type = MOA_TYPE_VOID;
  return type;
}

// The text of a global's number value (integer or float) into buf; "" for
// a value of any other type.
void numberValueText(HostValues* values, MoaValue& value, int32_t type, char* buf) {
  buf[0] = '\0';
  if (type == MOA_TYPE_INTEGER) {
    int32_t number = 0;
    values->methods->valueToInteger(values, &value, &number);
    numberText(number, buf);
  } else if (type == MOA_TYPE_FLOAT) {
    double number = 0;
    values->methods->valueToFloat(values, &value, &number);
    std::snprintf(buf, kNumberTextSize, "%G", number);
  }
}

// The text of a global's value as the command layer reads it.
TextHandle* globalText(HostValues* values, MoaValue& value) {
  int32_t type = typeOf(values, value);
  if (type == MOA_TYPE_STRING) return valueText(values, value);
  char buf[kNumberTextSize];
  numberValueText(values, value, type, buf);
  return numberTextHandle(buf);
}

// The symbol of an engine global, asked of the host once per instance.
bool engineSymbol(HostValues* values, EngineGlobal global, MoaSymbol* symbol) {
  QbXtra* xtra = currentXtra->owner;
  const int i = static_cast<int>(global);
  if (!xtra->knowsEngineSymbol[i]) {
    if (values->methods->nameToSymbol(values, engineGlobalName(global), &xtra->engineSymbols[i]) != MOA_OK) return false;
    xtra->knowsEngineSymbol[i] = 1;
  }
  *symbol = xtra->engineSymbols[i];
  return true;
}

// A global's value, with the reference the host gives with it.
bool globalValue(HostValues* values, HostScripting* scripting, const char* name, MoaValue* value) {
  MoaSymbol symbol = 0;
  return symbolOf(values, name, &symbol) && scripting->methods->globalValue(scripting, symbol, value) == MOA_OK;
}

// The text of the global's value into buffer when it is shorter than size;
// false (buffer "") otherwise. A global that cannot be had reads as "".
bool readInto(HostValues* values, HostScripting* scripting, bool found, MoaSymbol symbol, char* buffer,
              int32_t size) {
  if (size <= 0) return false;
  buffer[0] = '\0';
  MoaValue value{};
  if (!found || scripting->methods->globalValue(scripting, symbol, &value) != MOA_OK) return true;
  bool fits = true;
  int32_t type = typeOf(values, value);
  if (type == MOA_TYPE_STRING) {
    // A text that cannot fit is never copied.
    int32_t length = 0;
    if (values->methods->textLength(values, &value, &length) != MOA_OK || length < 0) length = 0;
    fits = length < size;
    if (fits && values->methods->copyText(values, &value, buffer, length) != MOA_OK) buffer[0] = '\0';
    buffer[fits ? length : 0] = '\0';
  } else {
    char number[kNumberTextSize];
    numberValueText(values, value, type, number);
    size_t length = std::strlen(number);
    fits = length < static_cast<size_t>(size);
    if (fits) std::memcpy(buffer, number, length + 1);
  }
  values->methods->releaseValue(values, &value);
  return fits;
}

void writeText(HostValues* values, HostScripting* scripting, MoaSymbol symbol, const char* text) {
  MoaValue value{};
  if (values->methods->textToString(values, text ? text : "", &value) != MOA_OK) return;
  scripting->methods->setGlobal(scripting, symbol, &value);
  values->methods->releaseValue(values, &value);
}

class XtraServices final : public HostServices {
 public:
  TextHandle* readGlobalText(const char* name) override {
    HostValues* values = currentValues();
    HostScripting* scripting = currentScripting();
    if (!values || !scripting) return textHandleFrom("");
    MoaValue value{};
    if (!globalValue(values, scripting, name, &value)) return numberTextHandle("");
    TextHandle* text = globalText(values, value);
    // The global's value came with a reference of its own, whatever its type.
    values->methods->releaseValue(values, &value);
    return text;
  }

  bool readGlobalInto(const char* name, char* buffer, int32_t size) override {
    return readFoundInto(buffer, size, [&](HostValues* values, MoaSymbol* symbol) { return symbolOf(values, name, symbol); });
  }

  bool readEngineGlobal(EngineGlobal global, char* buffer, int32_t size) override {
    return readFoundInto(buffer, size,
                         [&](HostValues* values, MoaSymbol* symbol) { return engineSymbol(values, global, symbol); });
  }

  // A global's text into the buffer, its symbol found by `find`: by name, or
  // the engine's own symbol asked for once.
  template <typename Find>
  bool readFoundInto(char* buffer, int32_t size, Find find) {
    if (size <= 0) return false;
    buffer[0] = '\0';
    HostValues* values = currentValues();
    HostScripting* scripting = currentScripting();
    if (!values || !scripting) return true;
    MoaSymbol symbol = 0;
    bool found = find(values, &symbol);
    return readInto(values, scripting, found, symbol, buffer, size);
  }

  void writeGlobalText(const char* name, const char* text) override {
    HostValues* values = currentValues();
    HostScripting* scripting = currentScripting();
    MoaSymbol symbol = 0;
    if (values && scripting && symbolOf(values, name, &symbol)) writeText(values, scripting, symbol, text);
  }

  void writeEngineGlobal(EngineGlobal global, const char* text) override {
    HostValues* values = currentValues();
    HostScripting* scripting = currentScripting();
    MoaSymbol symbol = 0;
    if (values && scripting && engineSymbol(values, global, &symbol)) writeText(values, scripting, symbol, text);
  }

  TextHandle* valueToText(const HostValue& value) override {
    HostValues* values = currentValues();
    if (!values) return textHandleFrom("");
    return valueText(values, toMoa(value));
  }

  HostValue textToValue(const char* text) override {
    HostValue result{};
    HostValues* values = currentValues();
    MoaValue v{};
    if (values && values->methods->textToString(values, text ? text : "", &v) == MOA_OK)
      std::memcpy(&result, &v, sizeof result);
    return result;
  }

  void hostFilePath(const char* fileName, char* buffer, int32_t size) override {
    if (size <= 0) return;
    buffer[0] = '\0';
    HostScripting* scripting = currentScripting();
    if (!scripting) return;
    // The host writes at most the bytes it is told of; never more than the buffer.
    int32_t bytes = size < kHostFileBytes ? size : kHostFileBytes;
    if (scripting->methods->hostFilePath(scripting, fileName, buffer, bytes) != MOA_OK) buffer[0] = '\0';
    buffer[bytes - 1] = '\0';
  }
};

}  // namespace

// It keeps nothing of its own: each call reaches the host through the
// instance of the Call in progress (currentXtra).
HostServices& xtraServices() {
  static XtraServices services;
  return services;
}

int32_t valueTextLength(HostValues* values, const MoaValue& value) {
  int32_t length = 0;
  if (values->methods->textLength(values, &value, &length) != MOA_OK || length < 0) length = 0;
  return length;
}

void copyValueText(HostValues* values, const MoaValue& value, char* block, int32_t length) {
  if (values->methods->copyText(values, &value, block, length) != MOA_OK) block[0] = '\0';
  block[length] = '\0';
  block[length + 1] = '\0';
}

TextHandle* valueText(HostValues* values, const MoaValue& value, int32_t length) {
  // The block holds the text, its terminator and one spare byte.
  if (length > INT32_MAX - 2) return nullptr;
  TextHandle* h = newTextHandle(length + 2);
  if (h) copyValueText(values, value, h->text, length);
  return h;
}

TextHandle* valueText(HostValues* values, const MoaValue& value) {
  return valueText(values, value, valueTextLength(values, value));
}

}  // namespace qbx
