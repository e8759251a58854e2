// What the fuzz targets that drive whole commands add to the stand-in host:
// a check of every reply, and the folder the target works in.
#pragma once
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "in_process_host.h"

namespace fuzzhost {

inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

inline void check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

using qbt::Reply;

// The stand-in host with the checks a fuzz target makes of every command.
class Host : public qbt::InProcessHost {
 public:
  Reply q(const std::vector<std::string>& args) {
    Reply r = InProcessHost::q(args);
    check(r.replied, "command " + (args.empty() ? std::string() : args[0]) + " left no reply");
    return r;
  }

  // Runs a command that must reply `want`; aborts with the whole exchange otherwise.
  Reply expect(const std::vector<std::string>& args, const std::string& want) {
    Reply r = q(args);
    if (r.text != want) fail(describe(args) + " replied \"" + r.text + "\", flag \"" + r.flag + "\", not \"" + want + "\"");
    return r;
  }

  static std::string describe(const std::vector<std::string>& args) {
    std::string s = "Quillbox(";
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) s += ", ";
      std::string a = args[i].size() > 40 ? args[i].substr(0, 40) + "...(" + std::to_string(args[i].size()) + ")" : args[i];
      s += "\"";
      for (char c : a) s += std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "\\x" + hex(c);
      s += "\"";
    }
    return s + ")";
  }

  // A global's text ("" for one never set).
  std::string global(const std::string& name) { return globalText(name); }
  void setGlobal(const std::string& name, const std::string& text) { setString(name, text); }

 private:
  static std::string hex(char c) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
    return b;
  }
};

// A fresh folder for the target's files, on /dev/shm when it exists, removed
// when the process ends. Files above a few megabytes are refused rather than
// written, so that an input naming a huge record count cannot fill the disk.
inline std::string makeWorkFolder(const char* name) {
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  std::string pattern = (base / (std::string(name) + "-XXXXXX")).string();
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (!mkdtemp(folder.data())) fail("no work folder");
  static std::string kept;
  kept = folder.data();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(kept, ignored);
  });
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 16u << 20;
  setrlimit(RLIMIT_FSIZE, &limit);
  return kept;
}

inline std::string readAll(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

inline void writeAll(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fail("cannot write " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline uint32_t le(const std::string& bytes, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(at + size_t(i) < bytes.size() ? bytes[at + size_t(i)] : 0);
  return v;
}

// Lines of a reply, split at CR.
inline std::vector<std::string> crLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace fuzzhost
