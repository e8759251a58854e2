// The script commands of the index engine: open, close, select, find a key,
// create, rebuild, check, and the three commands that read an index's key
// expression (44), build a key text from values (45) and list the fields the
// key is made of (46), and the one that tells the byte order of its numeric
// keys (47). Index numbers in scripts are slot numbers plus 1.
#include "index/index_commands.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "command/command.h"
#include "command/errors.h"
#include "field/field.h"
#include "index/index_tree.h"
#include "table/ascii.h"
#include "table/engine.h"

namespace qbx {

namespace {

constexpr int kExpressionBytes = 256;

// The slot named by argument 1 (a script's index number), or -1 after
// replying -320 when it is not an open index of the selected table.
int16_t indexArgument() {
  int16_t slot = static_cast<int16_t>(argShort(argText(1)) - 1);
  if (indexOfTable(slot) < 0) {
    reportStatus(-1);
    return -1;
  }
  return slot;
}

// Replies with a text of whatever size it needs; -900 when memory runs out.
void replyString(const std::string& text) {
  TextHandle* reply = newTextHandle(static_cast<int32_t>(text.size() + 1));
  if (!reply) return replyAndFlag(kErrNoMemory);
  std::memcpy(reply->text, text.c_str(), text.size() + 1);
  replyOwned(reply);
}

std::string expressionOf(int16_t slot) {
  const char* text = (*engine.indexList)[slot].header.expression;
  return std::string(text, strnlen(text, kExpressionBytes));
}


// One term of a key expression reduced to the field it names.
struct KeyTerm {
  std::string name;
  bool upper = false;  // the term is UPPER(...)
};

// Splits the expression at every '+' and reduces each term to a field name:
// a name before '(' is a function and is dropped (UPPER marks the term), what
// follows a ',' up to the next ')' is the function's other arguments, and a
// ')' only closes the name.
std::vector<KeyTerm> keyTerms(const std::string& expression) {
  std::vector<KeyTerm> terms(1);
  bool skipping = false;
  for (char c : expression) {
    KeyTerm& term = terms.back();
    if (c == '+') {
      terms.emplace_back();
      skipping = false;
    } else if (skipping) {
      if (c == ')') skipping = false;
    } else if (c == '(') {
      std::string function = term.name;
      for (char& f : function) f = asciiUpper(f);
      if (function == "UPPER") term.upper = true;
      term.name.clear();
    } else if (c == ',') {
      skipping = true;
    } else if (c != ')') {
      term.name += c;
    }
  }
  return terms;
}

}  // namespace

void commandOpenIndex() {
  std::string path;
  if (int16_t code = pathWithFolder(&path)) return replyAndFlag(code);
  int16_t slot = indexOpen(path.c_str());
  int16_t status = slot < 0 ? int16_t(-1) : int16_t(slot + 1);
  reportStatus(status);
}

void commandCloseIndex() {
  int16_t slot = indexArgument();
  if (slot < 0) return;
  int16_t status = indexClose(slot);
  reportStatus(status);
}

void commandSelectIndex() {
  int16_t slot = indexArgument();
  if (slot < 0) return;
  indexSelect(slot);
  replyAndFlag(slot);
}

void commandFindKey() {
  int16_t slot = selectedTable() ? indexInUse() : int16_t(-1);
  if (slot < 0) return replyAndFlag(kErrBadIndex);
  const char* text = argText(1);
  int16_t status;
  if ((*engine.indexList)[slot].keyType == 'N') {
    alignas(8) double number = numberFromText(text, static_cast<int16_t>(strnlen(text, 49)));
    status = findKey(reinterpret_cast<const uint8_t*>(&number));
  } else {
    status = findKey(reinterpret_cast<const uint8_t*>(text));
  }
  if (status == kSeekPartial) status = kFindPartial;
  else if (status == kSeekNext) status = kFindNext;
  reportStatus(status);
}

void commandCreateIndex() {
  int16_t unique = argLong(argText(3)) != 0;
  int16_t keep = argLong(argText(4)) != 0;
  int16_t slot = indexCreate(argText(1), argText(2), unique, keep);
  int16_t status = slot < 0 ? int16_t(-1) : int16_t(slot + 1);
  reportStatus(status);
}

void commandRebuildIndex() {
  int16_t number = argShort(argText(1));
  int16_t slot = -1;
  if (number >= 0 && (slot = indexArgument()) < 0) return;
  int16_t status = indexReindex(slot);
  reportStatus(status);
}

void commandCheckIndex() {
  int16_t slot = indexArgument();
  if (slot < 0) return;
  int16_t verdict = indexVerify(slot);
  if (verdict == 1) return replyAndFlag(kErrIndexMismatch);
  reportStatus(verdict);
}

void commandKeyExpression() {
  int16_t slot = indexArgument();
  if (slot < 0) return;
  indexSelect(slot);
  replyString(expressionOf(slot));
  setErrorFlag(0);
}

void commandKeyOrder() {
  int16_t slot = indexArgument();
  if (slot < 0) return;
  replyText(keyOrderName(slot));
  setErrorFlag(0);
}

void commandMakeKeyText() {
  int16_t slot = indexArgument();
  if (slot < 0) return;
  indexSelect(slot);
  try {
    std::vector<KeyTerm> terms = keyTerms(expressionOf(slot));
    if (currentFrame->argCount - 2 < int(terms.size())) return replyAndFlag(kErrTooFewArguments);
    std::string key;
    for (size_t t = 0; t < terms.size(); ++t) {
      int16_t field = fieldIndexByName(terms[t].name.c_str());
      if (field < 0) return replyAndFlag(kErrKeyNotResolved);
      std::string value = argText(int(2 + t));
      size_t width = size_t(fieldLength(field));
      size_t pad = value.size() < width ? width - value.size() : 0;
      if (isNumberForm(*fieldDescriptor(field))) {
        key.append(pad, ' ').append(value);
      } else {
        // The mark belongs to its own term: carried on from a numeric term it
        // would upper-case a value that the key holds as it is.
        if (terms[t].upper)
          for (char& c : value) c = asciiUpper(c);
        key.append(value).append(pad, ' ');
      }
    }
    replyString(key);
  } catch (const std::bad_alloc&) {
    replyAndFlag(kErrNoMemory);
  }
}

void commandKeyFieldNames() {
  int16_t slot = indexArgument();
  if (slot < 0) return;
  indexSelect(slot);
  try {
    std::string names;
    const char* separator = argText(2);
    std::vector<KeyTerm> terms = keyTerms(expressionOf(slot));
    for (size_t t = 0; t < terms.size(); ++t) {
      if (t > 0) names += separator;
      names += terms[t].name;
    }
    replyString(names);
  } catch (const std::bad_alloc&) {
    replyAndFlag(kErrNoMemory);
  }
}

}  // namespace qbx
