// libFuzzer target: compiles every input as an expression against a small
// table and evaluates it. Aborts when the selection is not restored or a
// result breaks the value rules; the sanitizers catch the rest.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "field/field.h"
#include "table/engine.h"
#include "table/table_file.h"

using namespace qbx;

namespace {

int16_t gTable = -1;
int16_t gOther = -1;

FieldDesc def(const char* name, char type, int16_t length, int16_t decimals = 0) {
  FieldDesc f{};
  std::strncpy(f.name, name, 10);
  f.type = type;
  f.length = length;
  f.decimals = decimals;
  return f;
}

void setup() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qbx-expr-fuzz-XXXXXX").string();
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (!mkdtemp(folder.data()) || chdir(folder.data()) != 0) std::abort();
  if (initEngine() < 0) std::abort();
  // An exact-size work area, so that one byte past it is caught.
  delete[] engine.workArea;
  engine.workArea = new uint8_t[kWorkAreaSize];
  engine.workAreaEnd = engine.workArea + kWorkAreaSize;

  std::vector<FieldDesc> other = {def("NAME", 'C', 3), def("CODE", 'N', 4)};
  gOther = createTable("U", static_cast<int16_t>(other.size()), other.data(), 0);
  std::vector<FieldDesc> fields = {def("A", 'C', 10), def("N", 'N', 8, 2)};
  gTable = createTable("T", static_cast<int16_t>(fields.size()), fields.data(), 0);
  if (gTable < 0 || gOther < 0) std::abort();
  // The engine keeps its files open; their names are not needed any more, so
  // nothing is left behind however the run ends.
  std::error_code ignored;
  std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
  std::filesystem::remove_all(folder.data(), ignored);
  // Long fields put values right at the end of the work area, where a file's
  // 254-character fields would need exact sums. They live in this target's
  // own descriptors and record buffer; the file's geometry stays as created.
  static FieldDesc wide[] = {
      def("A", 'C', 10),   def("N", 'N', 8, 2),  def("D", 'D', 8),      def("L", 'L', 1),
      def("M", 'M', 10),   def("X", 'L', 1),     def("B", 'C', 254),    def("H", 'C', 1500),
      def("W", 'C', 2990), def("Y", 'C', 2999),  def("F", 'C', 3000),   def("Z", 'C', 1),
      def("S", 'D', 4),    def("V", 'N', 60, 5),
  };
  static uint8_t record[16384];
  int16_t offset = 1;
  for (FieldDesc& f : wide) {
    f.offset = offset;
    offset = static_cast<int16_t>(offset + f.length);
  }
  std::memset(record, 'b', sizeof record);
  std::string head = std::string(" ") + "Smith     " + "   12.50" + "19960305" + "Y" + "         7" + "?";
  std::memcpy(record, head.data(), head.size());
  std::memcpy(record + wide[12].offset, "1996", 4);
  std::memset(record + wide[13].offset, '9', 60);
  // The table owns its descriptors and frees them when it closes.
  TableEntry& t = tableAt(gTable);
  int16_t count = static_cast<int16_t>(sizeof wide / sizeof wide[0]);
  delete[] t.fields;
  t.fields = new FieldDesc[static_cast<size_t>(count)];
  std::memcpy(t.fields, wide, sizeof wide);
  t.fieldCount = count;
  t.record = record;
  std::memcpy(tableAt(gOther).record, " Zed  42", 8);
  // Close while the file layer still stands (handlers registered now run
  // before the destructors of the engine's statics).
  std::atexit([] { closeAllTables(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gTable < 0) setup();
  std::string text(reinterpret_cast<const char*>(data), size);
  engine.currentTable = gTable;
  uint8_t* block = nullptr;
  int16_t n = compileExpression(text.c_str(), &block);
  if (engine.currentTable != gTable) std::abort();
  if (n < 0) return 0;
  // Evaluate with the other table selected: the block's table is read and the selection kept.
  engine.currentTable = gOther;
  uint8_t* v = evaluateExpression(block);
  if (engine.currentTable != gOther) std::abort();
  if (v) {
    int16_t type = resultType();
    int32_t length = resultLength();
    if (length < 0 || length > kWorkAreaSize) std::abort();
    if ((type == 'N' && length != 8) || (type == 'D' && length != 8) || (type == 'L' && length != 2)) std::abort();
    if (type != 'C' && type != 'N' && type != 'D' && type != 'L') std::abort();
  } else if (resultType() != -1) {
    std::abort();
  }
  freeExpression(block);
  return 0;
}
