// The command layer: frames of argument texts, reply helpers, the number rule
// and the dispatcher.
#pragma once
#include <cstdint>
#include <string>

namespace qbx {

// A cell holding a separately allocated zero-terminated text. Whoever
// receives one frees it with freeTextHandle.
struct TextHandle {
  char* text;
  int32_t size;  // bytes of the text block
};
TextHandle* newTextHandle(int32_t size);  // nullptr when memory is exhausted
void freeTextHandle(TextHandle* handle);
TextHandle* textHandleFrom(const char* text);  // a copy; nullptr when out of memory

constexpr int kMaxArguments = 16;

struct CommandFrame {
  int16_t argCount;                  // command number included
  TextHandle* args[kMaxArguments];   // argument 0 is the command number
  TextHandle* reply;                 // &shortReply for a short one; free with freeReply
  // Most replies are a code or a field's value: they live in the frame, so
  // a command allocates nothing for its reply. Set only when used.
  TextHandle shortReply;
  char shortText[64];
};

// Frees the frame's reply (unless it is the frame's own) and clears it.
void freeReply(CommandFrame* frame);

// The frame of the command in progress.
extern CommandFrame* currentFrame;

// Argument i of the current frame, or nullptr when the frame holds fewer.
// Read several times by every command, so inline.
inline const char* argText(int i) {
  if (!currentFrame || i < 0 || i >= kMaxArguments || i >= currentFrame->argCount) return nullptr;
  TextHandle* h = currentFrame->args[i];
  return h ? h->text : nullptr;
}

// True (after replying and flagging -7) when the frame holds fewer than
// `needed` arguments, command number included.
bool tooFewArguments(int needed);

// The file name of argument 1, with the folder of argument 2 in front when the
// frame holds exactly three arguments (commands 3, 7 and 43). 0, or the code
// to reply: -962 for a folder under 3 characters, -120 for a joined name too
// long to keep (cutting it would name another file).
int16_t pathWithFolder(std::string* path);

void replyNumber(int32_t number);
void replyText(const char* text);
void replyOwned(TextHandle* text);  // takes a ready text as the reply
void setErrorFlag(int32_t number);
// Replies the number and sets the flag to it (a command's own failure codes).
void replyAndFlag(int32_t number);
void reportStatus(int16_t status);
// "%li" text of a number into buf (at least 12 bytes).
void numberText(int32_t number, char* buf);

// Number reading as scripts write them.
int16_t commandNumber(const char* text, bool* found);  // "%li" rules, low 16 bits
int32_t argLong(const char* text);   // 32-bit decimal: blanks/tabs, sign, digits
int16_t argShort(const char* text);  // the same, low 16 bits

const char* versionText();  // 2.0L-WIN/DIR5
const char* bannerText();

// Runs one command.
void dispatchCommand(CommandFrame* frame);

}  // namespace qbx
