// What the engine needs of its host: Lingo globals by name and the path of a
// host file. The host bridge (or a stand-in host) installs an implementation
// for the duration of each call.
#pragma once
#include <cstdint>

#include "command/command.h"

namespace qbx {

// The globals every command reads or writes: the session's text and the
// flag. A host may find them once rather than by name at each command.
enum class EngineGlobal : int { Session, ErrorFlag };
constexpr int kEngineGlobals = 2;
const char* engineGlobalName(EngineGlobal global);

// An 8-byte Lingo value; the engine copies it but never looks into it.
struct HostValue {
  uint32_t words[2];
};

class HostServices {
 public:
  virtual ~HostServices() = default;
  // Integers as reply numbers, floats with "%G", strings whole, anything else "".
  virtual TextHandle* readGlobalText(const char* name) = 0;
  // The global then holds a Lingo string equal to the text.
  virtual void writeGlobalText(const char* name, const char* text) = 0;
  // The global's text, as readGlobalText gives it, into buffer when it is
  // shorter than size; false (buffer "") otherwise. A host that can read a
  // short global without a text block of its own overrides it.
  virtual bool readGlobalInto(const char* name, char* buffer, int32_t size);
  // readGlobalInto and writeGlobalText of an engine global; by name unless
  // the host overrides them.
  virtual bool readEngineGlobal(EngineGlobal global, char* buffer, int32_t size) {
    return readGlobalInto(engineGlobalName(global), buffer, size);
  }
  virtual void writeEngineGlobal(EngineGlobal global, const char* text) {
    writeGlobalText(engineGlobalName(global), text);
  }
  virtual TextHandle* valueToText(const HostValue& value) = 0;
  virtual HostValue textToValue(const char* text) = 0;
  // Full path of a host file ("DIRECTOR.RSR") into buffer; "" when unknown.
  virtual void hostFilePath(const char* fileName, char* buffer, int32_t size) = 0;
};

// The services of the call in progress (nullptr between calls).
void setHostServices(HostServices* services);
HostServices* hostServices();

// Shorthands used by the command layer; safe without a host (empty text / no-op).
TextHandle* readGlobalText(const char* name);
bool readGlobalInto(const char* name, char* buffer, int32_t size);
void writeGlobalText(const char* name, const char* text);
bool readEngineGlobal(EngineGlobal global, char* buffer, int32_t size);
void writeEngineGlobal(EngineGlobal global, const char* text);
void hostFilePath(const char* fileName, char* buffer, int32_t size);

}  // namespace qbx
