// Table files built byte by byte, as another program might write them, so a
// test shows exactly what is in (or wrong with) the file.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

struct Field {
  std::string name;  // up to 11 bytes go into the descriptor as given
  char type;
  int length;
  int decimals = 0;
};

struct Table {
  std::vector<Field> fields;
  std::vector<std::string> records;  // each: deletion flag + field texts, padded with blanks
  uint8_t version = 0x03;
  uint8_t date[3] = {96, 3, 5};
  int64_t statedCount = -1;   // -1: the number of records
  int headerLength = -1;      // -1: 32 x (fields + 1) + 1
  bool endMark = true;        // 0x1A after the last record
  int statedRecordLength = -1;  // -1: 1 + the field lengths; records are padded to it
  uint8_t headerEnd = 0x0D;    // the byte after the last descriptor

  int recordLength() const {
    if (statedRecordLength >= 0) return statedRecordLength;
    int n = 1;
    for (const Field& f : fields) n += f.length;
    return n;
  }

  std::vector<uint8_t> bytes() const {
    int natural = 32 * int(fields.size() + 1) + 1;
    int hl = headerLength < 0 ? natural : headerLength;
    std::vector<uint8_t> out(size_t(natural > hl ? natural : hl), 0);
    out[0] = version;
    out[1] = date[0];
    out[2] = date[1];
    out[3] = date[2];
    uint32_t count = uint32_t(statedCount < 0 ? int64_t(records.size()) : statedCount);
    for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = uint8_t(count >> (8 * i));
    out[8] = uint8_t(hl);
    out[9] = uint8_t(hl >> 8);
    int rl = recordLength();
    out[10] = uint8_t(rl);
    out[11] = uint8_t(rl >> 8);
    for (size_t i = 0; i < fields.size(); ++i) {
      uint8_t* d = out.data() + 32 * (i + 1);
      for (size_t k = 0; k < fields[i].name.size() && k < 11; ++k) d[k] = uint8_t(fields[i].name[k]);
      d[11] = uint8_t(fields[i].type);
      // A character field over 255 long keeps its high byte in the decimals byte.
      d[16] = uint8_t(fields[i].length);
      d[17] = uint8_t(fields[i].length > 255 ? fields[i].length >> 8 : fields[i].decimals);
    }
    out[32 * (fields.size() + 1)] = headerEnd;
    out.resize(size_t(hl), 0);
    for (const std::string& r : records) {
      std::string padded = r;
      padded.resize(size_t(rl), ' ');
      out.insert(out.end(), padded.begin(), padded.end());
    }
    if (endMark) out.push_back(0x1A);
    return out;
  }
};

// A table of one field, A C(3), as the record count repairs meet it: the
// count its header states (-1: the number of records) and the end mark given.
inline std::vector<uint8_t> countedTable(std::vector<std::string> records, int64_t count = -1, bool endMark = true) {
  Table t;
  t.fields = {{"A", 'C', 3}};
  t.records = std::move(records);
  t.statedCount = count;
  t.endMark = endMark;
  return t.bytes();
}

}  // namespace fixture
