// The dispatcher: reads the command number of a frame, loads the session
// around engine commands and runs the command's handler.
#include <cstdint>

#include "command/command.h"
#include "command/errors.h"
#include "command/session.h"
#include "command/utility.h"
#include "expr/query.h"
#include "field/data_commands.h"
#include "index/index_commands.h"
#include "table/memo.h"
#include "table/record_write.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/records.h"
#include "table/table_file.h"

namespace qbx {

namespace {

using Handler = void (*)();

// Commands that run between a session load and store.
struct EngineCommand {
  int16_t number;
  Handler handler;
};

constexpr EngineCommand kEngineCommands[] = {
    {3, commandOpenTable},        {4, commandCloseTable},         {5, commandSelectTable},
    {6, commandCloseAllTables},   {7, commandOpenIndex},          {8, commandCloseIndex},
    {9, commandSelectIndex},      {10, commandGotoRecord},        {11, commandGoTop},
    {12, commandGoBottom},        {13, commandFindKey},           {14, commandSkip},
    {15, commandDeleteRecords},   {16, commandRecallRecords},     {17, commandRemoveRecords},
    {18, commandPack},            {19, commandRecordCount},       {20, commandIsDeleted},
    {21, commandCurrentRecord},   {22, sumField},                 {24, commandReadMemo},
    {25, commandWriteMemo},       {26, commandReadFieldByName},   {27, commandReadFieldByNumber},
    {28, commandReadRecord},      {29, commandTableStructure},    {30, commandWriteRecord},
    {31, commandCreateIndex},     {32, commandRebuildIndex},      {33, commandCreateTable},
    {34, commandCheckIndex},      {35, commandSetFilter},         {36, commandCurrentTable},
    {38, commandScramble},        {39, commandUnscramble},        {40, commandSearchMemo},
    {41, convertLineEnds},        {43, commandCheckTable},        {44, commandKeyExpression},
    {45, commandMakeKeyText},     {46, commandKeyFieldNames},     {48, commandLibraryFolder},
};

Handler engineHandler(int16_t number) {
  for (const EngineCommand& c : kEngineCommands)
    if (c.number == number) return c.handler;
  return nullptr;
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
    case 201:
      commandReadGlobal();
      break;
    case 202:
      commandWriteGlobal();
      break;
    default:
      if (Handler h = engineHandler(number)) {
        if (loadSession()) {
          h();
          makeCommandDurable();
          storeSession();
        } else {
          refuseWithoutSession();
        }
      } else {
        replyText(bannerText());
      }
      break;
  }
  // Every command leaves exactly one reply.
  if (!frame->reply) replyText("");
}

}  // namespace qbx
