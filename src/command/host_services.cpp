/*
 * Routes the command layer's requests to whichever host is installed, and answers them itself when
 * there is none. Each free function tests one shared pointer and forwards to the virtual method of
 * the same name, so a host's overrides take effect. Without a host, reads give empty text and
 * writes do nothing.
 */
#include "command/host_services.h"

#include <cstring>

namespace qbx {

namespace {
// The services of the call in progress; set by whoever hands the engine a frame.
HostServices* installed = nullptr;
}  // namespace

// Goes through a text handle, which is freed whether or not the text fits. The terminating zero
// needs a byte too, so a size of 16 takes at most 15 characters. A longer text is refused, never
// cut, and leaves the buffer empty.
bool HostServices::readGlobalInto(const char* name, char* buffer, int32_t size) {
  if (size <= 0) return false;
  buffer[0] = '\0';
  TextHandle* text = readGlobalText(name);
  size_t length = text ? std::strlen(text->text) : 0;
  bool fits = text && length < static_cast<size_t>(size);
  if (fits) std::memcpy(buffer, text->text, length + 1);
  freeTextHandle(text);
  return fits;
}

// Any value but Session gets the flag's name, so a further EngineGlobal needs a case of its own
// here.
const char* engineGlobalName(EngineGlobal global) {
  return global == EngineGlobal::Session ? "gDBGlobalPtr1030" : "gDBErrorFlag";
}

// Keeps the pointer without taking ownership: the services must outlive their installation, and
// nullptr brings back the answers given without a host.
void setHostServices(HostServices* services) { installed = services; }
HostServices* hostServices() { return installed; }

// The caller must free the handle, as commandEndSession does, or pass it on.
TextHandle* readGlobalText(const char* name) {
  if (installed) return installed->readGlobalText(name);
  return textHandleFrom("");
}

// Without a host this succeeds with empty text, as for an empty global; only a size of 0 or less
// fails, and then the buffer is not touched.
bool readGlobalInto(const char* name, char* buffer, int32_t size) {
  if (installed) return installed->readGlobalInto(name, buffer, size);
  if (size > 0) buffer[0] = '\0';
  return size > 0;
}

void writeGlobalText(const char* name, const char* text) {
  if (installed) installed->writeGlobalText(name, text);
}

// Calls the host's engine-global method rather than looking the name up here, so a host that has
// already found the global is not made to search again.
bool readEngineGlobal(EngineGlobal global, char* buffer, int32_t size) {
  if (installed) return installed->readEngineGlobal(global, buffer, size);
  if (size > 0) buffer[0] = '\0';
  return size > 0;
}

void writeEngineGlobal(EngineGlobal global, const char* text) {
  if (installed) installed->writeEngineGlobal(global, text);
}

// The buffer is emptied first, so it reads as "" when no host fills it. The last byte is zeroed
// afterwards, so even a host that fills all 256 bytes leaves a terminated string of at most 255
// characters, which commandLibraryFolder relies on when it searches for separators.
void hostFilePath(const char* fileName, char* buffer, int32_t size) {
  if (size <= 0) return;
  buffer[0] = '\0';
  if (installed) installed->hostFilePath(fileName, buffer, size);
  buffer[size - 1] = '\0';
}

}  // namespace qbx
