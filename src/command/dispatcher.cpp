// The dispatcher: reads the command number of a frame, loads the session
// around engine commands and runs the command's handler.
#include <array>
#include <cstddef>
#include <cstdint>

#include "command/command.h"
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

// Commands that run between a session load and store, with lastError cleared.
constexpr CommandRow kEngineCommands[] = {
    {3, 2, commandOpenTable},           {4, 2, commandCloseTable},
    {5, 2, commandSelectTable},         {6, 1, commandCloseAllTables},
    {7, 2, commandOpenIndex},           {8, 2, commandCloseIndex},
    {9, 2, commandSelectIndex},         {10, 2, commandGotoRecord},
    {11, 1, commandGoTop},              {12, 1, commandGoBottom},
    {13, 2, commandFindKey},            {14, 2, commandSkip},
    {15, 3, commandDeleteRecords},      {16, 3, commandRecallRecords},
    {17, 3, commandRemoveRecords},      {18, 1, commandPack},
    {19, 1, commandRecordCount},        {20, 2, commandIsDeleted},
    {21, 1, commandCurrentRecord},      {22, 1, sumField},  // checks 2 itself, after the table
    {24, 2, commandReadMemo},           {25, 3, commandWriteMemo},
    {26, 2, commandReadFieldByName},    {27, 2, commandReadFieldByNumber},
    {28, 2, commandReadRecord},         {29, 1, commandTableStructure},
    {30, 3, commandWriteRecord},        {31, 5, commandCreateIndex},
    {32, 2, commandRebuildIndex},       {33, 5, commandCreateTable},
    {34, 2, commandCheckIndex},         {35, 2, commandSetFilter},
    {36, 1, commandCurrentTable},       {38, 3, commandScramble},
    {39, 3, commandUnscramble},         {40, 3, commandSearchMemo},
    {41, 2, convertLineEnds},           {43, 2, commandCheckTable},
    {44, 2, commandKeyExpression},      {45, 2, commandMakeKeyText},
    {46, 3, commandKeyFieldNames},      {47, 2, commandKeyOrder},
    {48, 1, commandLibraryFolder},
};

// Commands on Lingo globals, which need no session.
constexpr CommandRow kGlobalCommands[] = {
    {201, 2, commandReadGlobal},
    {202, 3, commandWriteGlobal},
};

template <size_t N>
const CommandRow* findRow(const CommandRow (&rows)[N], int16_t number) {
  for (const CommandRow& c : rows)
    if (c.number == number) return &c;
  return nullptr;
}

// The engine commands by number, so that the command of every call is found
// at once rather than down the table.
constexpr int16_t kEngineNumbers = 49;
constexpr auto kEngineRowOf = [] {
  std::array<const CommandRow*, kEngineNumbers> rows{};
  for (const CommandRow& c : kEngineCommands) rows[size_t(c.number)] = &c;
  return rows;
}();
static_assert([] {
  for (const CommandRow& c : kEngineCommands)
    if (c.number < 0 || c.number >= kEngineNumbers) return false;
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
