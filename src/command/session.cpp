// The session block: the lasting copy of the engine variables between calls.
//
// Lingo keeps the block's address as text in gDBGlobalPtr1030, and a script
// can put any text there. So the text is never turned back into an address:
// the library keeps the blocks it created, each with the text it published,
// and a load accepts only an exact match with a block that is still live and
// holds a started session. Anything else runs no engine code.
#include "command/session.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "command/command.h"
#include "command/host_services.h"
#include "expr/expr.h"
#include "index/index.h"
#include "table/ascii.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/table_file.h"

namespace qbx {

namespace {

struct SessionBlock {
  EngineState state;
  char address[40];  // the text published in gDBGlobalPtr1030
};

// Of the library, not of a session: the blocks it created and has not freed
// (a session text is trusted only when it names one of them), and the block
// loaded for the command in progress.
std::vector<SessionBlock*> liveBlocks;
SessionBlock* sessionBlock = nullptr;

// When the library is unloaded with a session still open (a script that never
// ended it), the session is ended quietly: its tables are closed and every
// block this library made is freed.
struct UnloadGuard {
  ~UnloadGuard() {
    if (!engine.needsInit && engine.tableList) {
      closeAllTables();
      freeExpression(engine.filterCode);
      engine.filterCode = nullptr;
      freeEngineBlocks();
      engine.needsInit = 1;
    }
    for (SessionBlock* b : liveBlocks) delete b;
    liveBlocks.clear();
    sessionBlock = nullptr;
  }
} unloadGuard;

constexpr const char* kPassGlobal = "gDBPassTest";
constexpr const char* kDurabilityGlobal = "gDBDurability";
constexpr const char* kKeyOrderGlobal = "gDBKeyOrder";
constexpr const char* kAccessGlobal = "gDBAccess";

// "read" (case-blind) makes a reading session; anything else, or no value, a
// session that writes.
bool namesReading(const char* text) { return text && sameIgnoringCase(text, "read"); }

void forget(SessionBlock* block) {
  for (size_t i = 0; i < liveBlocks.size(); ++i)
    if (liveBlocks[i] == block) {
      liveBlocks.erase(liveBlocks.begin() + static_cast<long>(i));
      break;
    }
  delete block;
}

SessionBlock* findLive(const char* text) {
  if (!text) return nullptr;
  for (SessionBlock* b : liveBlocks)
    if (std::strcmp(b->address, text) == 0) return b;
  return nullptr;
}

}  // namespace

bool newSession() {
  auto* block = new (std::nothrow) SessionBlock{};
  if (!block) return false;
  // The serial keeps an ended session's text from naming a later block that
  // happens to reuse its address.
  static uint32_t serial = 0;
  std::snprintf(block->address, sizeof block->address, "%p:%u", static_cast<void*>(block), ++serial);
  liveBlocks.push_back(block);
  sessionBlock = block;
  writeEngineGlobal(EngineGlobal::Session, block->address);
  return true;
}

bool loadSession() {
  // Read at every command, so into a buffer of the session text's own size:
  // a longer text names no block and is never copied.
  char text[sizeof(SessionBlock::address)];
  SessionBlock* block = readEngineGlobal(EngineGlobal::Session, text, sizeof text) ? findLive(text) : nullptr;
  // A block whose session never started (or whose start failed) has no lists.
  if (!block || block->state.needsInit || !block->state.tableList) return false;
  sessionBlock = block;
  engine = block->state;
  setDurability(Durability(engine.durability));
  setReadingSession(engine.reading != 0);
  return true;
}

void storeSession() {
  if (sessionBlock) sessionBlock->state = engine;
}

void freeSession() {
  freeEngineBlocks();
  if (sessionBlock) forget(sessionBlock);
  sessionBlock = nullptr;
}

const char* sessionAddressText() { return sessionBlock ? sessionBlock->address : nullptr; }

void commandStartSession() {
  engine.lastError = 0;
  bool wasActive = !engine.needsInit;
  SessionBlock* previous = sessionBlock;
  if (!newSession()) {
    replyAndFlag(kErrNoMemory);
    return;
  }
  int16_t status = initEngine();
  // The session goes on (or starts) in the new block. An earlier block would
  // name the same lists and dangle once they are freed, or is one whose start
  // failed: either way it is retired.
  if (previous && previous != sessionBlock) forget(previous);
  // The filter is dropped with the old block: free it rather than lose it.
  if (wasActive) freeExpression(engine.filterCode);
  engine.filterCode = nullptr;
  // The session's options, each a short word: a text too long for one
  // reads as "", which names the default as any other unknown text does.
  char option[16];
  // How soon writes reach the disk is chosen once, for the whole session.
  readGlobalInto(kDurabilityGlobal, option, sizeof option);
  engine.durability = int16_t(durabilityNamed(option));
  setDurability(Durability(engine.durability));
  // So is the key order of the indexes the session creates.
  readGlobalInto(kKeyOrderGlobal, option, sizeof option);
  engine.newKeyOrder = keyOrderNamed(option);
  // So is whether it writes at all: a reading session opens every file for
  // reading, and mends nothing it finds except in memory.
  readGlobalInto(kAccessGlobal, option, sizeof option);
  engine.reading = namesReading(option) ? 1 : 0;
  setReadingSession(engine.reading != 0);
  reportStatus(status);
}

void commandEndSession() {
  engine.lastError = 0;
  TextHandle* passText = readGlobalText(kPassGlobal);
  bool found = false;
  int16_t passes = commandNumber(passText ? passText->text : "", &found);
  freeTextHandle(passText);
  if (!found) passes = 0;
  char buf[12];
  numberText(static_cast<int16_t>(static_cast<uint16_t>(passes) + 1), buf);
  writeGlobalText(kPassGlobal, buf);

  int16_t status = closeAllTables();
  if (engine.filterCode) freeExpression(engine.filterCode);
  engine.filterCode = nullptr;
  freeSession();
  engine.needsInit = 1;
  engine.openTables = -1;
  engine.currentTable = -1;
  reportStatus(status);
}

void commandCurrentTable() {
  if (engine.currentTable < 0) {
    replyAndFlag(kErrNoTable);
    return;
  }
  setErrorFlag(0);
  replyNumber(engine.currentTable + 1);
}

}  // namespace qbx
