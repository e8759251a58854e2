// What the random write tests share: the text of command 30 built field by
// field into a row of the model, and the write checked against the model's
// unique ID index.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace qbt {

// Items "NAME,value" joined by CR, each value also stored into the model row.
struct WriteInput {
  std::string text;
  void add(const char* name, std::string& field, const std::string& value) {
    if (!text.empty()) text += "\r";
    text += std::string(name) + "," + value;
    field = value;
  }
};

// Writes `row` as record `record` (0: an append) through command 30. The
// unique index refuses an ID that another record holds, deleted or not; a
// write taken goes into the model.
template <class Row>
void writeToModel(Harness& h, std::vector<Row>& rows, int32_t record, const Row& row, const WriteInput& input) {
  bool held = false;
  for (size_t r = 0; r < rows.size(); ++r) held = held || (int32_t(r + 1) != record && rows[r].id == row.id);
  Reply want = held ? Reply{"-340", "-340"} : Reply{"0", "0"};
  ASSERT_EQ(h.q({"30", "", std::to_string(record), input.text}), want) << input.text;
  if (held) return;
  if (record) rows[size_t(record - 1)] = row;
  else rows.push_back(row);
}

}  // namespace qbt
