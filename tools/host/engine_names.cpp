/*
 * Expands the engine's error and command lists into constant tables, searched by linear scan, and
 * hands command texts to the engine's own number reader.
 */
#include "engine_names.h"

#include "command_list.h"
#include "command_number.h"
#include "error_list.h"

namespace qbtool {

namespace {

struct Meaning {
  int code;
  const char* text;
};

#define QBX_MEANING_ROW(name, number, meaning) {number, meaning},
constexpr Meaning kMeanings[] = {QBX_ERRORS(QBX_MEANING_ROW)};
#undef QBX_MEANING_ROW

struct Command {
  int number;
  const char* name;
};

#define QBX_NAME_ROW(number, kind, minArguments, handler, name) {number, name},
constexpr Command kCommands[] = {QBX_COMMANDS(QBX_NAME_ROW)};
#undef QBX_NAME_ROW

}  // namespace

const char* engineErrorMeaning(int code) {
  // Were a code listed twice, the first row would win; the text returned has static storage, so
  // callers must not free it.
  for (const Meaning& m : kMeanings)
    if (m.code == code) return m.text;
  return nullptr;
}

const char* engineCommandName(int number) {
  for (const Command& c : kCommands)
    if (c.number == number) return c.name;
  return nullptr;
}

CommandText engineCommandText(const std::string& text) {
  const qbx::CommandNumber read = qbx::readCommandNumber(text.c_str());
  CommandText c;
  // Set whatever the text holds; whether a number was read is told by found alone.
  c.known = true;
  c.found = read.found;
  c.number = read.number;
  c.trailing = read.trailing;
  return c;
}

}  // namespace qbtool
