// Index files built and read byte by byte, so a test shows exactly what is in
// (or wrong with) the file; and a reader that walks a file's tree, collects
// its entries in key order and checks every branch key against them.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ndxfix {

constexpr int kBlock = 512;

inline uint32_t u32(const std::vector<uint8_t>& f, size_t at) {
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
}
inline uint16_t u16(const std::vector<uint8_t>& f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }
inline void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = uint8_t(v);
  f[at + 1] = uint8_t(v >> 8);
}

// A key as it lies in the file: a text padded with blanks, or a double with
// its bytes reversed (sign and high exponent first).
inline std::string textKey(std::string s, size_t length) {
  s.resize(length, ' ');
  return s;
}
inline std::string numberKey(double d) {
  uint8_t b[8];
  std::memcpy(b, &d, 8);
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[size_t(i)] = char(b[7 - i]);
  return s;
}
inline double numberOf(const std::string& fileKey) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(fileKey[size_t(7 - i)]);
  double d;
  std::memcpy(&d, b, 8);
  return d;
}

// The same double as dBASE stores it: the bytes as a little-endian machine
// holds them.
inline std::string lowFirstKey(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}
inline double lowFirstNumberOf(const std::string& fileKey) {
  double d;
  std::memcpy(&d, fileKey.data(), 8);
  return d;
}

struct Header {
  int32_t root = 1;
  int32_t next = 2;
  int16_t keyLength = 10;
  int16_t keysPerNode = -1;  // -1: 504 / entrySize
  int16_t numeric = 0;
  int16_t entrySize = -1;    // -1: keyLength rounded up to even, + 8
  int16_t unique = 0;
  std::string expression = "NAME";

  int16_t es() const { return entrySize >= 0 ? entrySize : int16_t(keyLength + keyLength % 2 + 8); }
  int16_t kpn() const { return keysPerNode >= 0 ? keysPerNode : int16_t(504 / es()); }
};

inline std::vector<uint8_t> headerBlock(const Header& h) {
  std::vector<uint8_t> b(kBlock, 0);
  put32(b, 0, uint32_t(h.root));
  put32(b, 4, uint32_t(h.next));
  put16(b, 12, uint16_t(h.keyLength));
  put16(b, 14, uint16_t(h.kpn()));
  put16(b, 16, uint16_t(h.numeric));
  put16(b, 18, uint16_t(h.es()));
  put16(b, 22, uint16_t(h.unique));
  std::memcpy(b.data() + 24, h.expression.data(), std::min<size_t>(h.expression.size(), 256));
  return b;
}

struct Entry {
  int32_t child;
  int32_t record;
  std::string key;  // file bytes
};

// A node with the given keyCount and entries (a branch lists its rightmost
// child as the last entry). Entries that do not fit the block are cut.
inline std::vector<uint8_t> nodeBlock(const Header& h, int32_t keyCount, const std::vector<Entry>& entries) {
  std::vector<uint8_t> b(kBlock + 256, 0);
  put32(b, 0, uint32_t(keyCount));
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t at = 4 + i * size_t(h.es());
    put32(b, at, uint32_t(entries[i].child));
    put32(b, at + 4, uint32_t(entries[i].record));
    std::memcpy(b.data() + at + 8, entries[i].key.data(), std::min<size_t>(entries[i].key.size(), size_t(h.keyLength)));
  }
  b.resize(kBlock);
  return b;
}

inline std::vector<uint8_t> leaf(const Header& h, const std::vector<std::pair<int32_t, std::string>>& records) {
  std::vector<Entry> e;
  for (auto& [r, k] : records) e.push_back({0, r, k});
  return nodeBlock(h, int32_t(records.size()), e);
}

inline std::vector<uint8_t> branch(const Header& h, const std::vector<std::pair<int32_t, std::string>>& children,
                                   int32_t rightmost) {
  std::vector<Entry> e;
  for (auto& [c, k] : children) e.push_back({c, 0, k});
  e.push_back({rightmost, 0, ""});
  return nodeBlock(h, int32_t(children.size()), e);
}

inline std::vector<uint8_t> indexFile(const Header& h, const std::vector<std::vector<uint8_t>>& nodes) {
  std::vector<uint8_t> f = headerBlock(h);
  for (auto& n : nodes) f.insert(f.end(), n.begin(), n.end());
  return f;
}

// A numeric index of two levels over `keys` (one per record, in record
// order): leaves of `perLeaf` entries in key order (equal keys by record),
// a root above them, the keys in dBASE's order or the engine's.
inline std::vector<uint8_t> numericIndex(const std::string& expression, const std::vector<double>& keys, bool lowFirst,
                                         size_t perLeaf = 20) {
  std::vector<std::pair<double, int32_t>> sorted;
  for (size_t i = 0; i < keys.size(); ++i) sorted.push_back({keys[i], int32_t(i + 1)});
  std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });
  auto key = [&](double d) { return lowFirst ? lowFirstKey(d) : numberKey(d); };
  Header h;
  h.keyLength = 8;
  h.numeric = 1;
  h.expression = expression;
  std::vector<std::vector<uint8_t>> nodes;
  std::vector<std::pair<int32_t, std::string>> children;
  for (size_t at = 0; at < sorted.size(); at += perLeaf) {
    std::vector<std::pair<int32_t, std::string>> entries;
    for (size_t i = at; i < std::min(at + perLeaf, sorted.size()); ++i)
      entries.push_back({sorted[i].second, key(sorted[i].first)});
    nodes.push_back(leaf(h, entries));
    children.push_back({int32_t(nodes.size()), entries.back().second});
  }
  int32_t rightmost = children.back().first;
  children.pop_back();
  nodes.push_back(branch(h, children, rightmost));
  h.root = int32_t(nodes.size());
  h.next = h.root + 1;
  return indexFile(h, nodes);
}

// The tree of an index file as the engine left it.
struct Tree {
  bool ok = true;         // every block readable, no cycle
  bool ordered = true;    // keys ascending
  bool branchKeysHold = true;  // no key left of a branch key greater, none right of it smaller
  std::string problem;
  int depth = 0;          // levels, leaves included
  std::vector<std::pair<std::string, int32_t>> entries;  // (file key bytes, record) in key order
};

// `lowFirst`: numeric keys are in dBASE's byte order.
inline Tree readTree(const std::vector<uint8_t>& f, bool lowFirst = false) {
  Tree t;
  if (f.size() < kBlock) {
    t.ok = false;
    t.problem = "no header";
    return t;
  }
  const size_t keyLength = u16(f, 12), entrySize = u16(f, 18);
  const bool numeric = u16(f, 16) != 0;
  auto less = [&](const std::string& a, const std::string& b) {
    if (numeric && lowFirst) return lowFirstNumberOf(a) < lowFirstNumberOf(b);
    if (numeric) return numberOf(a) < numberOf(b);
    return std::memcmp(a.data(), b.data(), keyLength) < 0;
  };
  struct Bound {
    size_t at;  // leaf entries before the branch key
    std::string key;
    uint32_t block;
  };
  std::vector<Bound> bounds;
  std::vector<uint32_t> path;
  std::function<void(uint32_t, int)> visit = [&](uint32_t block, int level) {
    if (!t.ok) return;
    if (block == 0 || (size_t(block) + 1) * kBlock > f.size() ||
        std::find(path.begin(), path.end(), block) != path.end() || level > 40) {
      t.ok = false;
      t.problem = "bad block " + std::to_string(block);
      return;
    }
    path.push_back(block);
    t.depth = std::max(t.depth, level);
    size_t node = size_t(block) * kBlock;
    uint32_t keys = u32(f, node) & 0xFFFF;
    bool isLeaf = u32(f, node + 4) == 0;
    for (uint32_t i = 0; i < keys + (isLeaf ? 0 : 1); ++i) {
      size_t entry = node + 4 + i * entrySize;
      std::string key(f.begin() + long(entry + 8), f.begin() + long(entry + 8 + keyLength));
      if (isLeaf) {
        t.entries.push_back({key, int32_t(u32(f, entry + 4))});
      } else {
        visit(u32(f, entry), level + 1);
        if (i < keys) bounds.push_back({t.entries.size(), key, block});
      }
    }
    path.pop_back();
  };
  visit(u32(f, 0), 1);
  if (!t.ok) return t;
  for (size_t i = 1; i < t.entries.size(); ++i)
    if (less(t.entries[i].first, t.entries[i - 1].first)) t.ordered = false;
  // Greatest key before each place and smallest from it on.
  const size_t n = t.entries.size();
  std::vector<size_t> maxBefore(n + 1, 0), minFrom(n + 1, 0);
  for (size_t i = 1; i <= n; ++i)
    maxBefore[i] = (i == 1 || less(t.entries[maxBefore[i - 1]].first, t.entries[i - 1].first)) ? i - 1 : maxBefore[i - 1];
  for (size_t i = n; i-- > 0;)
    minFrom[i] = (i == n - 1 || less(t.entries[i].first, t.entries[minFrom[i + 1]].first)) ? i : minFrom[i + 1];
  for (const Bound& b : bounds) {
    bool leftHolds = b.at == 0 || !less(b.key, t.entries[maxBefore[b.at]].first);
    bool rightHolds = b.at == n || !less(t.entries[minFrom[b.at]].first, b.key);
    if (!leftHolds || !rightHolds) {
      t.branchKeysHold = false;
      t.problem = "branch key of block " + std::to_string(b.block) + " out of place";
    }
  }
  return t;
}

// One node of a file: its keyCount and its entries (rightmost child
// included for a branch).
struct Node {
  uint32_t keyCount;
  bool leaf;
  std::vector<Entry> entries;
};
inline Node nodeAt(const std::vector<uint8_t>& f, uint32_t block) {
  const size_t keyLength = u16(f, 12), entrySize = u16(f, 18);
  size_t node = size_t(block) * kBlock;
  Node n{u32(f, node), u32(f, node + 4) == 0, {}};
  for (uint32_t i = 0; i < n.keyCount + (n.leaf ? 0 : 1); ++i) {
    size_t entry = node + 4 + i * entrySize;
    if (entry + 8 > node + kBlock) break;
    size_t keyEnd = std::min(entry + 8 + keyLength, node + kBlock);
    n.entries.push_back({int32_t(u32(f, entry)), int32_t(u32(f, entry + 4)),
                         std::string(f.begin() + long(entry + 8), f.begin() + long(keyEnd))});
  }
  return n;
}

// Records of the entries, in key order.
inline std::vector<int32_t> recordsOf(const Tree& t) {
  std::vector<int32_t> r;
  for (auto& e : t.entries) r.push_back(e.second);
  return r;
}

}  // namespace ndxfix
