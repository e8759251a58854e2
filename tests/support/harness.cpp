/*
 * Lets tests drive the real command dispatcher in-process, answering the engine's host calls from
 * a map of typed script globals. A command's arguments become text handles in a frame, the
 * dispatcher runs it, and the reply and error flag are copied out before the handles are freed.
 * The engine and its session are shared by the whole process, so each harness installs itself as
 * host before a command and ends any open session when created and destroyed. The rest creates
 * temporary folders and reads and writes files.
 */
#include "harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "command/command.h"
#include "command/session.h"
#include "table/engine.h"

namespace qbt {

namespace {
std::string lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}
}  // namespace

Harness::Harness() {
  qbx::setHostServices(this);
  // A test never inherits a session another test left behind.
  if (!qbx::engine.needsInit && qbx::sessionAddressText()) {
    // The new harness holds no globals yet, so the address of the session left open goes in before
    // command 2 runs.
    setString("gDBGlobalPtr1030", qbx::sessionAddressText());
    q({"2"});
    // Drops the address and the error flag that command 2 left, so the test starts with no
    // globals.
    globals_.clear();
  }
}

Harness::~Harness() {
  // Another harness may have been installed since, or have set the host to null when destroyed.
  qbx::setHostServices(this);
  if (!qbx::engine.needsInit && qbx::sessionAddressText()) {
    setString("gDBGlobalPtr1030", qbx::sessionAddressText());
    q({"2"});
  }
  qbx::setHostServices(nullptr);
}

Reply Harness::q(const std::vector<std::string>& args) {
  // Repeated on each call so that several harnesses alive at once can take turns.
  qbx::setHostServices(this);
  qbx::CommandFrame frame{};
  size_t n = args.size() < qbx::kMaxArguments ? args.size() : qbx::kMaxArguments;
  frame.argCount = static_cast<int16_t>(n);
  for (size_t i = 0; i < n; ++i) frame.args[i] = qbx::textHandleFrom(args[i].c_str());
  qbx::dispatchCommand(&frame);
  Reply r;
  r.text = frame.reply ? frame.reply->text : "<no reply>";
  for (size_t i = 0; i < n; ++i) qbx::freeTextHandle(frame.args[i]);
  qbx::freeTextHandle(frame.reply);
  // The frame is local to this call, so the engine must not keep a pointer to it.
  qbx::currentFrame = nullptr;
  Global& flag = global("gDBErrorFlag");
  r.flag = flag.kind == Global::Kind::String ? flag.text : "<void>";
  return r;
}

void Harness::start() {
  // A failed ASSERT leaves only this function; the calling test carries on.
  Reply r = q({"1"});
  ASSERT_EQ(r.text, "0") << "session start";
}

// A name not seen before is added as Void, so even a read creates an entry.
Global& Harness::global(const std::string& name) { return globals_[lower(name)]; }

std::string Harness::globalText(const std::string& name) {
  qbx::TextHandle* h = readGlobalText(name.c_str());
  std::string s = h ? h->text : "";
  qbx::freeTextHandle(h);
  return s;
}

void Harness::setString(const std::string& name, const std::string& text) {
  Global& g = global(name);
  g = Global{};
  g.kind = Global::Kind::String;
  g.text = text;
}
void Harness::setInteger(const std::string& name, int32_t value) {
  Global& g = global(name);
  g = Global{};
  g.kind = Global::Kind::Integer;
  g.integer = value;
}
void Harness::setFloat(const std::string& name, double value) {
  Global& g = global(name);
  g = Global{};
  g.kind = Global::Kind::Float;
  g.number = value;
}
void Harness::setSymbol(const std::string& name, const std::string& symbol) {
  Global& g = global(name);
  g = Global{};
  g.kind = Global::Kind::Symbol;
  g.text = symbol;
}
void Harness::setVoid(const std::string& name) { global(name) = Global{}; }
void Harness::setList(const std::string& name) {
  Global& g = global(name);
  g = Global{};
  g.kind = Global::Kind::List;
}
bool Harness::isString(const std::string& name) { return global(name).kind == Global::Kind::String; }

qbx::TextHandle* Harness::readGlobalText(const char* name) {
  Global& g = global(name ? name : "");
  char buf[128];
  switch (g.kind) {
    case Global::Kind::Integer:
      qbx::numberText(g.integer, buf);
      return qbx::textHandleFrom(buf);
    case Global::Kind::Float:
      // %G keeps six significant digits: 1234567.0 reads as 1.23457E+06.
      std::snprintf(buf, sizeof buf, "%G", g.number);
      return qbx::textHandleFrom(buf);
    case Global::Kind::String: {
      qbx::TextHandle* h = qbx::newTextHandle(static_cast<int32_t>(g.text.size() + 2));
      if (h) {
        // Copies by length, so bytes after an embedded NUL reach the handle too.
        std::memcpy(h->text, g.text.data(), g.text.size());
        h->text[g.text.size()] = '\0';
      }
      return h;
    }
    // Void, Symbol and List all read as empty text.
    default:
      return qbx::textHandleFrom("");
  }
}

void Harness::writeGlobalText(const char* name, const char* text) { setString(name ? name : "", text ? text : ""); }

qbx::TextHandle* Harness::valueToText(const qbx::HostValue&) { return qbx::textHandleFrom(""); }
qbx::HostValue Harness::textToValue(const char*) { return qbx::HostValue{}; }

void Harness::hostFilePath(const char*, char* buffer, int32_t size) {
  std::snprintf(buffer, static_cast<size_t>(size), "%s", hostFile.c_str());
}

TempDir::TempDir() {
  std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
  std::string templ = base + "/qbtest-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = buf.data();
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> TempDir::files() const {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> readTableFile(const std::string& path) {
  std::vector<uint8_t> bytes = readFile(path);
  if (bytes.size() < 12) return bytes;
  auto at = [&](size_t i, int n) {
    uint64_t v = 0;
    // Little-endian, highest byte first: bytes 41 00 (hex) give 0, then 65.
    for (int k = n; k-- > 0;) v = v << 8 | bytes[i + size_t(k)];
    return v;
  };
  // Header length plus count times record length plus the end mark: 65 + 30 * 11 + 1 = 396, with
  // the mark at offset 395.
  uint64_t end = at(8, 2) + at(4, 4) * at(10, 2) + 1;
  if (end >= bytes.size() || bytes[end - 1] != 0x1A) return bytes;
  // A single non-zero byte after the mark means it is not just fill, so nothing is cut.
  if (std::any_of(bytes.begin() + long(end), bytes.end(), [](uint8_t b) { return b != 0; })) return bytes;
  bytes.resize(size_t(end));
  return bytes;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

std::string crLines(std::initializer_list<std::string> lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r";
  return s;
}

}  // namespace qbt
