// A CSV row as the record it becomes: every value checked against its field
// and put in the text form the engine stores, the way `quillbox import`
// writes rows (command 30's record text, or one global per field).
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace qbtool {

struct RowField {
  std::string name;
  char type = 'C';
  int length = 0, decimals = 0;
};

struct RowLayout {
  std::vector<int> columns;     // the field of each column, 0-based; -1 for _DELETED
  std::vector<RowField> fields;  // every field of the table
};

struct RowText {
  std::string problem;  // "column C (NAME): "value" why", or ""
  std::string text;     // command 30's record input text (memos apart)
  std::vector<std::pair<std::string, std::string>> memos;   // non-empty memo texts
  std::vector<std::pair<std::string, std::string>> values;  // every field's value, when the row goes
                                                            // through globals: it has memo texts, or a
                                                            // character value holds a line end
  bool deleted = false;
  // Scratch of rowText, kept from row to row: per field, its number and
  // where its stored text lies in `text` (a memo's: its column, no length).
  struct Piece {
    size_t field, at, length;
  };
  std::vector<Piece> pieces;
};

// Converts a value from UTF-8 to the table's code page; identity when none.
using ToCodePage = std::function<std::string(const std::string&)>;

// `encoding` names the code page in messages ("" when there is none).
void rowText(const std::vector<std::string>& values, const RowLayout& layout, const ToCodePage& convert,
             const std::string& encoding, RowText& out);

// The text the engine is given for a number (wider than the field, so that
// it is stored by its value, formatted to the field); "" when the value is
// no number or does not fit the field exactly.
std::string numberInput(const std::string& value, int width, int decimals);
// YYYYMMDD from YYYYMMDD or YYYY-MM-DD (8 blanks for an empty value); ""
// when it is no real day.
std::string dateInput(const std::string& value);

}  // namespace qbtool
