// libFuzzer target: every input is an index file for a small table. It is
// opened, walked both ways, searched, moved through in index order, and
// given a few keys to add and delete. Aborts when an operation answers
// outside its results or the path is left in a state no caller expects; the
// sanitizers catch the rest.
//
// With QBX_INDEX_SEEDS naming a folder, the target first writes a few sound
// index files there to start a corpus from.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "index/index.h"
#include "index/index_entry.h"
#include "index/index_tree.h"
#include "table/engine.h"
#include "table/records.h"
#include "table/table_file.h"

using namespace qbx;

namespace {

std::string gFolder;
int16_t gTable = -1;

void removeFolder() {
  // Closed here, while the file layer is still whole.
  closeAllTables();
  std::error_code ignored;
  std::filesystem::remove_all(gFolder, ignored);
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "index fuzz: %s\n", what);
    std::abort();
  }
}

// NAME C 10, AMOUNT N 8 2, BORN D 8: twelve records, one of them deleted.
void writeTable(const char* path) {
  const char* names[] = {"SMITH", "JONES", "BROWN", "SMITH", "ADAMS", "", "ZED", "JONES", "A", "B", "C", "D"};
  std::string header(32 * 4 + 1, '\0');
  header[0] = 0x03;
  header[4] = 12;
  header[8] = char(header.size());
  header[10] = 27;
  const char* fields[][3] = {{"NAME", "C", "\x0a"}, {"AMOUNT", "N", "\x08"}, {"BORN", "D", "\x08"}};
  for (int i = 0; i < 3; ++i) {
    std::memcpy(&header[size_t(32 * (i + 1))], fields[i][0], std::strlen(fields[i][0]));
    header[size_t(32 * (i + 1) + 11)] = fields[i][1][0];
    header[size_t(32 * (i + 1) + 16)] = fields[i][2][0];
    if (i == 1) header[size_t(32 * (i + 1) + 17)] = 2;
  }
  header[32 * 4] = 0x0D;
  std::string records;
  for (int r = 0; r < 12; ++r) {
    char row[32];
    std::snprintf(row, sizeof row, "%c%-10s%8.2f%s", r == 5 ? '*' : ' ', names[r], r * 3.25 - 10,
                  r % 4 == 0 ? "        " : "1996030" "5");
    records += std::string(row, 27);
  }
  std::ofstream(path, std::ios::binary) << header << records << '\x1A';
}

void writeSeeds(const char* folder) {
  // Expression, unique, and 1 for numeric keys in dBASE's byte order.
  const char* expressions[][3] = {{"NAME", "0", "0"}, {"NAME", "1", "0"}, {"AMOUNT", "0", "0"}, {"BORN", "0", "0"},
                                  {"NAME+DTOS(BORN)", "0", "0"},
                                  {"STR(AMOUNT,8,2)+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME", "0", "0"},
                                  {"AMOUNT", "0", "1"}, {"BORN", "0", "1"}};
  int n = 0;
  for (auto& e : expressions) {
    std::string path = std::string(folder) + "/seed" + std::to_string(n++);
    engine.newKeyOrder = int16_t(e[2][0] - '0');
    int16_t slot = indexCreate((gFolder + "/SEED").c_str(), e[0], int16_t(e[1][0] - '0'), 0);
    if (slot < 0) continue;
    // Grow some of them past one leaf.
    for (int i = 0; i < 40 && e[1][0] == '0'; ++i) {
      uint8_t* key = indexEvalKey(slot, currentRecordOf(tableAt(gTable)));
      if (key) indexAddKey(slot, key, 1 + i % 12);
    }
    indexClose(slot);
    std::filesystem::copy_file(gFolder + "/SEED.NDX", path, std::filesystem::copy_options::overwrite_existing);
  }
  engine.newKeyOrder = 0;
}

void setup() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qbx-index-fuzz-XXXXXX").string();
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (!mkdtemp(folder.data())) std::abort();
  gFolder = folder.data();
  std::atexit(removeFolder);
  if (initEngine() < 0) std::abort();
  writeTable((gFolder + "/T.DBF").c_str());
  gTable = openTable((gFolder + "/T").c_str());
  check(gTable >= 0, "table");
  if (const char* seeds = std::getenv("QBX_INDEX_SEEDS")) writeSeeds(seeds);
}

void walk(int16_t slot, int32_t step) {
  int16_t start = step > 0 ? indexFirst(slot) : indexLast(slot);
  check(start == -1 || start == 0 || start == 3, "first/last result");
  for (int i = 0; i < 300 && start == 0; ++i) {
    int32_t moved = indexSkip(slot, step);
    // All the way, part of the way at an end, or -step for a failure.
    bool part = step > 0 ? moved >= 0 && moved <= step : moved <= 0 && moved >= step;
    check(part || moved == -step, "skip result");
    if (moved != step) break;
    check(nodeCurrentEntry(slot) != nullptr, "skip landed on no entry");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gTable < 0) setup();
  engine.currentTable = gTable;
  engine.lastError = 0;
  std::string file = gFolder + "/X.NDX";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));

  int16_t slot = indexOpen(file.c_str());
  if (slot < 0) {
    check(tableAt(gTable).firstIndex == -1, "a failed open left an entry");
    return 0;
  }
  IndexEntry& e = (*engine.indexList)[slot];
  const char* texts[] = {"SMITH", "", "A", "ZZZZZZZZZZZZ", "1996"};
  for (const char* t : texts) {
    // A numeric index is searched with a double, every other with a text.
    double d = 3.0;
    int16_t r = e.keyType == 'N' ? findKey(reinterpret_cast<const uint8_t*>(&d))
                                 : findKey(reinterpret_cast<const uint8_t*>(t));
    check(r >= -1 && r <= 3, "find result");
    uint8_t key[112] = {};
    std::memcpy(key, t, std::strlen(t));
    r = indexSeek(slot, key);
    check(r >= -1 && r <= 3, "seek result");
    r = indexFindEntry(slot, key, 4);
    check(r >= -1 && r <= 3, "find entry result");
  }
  walk(slot, 1);
  walk(slot, -1);
  walk(slot, 3);
  if (goTop() >= 0)
    for (int i = 0; i < 100 && skipRecords(1) == 0; ++i) {
    }
  goBottom();
  skipRecords(-2);

  // Adds and deletes write the file: only where the blocks stay near.
  if (e.header.nextBlock < 4096) {
    for (int32_t r = 1; r <= 6; ++r) {
      gotoRecord(r);
      uint8_t* value = indexEvalKey(slot, currentRecordOf(tableAt(gTable)));
      if (!value) continue;
      uint8_t key[112];
      std::memcpy(key, value, sizeof key);
      int16_t a = indexAddKey(slot, key, r + 100);
      check(a >= -1 && a <= 2, "add result");
      indexDropPath(slot);
      if (r % 2) {
        int16_t d = indexDeleteKey(slot, key, r);
        check(d >= -1 && d <= 1, "delete result");
        indexDropPath(slot);
      }
    }
    walk(slot, 1);
  }
  check(indexClose(slot) == 0, "close");
  check(tableAt(gTable).firstIndex == -1, "close left the chain");
  return 0;
}
