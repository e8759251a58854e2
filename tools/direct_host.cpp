/*
 * Runs Quillbox commands in this process: a call turns its script values into text handles in a
 * frame, gives the frame to the dispatcher and returns the reply as a string. For the length of
 * the call this object is the installed host service, so globals the engine reads or writes are
 * the ones scripts see. Their names are lower-cased on each access, which makes them case-blind.
 */
#include "direct_host.h"

#include <cstdio>
#include <cstring>

#include "command/command.h"
#include "script.h"

namespace qbtool {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A text of the given bytes in a block of length + 2, as the host copies strings.
qbx::TextHandle* textOf(const std::string& bytes) {
  qbx::TextHandle* h = qbx::newTextHandle(static_cast<int32_t>(bytes.size() + 2));
  if (!h) return nullptr;
  std::memcpy(h->text, bytes.data(), bytes.size());
  h->text[bytes.size()] = '\0';
  return h;
}

// Restores the services that were installed before a call, even when the
// call throws.
struct InstalledFor {
  explicit InstalledFor(qbx::HostServices* services) : previous(qbx::hostServices()) {
    qbx::setHostServices(services);
  }
  ~InstalledFor() { qbx::setHostServices(previous); }
  qbx::HostServices* previous;
};

}  // namespace

// Trailing slashes go, so that hostFilePath can add exactly one, but a lone "/" stays: "/a//"
// becomes "/a".
DirectHost::DirectHost(std::string hostDir) : hostDir_(std::move(hostDir)) {
  while (hostDir_.size() > 1 && hostDir_.back() == '/') hostDir_.pop_back();
}

DirectHost::~DirectHost() {
  // Another host's services are left alone; only a pointer to this object must not outlive it.
  if (qbx::hostServices() == this) qbx::setHostServices(nullptr);
}

ScriptValue DirectHost::getGlobal(const std::string& name) {
  auto it = globals_.find(lower(name));
  return it == globals_.end() ? ScriptValue::voidValue() : it->second;
}

void DirectHost::setGlobal(const std::string& name, const ScriptValue& value) { globals_[lower(name)] = value; }

void DirectHost::clearGlobals() {
  for (auto& [name, value] : globals_) value = ScriptValue::voidValue();
}

ScriptValue DirectHost::callQuillbox(const std::vector<ScriptValue>& args) {
  InstalledFor installed(this);
  // A frame holds at most kMaxArguments texts; the host passes the first ones.
  size_t count = args.size() < size_t(qbx::kMaxArguments) ? args.size() : size_t(qbx::kMaxArguments);
  qbx::CommandFrame frame{};
  frame.argCount = static_cast<int16_t>(count);
  bool complete = true;
  for (size_t i = 0; i < count; ++i) {
    frame.args[i] = textOf(textForm(args[i]));
    // One failed allocation cancels the dispatch, but the loop runs on and the handles already
    // made are freed before the throw.
    if (!frame.args[i]) complete = false;
  }
  std::string reply;
  if (complete) {
    qbx::dispatchCommand(&frame);
    // Copied here because the handle is freed below; no reply gives an empty string.
    if (frame.reply) reply = frame.reply->text;
  }
  for (size_t i = 0; i < count; ++i) qbx::freeTextHandle(frame.args[i]);
  qbx::freeTextHandle(frame.reply);
  // The frame is a local, so the shared pointer must not outlast this call.
  qbx::currentFrame = nullptr;
  if (!complete) throw ScriptError("out of memory passing the arguments of Quillbox");
  return ScriptValue::ofString(reply);
}

qbx::TextHandle* DirectHost::readGlobalText(const char* name) {
  ScriptValue v = getGlobal(name ? name : "");
  char buf[128];
  switch (v.kind) {
    case ScriptValue::Kind::Integer:
      qbx::numberText(v.integer, buf);
      return qbx::textHandleFrom(buf);
    case ScriptValue::Kind::Float:
      // Six significant digits: 1234567.0 reads as 1.23457E+06.
      std::snprintf(buf, sizeof buf, "%G", v.number);
      return qbx::textHandleFrom(buf);
    case ScriptValue::Kind::String:
      return textOf(v.text);
    default:
      return qbx::textHandleFrom("");
  }
}

void DirectHost::writeGlobalText(const char* name, const char* text) {
  setGlobal(name ? name : "", ScriptValue::ofString(text ? text : ""));
}

qbx::TextHandle* DirectHost::valueToText(const qbx::HostValue& value) {
  // The first word is a position in values_, as textToValue assigns it from 0; one past the end
  // gives an empty text.
  uint32_t index = value.words[0];
  return textOf(index < values_.size() ? values_[index] : std::string());
}

qbx::HostValue DirectHost::textToValue(const char* text) {
  values_.push_back(text ? text : "");
  return qbx::HostValue{{static_cast<uint32_t>(values_.size() - 1), 0}};
}

void DirectHost::hostFilePath(const char* fileName, char* buffer, int32_t size) {
  if (size <= 0) return;
  // With hostDir_ "/a" and file "F", the path "/a/F" needs 5 bytes with its terminator, so a size
  // of 4 yields an empty string.
  std::string path = hostDir_.empty() ? std::string(fileName ? fileName : "")
                                      : hostDir_ + (hostDir_ == "/" ? "" : "/") + (fileName ? fileName : "");
  // A path cut to fit would name another file: give none instead.
  if (path.size() >= size_t(size)) path.clear();
  std::memcpy(buffer, path.c_str(), path.size() + 1);
}

std::unique_ptr<ScriptHost> makeDirectHost(const std::string& hostDir) {
  return std::make_unique<DirectHost>(hostDir);
}

}  // namespace qbtool
