// The in-process stand-in host: script globals as script values, the
// engine's HostServices over them, and Quillbox(...) handed straight to the
// dispatcher in a CommandFrame, as the host's Call method would.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command/host_services.h"
#include "script_host.h"

namespace qbtool {

class DirectHost : public ScriptHost, public qbx::HostServices {
 public:
  // hostDir: the folder that holds the host's own files (DIRECTOR.RSR).
  explicit DirectHost(std::string hostDir);
  ~DirectHost() override;

  // ScriptHost
  ScriptValue getGlobal(const std::string& name) override;
  void setGlobal(const std::string& name, const ScriptValue& value) override;
  void clearGlobals() override;
  ScriptValue callQuillbox(const std::vector<ScriptValue>& args) override;

  // HostServices, valid while a Quillbox call runs
  qbx::TextHandle* readGlobalText(const char* name) override;
  void writeGlobalText(const char* name, const char* text) override;
  qbx::TextHandle* valueToText(const qbx::HostValue& value) override;
  qbx::HostValue textToValue(const char* text) override;
  void hostFilePath(const char* fileName, char* buffer, int32_t size) override;

 private:
  std::string hostDir_;
  std::map<std::string, ScriptValue> globals_;  // keyed by the lower-cased name
  std::vector<std::string> values_;             // string values handed out by textToValue
};

std::unique_ptr<ScriptHost> makeDirectHost(const std::string& hostDir);

}  // namespace qbtool
