// The smallest host that keeps string globals: benchmarks that run commands
// in process, through the dispatcher, without the loaded library.
#pragma once
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>

#include "command/command.h"
#include "command/host_services.h"

// Runs one command per call of q: the strings become text handles in a fresh frame, the dispatcher
// fills in the reply, and q returns it as a string. Globals live in a map that outlasts the calls,
// so a value written before a command is there for later ones.
class BenchHost : public qbx::HostServices {
 public:
  // A name not yet written reads as empty text, and operator[] adds it to the map.
  qbx::TextHandle* readGlobalText(const char* name) override { return qbx::textHandleFrom(globals_[name].c_str()); }
  void writeGlobalText(const char* name, const char* text) override { globals_[name] = text; }
  qbx::TextHandle* valueToText(const qbx::HostValue&) override { return qbx::textHandleFrom(""); }
  qbx::HostValue textToValue(const char*) override { return {}; }
  void hostFilePath(const char*, char* buffer, int32_t size) override { std::snprintf(buffer, size, "DIRECTOR.RSR"); }

  std::string q(std::initializer_list<std::string> args) {
    qbx::setHostServices(this);
    qbx::CommandFrame frame{};
    for (const std::string& a : args) frame.args[frame.argCount++] = qbx::textHandleFrom(a.c_str());
    qbx::dispatchCommand(&frame);
    // Copied before the handles are freed below; a null reply becomes an empty string.
    std::string reply = frame.reply ? frame.reply->text : "";
    for (int i = 0; i < frame.argCount; ++i) qbx::freeTextHandle(frame.args[i]);
    qbx::freeTextHandle(frame.reply);
    return reply;
  }

 private:
  std::map<std::string, std::string> globals_;
};
