// The current record of a table as one CSV row or one JSON line, the way
// `quillbox export` writes them: read with one whole-record read (command
// 28) and the memo texts (24, then 49 for a text longer than one read).
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace qbtool {

struct RecordLayout {
  bool json = false;
  std::vector<std::string> names;  // every field of the table, in order
  std::vector<char> types;         // their type letters
  std::vector<int> columns;        // the fields written, 0-based, in order
  bool markDeleted = false;        // a last column (member) _DELETED, T or F
  bool skipDeleted = false;        // records marked deleted give no line
};

// One engine command: the reply, and the flag it left in *flag.
using EngineCommand = std::function<std::string(const std::vector<std::string>& args, int* flag)>;

// What the line is missing, for the caller to report: "memo" (a memo
// text that could not be read; it is written empty: text is the record
// number, with the field and the code) or "number" (a numeric text that is
// no number; JSON gets null: text is the warning).
struct LineProblem {
  std::string kind, text, field;
  int code = 0;
};

// Lines of one layout, record after record: the buffers and the commands'
// arguments are made once.
class RecordLines {
 public:
  explicit RecordLines(RecordLayout layout);
  // The current record's line without its line end; "" with *failed set to
  // the reply of command 28 when the record cannot be read at all.
  const std::string& line(const EngineCommand& engine, std::vector<LineProblem>& problems, std::string* failed);
  // The record number of the last line.
  const std::string& number() const { return number_; }
  // The last record was marked deleted and gave no line (skipDeleted).
  bool skipped() const { return skipped_; }

 private:
  bool split(const std::string& text);

  RecordLayout layout_;
  std::vector<std::string> read_;                   // the arguments of 28
  std::vector<std::vector<std::string>> readField_;  // of 27, per field
  std::vector<std::string> readMemo_;               // of 24
  std::vector<std::string> values_;
  std::vector<size_t> ends_;  // where the lines of a record text end
  std::string number_, line_, scratch_;
  bool deleted_ = false, skipped_ = false;
};


// A CSV value: quoted when it holds a comma, a quote or a line end.
void appendCsvValue(std::string& out, const std::string& v);
// A JSON string, quote, backslash and control bytes escaped.
void appendJsonText(std::string& out, const std::string& v);
// True when the text is UTF-8 (ASCII is).
bool isUtf8(const std::string& text);
// A stored number in JSON's form (leading zeros, a plus sign, ".5" and "5."
// as other programs store them); false when the text is no number.
bool jsonNumber(const std::string& stored, std::string& out);

}  // namespace qbtool
