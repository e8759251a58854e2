// The dispatcher: reads the command number of a frame, loads the session
// around engine commands and runs the command's handler.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "command/command.h"
#include "command/command_list.h"
#include "command/errors.h"
#include "command/session.h"
#include "command/utility.h"
#include "expr/query_commands.h"
#include "field/data_commands.h"
#include "index/index_commands.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/table_commands.h"

namespace qbx {

namespace {

using Handler = void (*)();

// One command: its number, the arguments it needs (command number included;
// fewer reply -7 before the handler runs) and its handler.
struct CommandRow {
  int16_t number;
  int16_t minArguments;
  Handler handler;
};

// The rows of the command list by kind: those of one kind keep their
// handler, the others expand to nothing.
#define QBX_ROW_KEPT(number, minArguments, handler) {number, minArguments, handler},
#define QBX_ROW_DROPPED(number, minArguments, handler)

// Commands that run between a session load and store, with lastError cleared.
#define QBX_ROW_OF_Session QBX_ROW_KEPT
#define QBX_ROW_OF_Global QBX_ROW_DROPPED
#define QBX_ROW_OF_Fixed QBX_ROW_DROPPED
#define QBX_SESSION_ROW(number, kind, minArguments, handler, name) QBX_ROW_OF_##kind(number, minArguments, handler)
constexpr CommandRow kEngineCommands[] = {QBX_COMMANDS(QBX_SESSION_ROW)};
#undef QBX_SESSION_ROW
#undef QBX_ROW_OF_Session
#undef QBX_ROW_OF_Global
#undef QBX_ROW_OF_Fixed

// Commands on Lingo globals, which need no session.
#define QBX_ROW_OF_Session QBX_ROW_DROPPED
#define QBX_ROW_OF_Global QBX_ROW_KEPT
#define QBX_ROW_OF_Fixed QBX_ROW_DROPPED
#define QBX_GLOBAL_ROW(number, kind, minArguments, handler, name) QBX_ROW_OF_##kind(number, minArguments, handler)
constexpr CommandRow kGlobalCommands[] = {QBX_COMMANDS(QBX_GLOBAL_ROW)};
#undef QBX_GLOBAL_ROW
#undef QBX_ROW_OF_Session
#undef QBX_ROW_OF_Global
#undef QBX_ROW_OF_Fixed
#undef QBX_ROW_KEPT
#undef QBX_ROW_DROPPED

template <size_t N>
const CommandRow* findRow(const CommandRow (&rows)[N], int16_t number) {
  for (const CommandRow& c : rows)
    if (c.number == number) return &c;
  return nullptr;
}

// The engine commands by number, so that the command of every call is found
// at once rather than down the table.
constexpr int16_t kEngineNumbers = [] {
  int16_t past = 0;
  for (const CommandRow& c : kEngineCommands) past = std::max<int16_t>(past, int16_t(c.number + 1));
  return past;
}();
constexpr auto kEngineRowOf = [] {
  std::array<const CommandRow*, kEngineNumbers> rows{};
  for (const CommandRow& c : kEngineCommands) rows[size_t(c.number)] = &c;
  return rows;
}();
static_assert([] {
  for (const CommandRow& c : kEngineCommands)
    if (c.number < 0) return false;
  return true;
}());

const CommandRow* engineRow(int16_t number) {
  return number >= 0 && number < kEngineNumbers ? kEngineRowOf[size_t(number)] : nullptr;
}

// An engine command whose gDBGlobalPtr1030 names no live session runs no
// engine code at all: it answers with a code the script can test.
void refuseWithoutSession() {
  replyAndFlag(kErrInternal);
}

// The writes a command left unflushed (all of them at the normal level)
// reach the disk here, once per file, before it replies. A command that
// succeeded but whose writes could not be made durable has failed.
void makeCommandDurable() {
  int16_t earlier = engine.lastError;
  if (fileSyncPending() == 0) return;
  if (earlier != 0) {
    engine.lastError = earlier;  // the command's own failure is what it reports
    return;
  }
  replyAndFlag(kErrWriteFailed);
}

}  // namespace

void dispatchCommand(CommandFrame* frame) {
  currentFrame = frame;
  if (!frame) return;
  if (frame->argCount > kMaxArguments) frame->argCount = kMaxArguments;

  bool found = false;
  int16_t number = frame->argCount >= 1 ? commandNumber(argText(0), &found) : 0;
  if (!found) {
    replyText(bannerText());
    return;
  }

  switch (number) {
    case 0:
      replyText(versionText());
      setErrorFlag(0);
      break;
    case 42:
      replyText("QBWIN");
      setErrorFlag(0);
      break;
    case 23:
      replyText("-570");
      break;
    case 1:
      commandStartSession();
      storeSession();
      break;
    case 2:
      if (loadSession())
        commandEndSession();
      else
        refuseWithoutSession();
      break;
    default:
      if (const CommandRow* c = engineRow(number)) {
        if (loadSession()) {
          engine.lastError = 0;
          if (!tooFewArguments(c->minArguments)) c->handler();
          makeCommandDurable();
          storeSession();
        } else {
          refuseWithoutSession();
        }
      } else if (const CommandRow* g = findRow(kGlobalCommands, number)) {
        if (!tooFewArguments(g->minArguments)) g->handler();
      } else {
        replyText(bannerText());
      }
      break;
  }
  // Every command leaves exactly one reply.
  if (!frame->reply) replyText("");
}

}  // namespace qbx
