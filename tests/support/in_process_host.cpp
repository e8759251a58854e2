/*
 * Runs engine commands inside the test process, with script globals kept in a map. A call to q
 * turns strings into a command frame, dispatches it, and copies the reply and the error flag into
 * plain strings. During the command the engine reaches back through the overridden host methods,
 * so globals it should see must be set before q.
 */
#include "in_process_host.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "command/command.h"

namespace qbt {

namespace {
std::string lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}
}  // namespace

Reply InProcessHost::q(const std::vector<std::string>& args) {
  // Several hosts can be alive at once, so each command installs its own.
  qbx::setHostServices(this);
  qbx::CommandFrame frame{};
  size_t n = args.size() < qbx::kMaxArguments ? args.size() : qbx::kMaxArguments;
  frame.argCount = static_cast<int16_t>(n);
  for (size_t i = 0; i < n; ++i) frame.args[i] = qbx::textHandleFrom(args[i].c_str());
  qbx::dispatchCommand(&frame);
  Reply r;
  r.replied = frame.reply != nullptr;
  // The text is copied here because freeReply below releases the reply.
  r.text = frame.reply ? frame.reply->text : "<no reply>";
  for (size_t i = 0; i < n; ++i) qbx::freeTextHandle(frame.args[i]);
  qbx::freeReply(&frame);
  // The frame is a local of this call, so currentFrame must not go on pointing at it.
  qbx::currentFrame = nullptr;
  Global& flag = global("gDBErrorFlag");
  r.flag = flag.kind == Global::Kind::String ? flag.text : "<void>";
  return r;
}

// Looking up an unknown name adds a Void entry. References stay valid while other globals are
// added, until clearGlobals.
Global& InProcessHost::global(const std::string& name) { return globals_[lower(name)]; }

std::string InProcessHost::globalText(const std::string& name) {
  qbx::TextHandle* h = readGlobalText(name.c_str());
  std::string s = h ? h->text : "";
  qbx::freeTextHandle(h);
  return s;
}

void InProcessHost::setString(const std::string& name, const std::string& text) {
  Global& g = global(name);
  // The reset drops values of an earlier kind. It runs before the copy, so `text` must not be this
  // global's own text.
  g = Global{};
  g.kind = Global::Kind::String;
  g.text = text;
}
void InProcessHost::setInteger(const std::string& name, int32_t value) {
  Global& g = global(name);
  g = Global{};
  g.kind = Global::Kind::Integer;
  g.integer = value;
}
void InProcessHost::setFloat(const std::string& name, double value) {
  Global& g = global(name);
  g = Global{};
  g.kind = Global::Kind::Float;
  g.number = value;
}
void InProcessHost::setSymbol(const std::string& name, const std::string& symbol) {
  Global& g = global(name);
  g = Global{};
  g.kind = Global::Kind::Symbol;
  g.text = symbol;
}
void InProcessHost::setVoid(const std::string& name) { global(name) = Global{}; }
void InProcessHost::setList(const std::string& name) {
  Global& g = global(name);
  g = Global{};
  g.kind = Global::Kind::List;
}
bool InProcessHost::isString(const std::string& name) { return global(name).kind == Global::Kind::String; }

qbx::TextHandle* InProcessHost::readGlobalText(const char* name) {
  Global& g = global(name ? name : "");
  char buf[128];
  switch (g.kind) {
    case Global::Kind::Integer:
      qbx::numberText(g.integer, buf);
      return qbx::textHandleFrom(buf);
    case Global::Kind::Float:
      // %G keeps six significant digits and drops trailing zeros: 2.0 gives "2", 1234567.0 gives
      // "1.23457E+06".
      std::snprintf(buf, sizeof buf, "%G", g.number);
      return qbx::textHandleFrom(buf);
    case Global::Kind::String: {
      qbx::TextHandle* h = qbx::newTextHandle(static_cast<int32_t>(g.text.size() + 2));
      if (h) {
        std::memcpy(h->text, g.text.data(), g.text.size());
        h->text[g.text.size()] = '\0';
      }
      return h;
    }
    default:
      return qbx::textHandleFrom("");
  }
}

// A null text is stored as an empty String, not as Void, so isString is true after any write.
void InProcessHost::writeGlobalText(const char* name, const char* text) { setString(name ? name : "", text ? text : ""); }

qbx::TextHandle* InProcessHost::valueToText(const qbx::HostValue&) { return qbx::textHandleFrom(""); }
qbx::HostValue InProcessHost::textToValue(const char*) { return qbx::HostValue{}; }

void InProcessHost::hostFilePath(const char*, char* buffer, int32_t size) {
  // A path too long for the buffer is cut to size - 1 characters and still ends in NUL.
  std::snprintf(buffer, static_cast<size_t>(size), "%s", hostFile.c_str());
}

}  // namespace qbt
