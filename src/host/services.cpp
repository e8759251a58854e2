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

MoaValue toMoa(const HostValue& value) {
  MoaValue v;
  std::memcpy(&v, &value, sizeof v);
  return v;
}

TextHandle* numberTextHandle(const char* text) {
  TextHandle* h = newTextHandle(kNumberTextSize);
  if (h) std::snprintf(h->text, kNumberTextSize, "%s", text);
  return h;
}

// The text of a global's value as the command layer reads it.
TextHandle* globalText(HostValues* values, MoaValue& value) {
  int32_t type = MOA_TYPE_VOID;
  if (values->methods->valueType(values, &value, &type) != MOA_OK) type = MOA_TYPE_VOID;
  char buf[kNumberTextSize];
  switch (type) {
    case MOA_TYPE_INTEGER: {
      int32_t number = 0;
      values->methods->valueToInteger(values, &value, &number);
      numberText(number, buf);
      return numberTextHandle(buf);
    }
    case MOA_TYPE_FLOAT: {
      double number = 0;
      values->methods->valueToFloat(values, &value, &number);
      std::snprintf(buf, sizeof buf, "%G", number);
      return numberTextHandle(buf);
    }
    case MOA_TYPE_STRING:
      return valueText(values, value);
    default:
      return numberTextHandle("");
  }
}

class XtraServices final : public HostServices {
 public:
  TextHandle* readGlobalText(const char* name) override {
    HostValues* values = currentValues();
    HostScripting* scripting = currentScripting();
    if (!values || !scripting) return textHandleFrom("");
    MoaSymbol symbol = 0;
    MoaValue value{};
    if (values->methods->nameToSymbol(values, name, &symbol) != MOA_OK ||
        scripting->methods->globalValue(scripting, symbol, &value) != MOA_OK)
      return numberTextHandle("");
    TextHandle* text = globalText(values, value);
    // The global's value came with a reference of its own, whatever its type.
    values->methods->releaseValue(values, &value);
    return text;
  }

  void writeGlobalText(const char* name, const char* text) override {
    HostValues* values = currentValues();
    HostScripting* scripting = currentScripting();
    if (!values || !scripting) return;
    MoaSymbol symbol = 0;
    MoaValue value{};
    if (values->methods->nameToSymbol(values, name, &symbol) != MOA_OK) return;
    if (values->methods->textToString(values, text ? text : "", &value) != MOA_OK) return;
    scripting->methods->setGlobal(scripting, symbol, &value);
    values->methods->releaseValue(values, &value);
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

HostServices& xtraServices() {
  static XtraServices services;
  return services;
}

TextHandle* valueText(HostValues* values, const MoaValue& value) {
  int32_t length = 0;
  if (values->methods->textLength(values, &value, &length) != MOA_OK || length < 0) length = 0;
  // The block holds the text, its terminator and one spare byte.
  if (length > INT32_MAX - 2) return nullptr;
  TextHandle* h = newTextHandle(length + 2);
  if (!h) return nullptr;
  if (values->methods->copyText(values, &value, h->text, length) != MOA_OK) h->text[0] = '\0';
  h->text[length] = '\0';
  h->text[length + 1] = '\0';
  return h;
}

}  // namespace qbx
