#include "script_text.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "script_lexer.h"

namespace qbtool {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The [begin, end) byte ranges of the chunks of text, in order; stops after `limit`.
std::vector<std::pair<size_t, size_t>> chunkRanges(Chunk chunk, const std::string& s, char delimiter,
                                                   int64_t limit) {
  std::vector<std::pair<size_t, size_t>> out;
  const size_t n = s.size();
  switch (chunk) {
    case Chunk::Char:
      break;
    case Chunk::Word: {
      size_t i = 0;
      while (static_cast<int64_t>(out.size()) < limit) {
        while (i < n && isBlank(s[i])) ++i;
        if (i >= n) break;
        size_t b = i;
        while (i < n && !isBlank(s[i])) ++i;
        out.emplace_back(b, i);
      }
      break;
    }
    case Chunk::Item: {
      if (n == 0) break;
      size_t b = 0;
      while (static_cast<int64_t>(out.size()) < limit) {
        size_t e = s.find(delimiter, b);
        if (e == std::string::npos) {
          out.emplace_back(b, n);
          break;
        }
        out.emplace_back(b, e);
        b = e + 1;
      }
      break;
    }
    case Chunk::Line: {
      size_t b = 0;
      while (b < n && static_cast<int64_t>(out.size()) < limit) {
        size_t e = b;
        while (e < n && s[e] != '\n' && s[e] != '\r') ++e;
        out.emplace_back(b, e);
        if (e >= n) break;
        b = e + ((s[e] == '\r' && e + 1 < n && s[e + 1] == '\n') ? 2 : 1);
      }
      break;
    }
  }
  return out;
}

}  // namespace

std::string chunkOf(Chunk chunk, const std::string& text, int64_t from, int64_t to, char delimiter) {
  if (from < 1) from = 1;
  if (to < from) return "";
  if (chunk == Chunk::Char) {
    int64_t n = static_cast<int64_t>(text.size());
    if (from > n) return "";
    if (to > n) to = n;
    return text.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
  }
  auto ranges = chunkRanges(chunk, text, delimiter, to);
  if (static_cast<int64_t>(ranges.size()) < from) return "";
  size_t b = ranges[static_cast<size_t>(from - 1)].first;
  size_t e = ranges.back().second;
  return text.substr(b, e - b);
}

int64_t chunkCount(Chunk chunk, const std::string& text, char delimiter) {
  if (chunk == Chunk::Char) return static_cast<int64_t>(text.size());
  if (chunk == Chunk::Item) {
    if (text.empty()) return 0;
    int64_t count = 1;
    for (char c : text) count += c == delimiter;
    return count;
  }
  return static_cast<int64_t>(chunkRanges(chunk, text, delimiter, INT64_MAX).size());
}

CodePages::~CodePages() {
  for (auto& [pair, cd] : converters_) iconv_close(static_cast<iconv_t>(cd));
}

std::string CodePages::convert(const std::string& text, const std::string& from, const std::string& to) {
  auto key = std::make_pair(lowerCase(from), lowerCase(to));
  auto it = converters_.find(key);
  if (it == converters_.end()) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      iconv_t probe = iconv_open("UTF-8", from.c_str());
      bool fromKnown = probe != reinterpret_cast<iconv_t>(-1);
      if (fromKnown) iconv_close(probe);
      throw ScriptError("convert: unknown code page \"" + (fromKnown ? to : from) + "\"");
    }
    it = converters_.emplace(key, cd).first;
  }
  iconv_t cd = static_cast<iconv_t>(it->second);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const bool fromUtf8 = key.first == "utf-8" || key.first == "utf8";
  std::string out;
  out.reserve(text.size() + text.size() / 2 + 16);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buf[4096];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: the byte (or the whole UTF-8 character) becomes '?'.
    size_t skip = 1;
    if (fromUtf8) {
      unsigned char lead = static_cast<unsigned char>(*in);
      size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      size_t k = 1;
      while (k < want && k < inLeft && (static_cast<unsigned char>(in[k]) & 0xC0) == 0x80) ++k;
      skip = k;
    }
    if (skip > inLeft) skip = inLeft;
    in += skip;
    inLeft -= skip;
    // The replacement goes through the converter, so a wide target gets it right.
    char q = '?';
    char* qp = &q;
    size_t qLeft = 1;
    o = buf;
    oLeft = sizeof buf;
    if (iconv(cd, &qp, &qLeft, &o, &oLeft) == static_cast<size_t>(-1)) out += '?';
    else out.append(buf, static_cast<size_t>(o - buf));
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  out.append(buf, static_cast<size_t>(o - buf));
  return out;
}

}  // namespace qbtool
