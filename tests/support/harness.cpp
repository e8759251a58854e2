/*
 * Closes a session left open in the engine, both when a harness is built and when it is destroyed,
 * so that tests sharing the process do not meet. Temporary folders live as long as their object.
 * The file helpers move whole files between disk and byte vectors, and the table reader then
 * brings an open table to its closed form.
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

Harness::Harness() {
  qbx::setHostServices(this);
  // A test never inherits a session another test left behind.
  if (!qbx::engine.needsInit && qbx::sessionAddressText()) {
    // The address must be in the global before command 2 runs. Clearing the globals afterwards
    // keeps what this wrote out of the test.
    setString("gDBGlobalPtr1030", qbx::sessionAddressText());
    q({"2"});
    clearGlobals();
  }
}

Harness::~Harness() {
  qbx::setHostServices(this);
  if (!qbx::engine.needsInit && qbx::sessionAddressText()) {
    setString("gDBGlobalPtr1030", qbx::sessionAddressText());
    q({"2"});
  }
  // The engine must not keep a pointer to a destroyed host. Another harness still alive installs
  // itself again at its next q.
  qbx::setHostServices(nullptr);
}

void Harness::start() {
  Reply r = q({"1"});
  ASSERT_EQ(r.text, "0") << "session start";
}

TempDir::TempDir() {
  std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
  std::string templ = base + "/qbtest-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in NUL.
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = buf.data();
}

TempDir::~TempDir() {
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
    for (int k = n; k-- > 0;) v = v << 8 | bytes[i + size_t(k)];
    return v;
  };
  const uint64_t header = at(8, 2), length = at(10, 2);
  uint64_t count = at(4, 4);
  // With a length of 0 the loop below would not advance r.
  if (length == 0) return bytes;
  // While the table is open at normal or off the header's count lags behind
  // the appends: whole records past it (a deletion flag, no NUL) are counted
  // in, as an open counts them.
  for (uint64_t r = header + count * length; r + length <= bytes.size(); r += length, ++count) {
    const auto first = bytes.begin() + long(r), last = first + long(length);
    if ((*first != ' ' && *first != '*') || std::find(first, last, 0) != last) break;
  }
  const uint64_t end = header + count * length + 1;
  if (end > bytes.size() || bytes[end - 1] != 0x1A) return bytes;
  // A byte other than NUL past the end mark is not fill, so the file comes back as read, its
  // stored count included.
  if (std::any_of(bytes.begin() + long(end), bytes.end(), [](uint8_t b) { return b != 0; })) return bytes;
  bytes.resize(size_t(end));
  for (int k = 0; k < 4; ++k) bytes[4 + size_t(k)] = uint8_t(count >> (8 * k));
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
