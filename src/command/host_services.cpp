#include "command/host_services.h"

#include <cstring>

namespace qbx {

namespace {
// The services of the call in progress; set by whoever hands the engine a frame.
HostServices* installed = nullptr;
}  // namespace

void setHostServices(HostServices* services) { installed = services; }
HostServices* hostServices() { return installed; }

TextHandle* readGlobalText(const char* name) {
  if (installed) return installed->readGlobalText(name);
  return textHandleFrom("");
}

void writeGlobalText(const char* name, const char* text) {
  if (installed) installed->writeGlobalText(name, text);
}

void hostFilePath(const char* fileName, char* buffer, int32_t size) {
  if (size <= 0) return;
  buffer[0] = '\0';
  if (installed) installed->hostFilePath(fileName, buffer, size);
  buffer[size - 1] = '\0';
}

}  // namespace qbx
