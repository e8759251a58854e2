// The built-in functions: texts, numbers, lists, the Xtra methods, FileIO
// and Quillbox itself, with the checks --strict and the hints make around
// every engine command.
#include <cctype>
#include <cmath>
#include <optional>
#include <ostream>

#include "script_diagnostics.h"
#include "script_interp.h"
#include "script_lexer.h"
#include "script_parser.h"
#include "record_line.h"
#include "row_text.h"
#include "script_value.h"

namespace qbtool {

namespace {

using K = ScriptValue::Kind;

constexpr BuiltinInfo kBuiltins[] = {
    {"Quillbox", Builtin::Quillbox, 0, -1, false},
    {"numToChar", Builtin::NumToChar, 1, 1, false},
    {"charToNum", Builtin::CharToNum, 1, 1, false},
    {"length", Builtin::Length, 1, 1, false},
    {"chars", Builtin::Chars, 3, 3, false},
    {"offset", Builtin::Offset, 2, 2, false},
    {"value", Builtin::Value, 1, 1, false},
    {"string", Builtin::String, 1, 1, false},
    {"integer", Builtin::Integer, 1, 1, false},
    {"float", Builtin::Float, 1, 1, false},
    {"abs", Builtin::Abs, 1, 1, false},
    {"count", Builtin::Count, 1, 1, false},
    {"getAt", Builtin::GetAt, 2, 2, false},
    {"setAt", Builtin::SetAt, 3, 3, true},
    {"append", Builtin::Append, 2, 2, true},
    {"deleteAt", Builtin::DeleteAt, 2, 2, true},
    {"getPos", Builtin::GetPos, 2, 2, false},
    {"addAt", Builtin::AddAt, 3, 3, true},
    {"new", Builtin::New, 1, 1, false},
    {"forget", Builtin::Forget, 1, 1, false},
    {"getv", Builtin::Getv, 1, 1, false},
    {"setv", Builtin::Setv, 2, 2, false},
    {"openFile", Builtin::OpenFile, 3, 3, false},
    {"createFile", Builtin::CreateFile, 2, 2, false},
    {"readLine", Builtin::ReadLine, 1, 1, false},
    {"readFile", Builtin::ReadFile, 1, 1, false},
    {"readCsvRecord", Builtin::ReadCsvRecord, 3, 3, false},
    {"recordLine", Builtin::RecordLine, 2, 2, true},
    {"exportRecords", Builtin::ExportRecords, 6, 6, true},
    {"recordText", Builtin::RecordText, 3, 3, false},
    {"importRecords", Builtin::ImportRecords, 5, 5, false},
    {"writeString", Builtin::WriteString, 2, 2, false},
    {"closeFile", Builtin::CloseFile, 1, 1, false},
    {"status", Builtin::Status, 1, 1, false},
    {"error", Builtin::Error, 2, 2, false},
    {"getLength", Builtin::GetLength, 1, 1, false},
    {"getPosition", Builtin::GetPosition, 1, 1, false},
    {"setPosition", Builtin::SetPosition, 2, 2, false},
    {"convert", Builtin::Convert, 3, 3, false},
    {"clearGlobals", Builtin::ClearGlobals, 0, 0, false},
    {"readChar", Builtin::ReadChar, 1, 1, false},
    {"delete", Builtin::Delete, 1, 1, false},
    {"findFile", Builtin::FindFile, 1, 1, false},
    {"explain", Builtin::Explain, 1, 1, false},
};

}  // namespace

const BuiltinInfo* findBuiltin(const std::string& lowered) {
  for (const BuiltinInfo& b : kBuiltins)
    if (lowerCase(b.name) == lowered) return &b;
  return nullptr;
}

std::vector<ScriptValue>& Interpreter::listArg(const Expr& e) {
  ScriptValue& v = variable(e.kids[0]);
  if (v.kind != K::List) fail(e, std::string(e.builtin->name) + " needs a list, and " + e.kids[0].name + " holds " + describe(v));
  return v.list;
}

FileObject& Interpreter::fileArg(const Expr& e) {
  ScriptValue scratch;
  const ScriptValue& v = eval(e.kids[0], scratch);
  FileObject* f = files_.find(v);
  if (!f) fail(e, std::string(e.builtin->name) + " needs a FileIO object, not " + describe(v));
  return *f;
}

ScriptValue Interpreter::builtin(const Expr& e) {
  const std::vector<Expr>& a = e.kids;
  const char* const name = e.builtin->name;
  switch (e.builtin->id) {
    case Builtin::Quillbox:
      return quillbox(e);
    case Builtin::NumToChar: {
      ScriptValue v = evalValue(a[0]);
      if (v.kind != K::Integer || v.integer < 0 || v.integer > 255) fail(e, "numToChar needs an integer from 0 to 255");
      return ScriptValue::ofString(std::string(1, static_cast<char>(v.integer)));
    }
    case Builtin::CharToNum: {
      std::string t = evalText(a[0]);
      return ScriptValue::ofInt(t.empty() ? 0 : static_cast<unsigned char>(t[0]));
    }
    case Builtin::Length: {
      ScriptValue scratch;
      std::string other;
      return ScriptValue::ofInt(static_cast<int32_t>(textOf(eval(a[0], scratch), other).size()));
    }
    case Builtin::Chars: {
      int64_t from = evalInteger(a[1], "chars");
      int64_t to = evalInteger(a[2], "chars");
      ScriptValue scratch;
      std::string other;
      const std::string& t = textOf(eval(a[0], scratch), other);
      return ScriptValue::ofString(chunkOf(Chunk::Char, t, from, to, ','));
    }
    case Builtin::Offset: {
      std::string part = evalText(a[0]);
      ScriptValue scratch;
      std::string other;
      const std::string& t = textOf(eval(a[1], scratch), other);
      if (part.empty()) return ScriptValue::ofInt(0);
      size_t at = findCaseBlind(t, part);
      return ScriptValue::ofInt(at == std::string::npos ? 0 : static_cast<int32_t>(at + 1));
    }
    case Builtin::Value: {
      ScriptValue scratch;
      const ScriptValue& v = eval(a[0], scratch);
      if (v.kind != K::String) return v;
      ScriptValue out;
      if (!parseLiteral(v.text, out)) return {};
      return out;
    }
    case Builtin::String:
      return ScriptValue::ofString(evalText(a[0]));
    case Builtin::Integer:
    case Builtin::Float: {
      auto convert = [&](const ScriptValue& number) {
        double d = number.kind == K::Float ? number.number : number.integer;
        if (e.builtin->id == Builtin::Float) return ScriptValue::ofFloat(d);
        if (number.kind == K::Integer) return ScriptValue::ofInt(number.integer);
        if (!std::isfinite(d) || std::fabs(d) > 2147483647.0)
          fail(e, "integer: " + describe(number) + " is past the integer range");
        return ScriptValue::ofInt(static_cast<int32_t>(std::llround(d)));
      };
      ScriptValue scratch;
      const ScriptValue& v = eval(a[0], scratch);
      // A number as it is; a text that holds one is read first.
      if (v.kind == K::Integer || v.kind == K::Float) return convert(v);
      ScriptValue n;
      if (!numberOf(v, n)) return {};
      return convert(n);
    }
    case Builtin::Abs: {
      ScriptValue scratch, n;
      const ScriptValue& v = eval(a[0], scratch);
      if (!numberOf(v, n)) fail(e, "abs needs a number, not " + describe(v));
      if (n.kind == K::Float) return ScriptValue::ofFloat(std::fabs(n.number));
      if (n.integer == INT32_MIN) fail(e, "abs: the result is past the integer range");
      return ScriptValue::ofInt(n.integer < 0 ? -n.integer : n.integer);
    }
    case Builtin::Count: {
      ScriptValue scratch;
      const ScriptValue& v = eval(a[0], scratch);
      if (v.kind != K::List) fail(e, "count needs a list, not " + describe(v) + " (for texts: the number of chars in)");
      return ScriptValue::ofInt(static_cast<int32_t>(v.list.size()));
    }
    case Builtin::GetAt: {
      int64_t i = evalInteger(a[1], "getAt");
      ScriptValue scratch;
      const ScriptValue& v = eval(a[0], scratch);
      if (v.kind != K::List) fail(e, "getAt needs a list, not " + describe(v));
      if (i < 1 || i > static_cast<int64_t>(v.list.size()))
        fail(e, "getAt: index " + std::to_string(i) + " is outside the list of " + std::to_string(v.list.size()));
      return v.list[static_cast<size_t>(i - 1)];
    }
    case Builtin::GetPos: {
      ScriptValue wanted = evalValue(a[1]);
      ScriptValue scratch;
      const ScriptValue& v = eval(a[0], scratch);
      if (v.kind != K::List) fail(e, "getPos needs a list, not " + describe(v));
      for (size_t i = 0; i < v.list.size(); ++i)
        if (valuesEqual(v.list[i], wanted)) return ScriptValue::ofInt(static_cast<int32_t>(i + 1));
      return ScriptValue::ofInt(0);
    }
    case Builtin::SetAt:
    case Builtin::AddAt: {
      int64_t i = evalInteger(a[1], name);
      ScriptValue v = evalValue(a[2]);
      checkDepth(v, a[2]);
      std::vector<ScriptValue>& list = listArg(e);
      const bool add = e.builtin->id == Builtin::AddAt;
      if (i < 1 || i > static_cast<int64_t>(list.size()) + 1 + (add ? 0 : kMaxListGap))
        fail(e, std::string(name) + ": index " + std::to_string(i) + " is outside the list of " + std::to_string(list.size()));
      size_t at = static_cast<size_t>(i - 1);
      if (add) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(v));
      } else {
        if (at >= list.size()) list.resize(at + 1);  // the gap holds void
        list[at] = std::move(v);
      }
      return {};
    }
    case Builtin::Append: {
      ScriptValue v = evalValue(a[1]);
      checkDepth(v, a[1]);
      listArg(e).push_back(std::move(v));
      return {};
    }
    case Builtin::DeleteAt: {
      int64_t i = evalInteger(a[1], "deleteAt");
      std::vector<ScriptValue>& list = listArg(e);
      if (i < 1 || i > static_cast<int64_t>(list.size()))
        fail(e, "deleteAt: index " + std::to_string(i) + " is outside the list of " + std::to_string(list.size()));
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i - 1));
      return {};
    }
    case Builtin::New: {
      const Expr& arg = a[0];
      if (arg.kind != Expr::Kind::XtraRef) fail(e, "new needs xtra \"Quillbox\" or xtra \"FileIO\"");
      std::string which = lowerCase(arg.name);
      if (which == "fileio") return files_.make();
      if (which != "quillbox") fail(arg, "unknown xtra \"" + arg.name + "\"");
      try {
        return host_.newXtra();
      } catch (const ScriptError& ex) {
        fail(e, ex.what());
      }
    }
    case Builtin::Forget:
    case Builtin::Getv:
    case Builtin::Setv: {
      ScriptValue object = evalValue(a[0]);
      if (isFileObject(object)) {
        if (e.builtin->id != Builtin::Forget) fail(e, std::string(name) + " needs a Quillbox object, not a FileIO object");
        files_.forget(object);
        return {};
      }
      try {
        if (e.builtin->id == Builtin::Forget) {
          host_.forget(object);
          return {};
        }
        if (e.builtin->id == Builtin::Getv) return host_.getv(object);
        host_.setv(object, evalValue(a[1]));
        return {};
      } catch (const ScriptError& ex) {
        fail(e, ex.what());
      }
    }
    case Builtin::Convert: {
      std::string from = evalText(a[1]), to = evalText(a[2]);
      ScriptValue scratch;
      std::string other;
      const std::string& t = textOf(eval(a[0], scratch), other);
      try {
        return ScriptValue::ofString(codePages_.convert(t, from, to));
      } catch (const ScriptError& ex) {
        fail(e, ex.what());
      }
    }
    case Builtin::ClearGlobals:
      host_.clearGlobals();
      return {};
    case Builtin::RecordLine:
      return recordLineCall(e);
    case Builtin::ExportRecords:
      return exportRecordsCall(e);
    case Builtin::RecordText:
      return recordTextCall(e);
    case Builtin::FindFile: {
      std::string found = fileio::findCaseBlind(evalText(a[0]));
      if (found.empty()) return {};
      return ScriptValue::ofString(found);
    }
    case Builtin::ImportRecords:
      return importRecordsCall(e);
    case Builtin::Explain: {
      // What --explain prints beside a reply, for a verb's own messages.
      int code = 0;
      const char* meaning = replyCode(evalText(a[0]), code) ? host_.errorMeaning(code) : nullptr;
      return ScriptValue::ofString(meaning ? meaning : "");
    }
    default:
      return fileCall(e);
  }
}

namespace {

// A CSV record for a script: [first line, last line, problem, values kept,
// count of all values].
ScriptValue csvRecordValue(CsvRecord& record) {
  std::vector<ScriptValue> values;
  values.reserve(record.values.size());
  for (std::string& v : record.values) values.push_back(ScriptValue::ofString(std::move(v)));
  return ScriptValue::ofList({ScriptValue::ofInt(int32_t(record.firstLine)), ScriptValue::ofInt(int32_t(record.lastLine)),
                              ScriptValue::ofString(record.problem), ScriptValue::ofList(std::move(values)),
                              ScriptValue::ofInt(int32_t(record.valueCount))});
}

}  // namespace

ScriptValue Interpreter::fileCall(const Expr& e) {
  const std::vector<Expr>& a = e.kids;
  // The other arguments first: a handler they call could forget the object.
  std::vector<ScriptValue> rest;
  for (size_t i = 1; i < a.size(); ++i) rest.push_back(evalValue(a[i]));
  auto integerArg = [&](size_t i, const char* what) {
    ScriptValue n;
    if (!numberOf(rest[i - 1], n)) fail(a[i], std::string("expected a number for ") + what + ", not " + describe(rest[i - 1]));
    return n.kind == K::Integer ? static_cast<int64_t>(n.integer) : static_cast<int64_t>(std::llround(n.number));
  };
  FileObject& f = fileArg(e);
  switch (e.builtin->id) {
    case Builtin::OpenFile: {
      int64_t mode = integerArg(2, "the mode");
      f.open(textForm(rest[0]), mode < 0 || mode > 2 ? -1 : static_cast<int>(mode));
      return {};
    }
    case Builtin::CreateFile:
      f.create(textForm(rest[0]));
      return {};
    case Builtin::ReadLine:
      return f.readLine();
    case Builtin::ReadFile:
      return f.readFile();
    case Builtin::ReadChar:
      return f.readChar();
    case Builtin::ReadCsvRecord: {
      int64_t limit = integerArg(1, "the longest value");
      int64_t most = integerArg(2, "the count of values");
      if (limit < 1 || most < 1) fail(e, "readCsvRecord needs a longest value and a count of values of at least 1");
      CsvRecord record;
      if (!f.readCsvRecord(size_t(limit), size_t(most), record)) return {};
      return csvRecordValue(record);
    }
    case Builtin::WriteString: {
      std::string other;
      f.write(textOf(rest[0], other));
      return {};
    }
    case Builtin::CloseFile:
      f.close();
      return {};
    case Builtin::Delete:
      f.remove();
      return {};
    case Builtin::Status:
      return ScriptValue::ofInt(f.status);
    case Builtin::Error:
      return ScriptValue::ofString(fileio::meaning(static_cast<int>(integerArg(1, "the status"))));
    case Builtin::GetLength:
      return ScriptValue::ofInt(static_cast<int32_t>(f.length()));
    case Builtin::GetPosition:
      return ScriptValue::ofInt(static_cast<int32_t>(f.position()));
    case Builtin::SetPosition:
      f.setPosition(integerArg(1, "the position"));
      return {};
    default:
      fail(e, std::string(e.builtin->name) + " is not a FileIO method");
  }
}

// The layout of recordLine and exportRecords: [format, field names, type
// letters, field numbers written, mark deleted, and (optional) leave out
// the records marked deleted].
RecordLayout Interpreter::recordLayoutArg(const Expr& e, const Expr& arg) {
  ScriptValue scratch;
  const ScriptValue& layoutValue = eval(arg, scratch);
  auto bad = [&]() { fail(e, std::string(e.builtin->name) + " needs a layout [format, names, types, field numbers, mark deleted]"); };
  if (layoutValue.kind != K::List || layoutValue.list.size() < 5 || layoutValue.list.size() > 6) bad();
  const std::vector<ScriptValue>& l = layoutValue.list;
  if (l[1].kind != K::List || l[2].kind != K::List || l[3].kind != K::List || l[1].list.size() != l[2].list.size())
    bad();
  RecordLayout layout;
  layout.json = lowerCase(textForm(l[0])) == "json";
  for (const ScriptValue& n : l[1].list) layout.names.push_back(textForm(n));
  for (const ScriptValue& t : l[2].list) {
    std::string type = textForm(t);
    layout.types.push_back(type.empty() ? ' ' : char(std::toupper(static_cast<unsigned char>(type[0]))));
  }
  for (const ScriptValue& c : l[3].list) {
    ScriptValue n;
    if (!numberOf(c, n) || n.kind != K::Integer || n.integer < 1 || size_t(n.integer) > layout.names.size()) bad();
    layout.columns.push_back(n.integer - 1);
  }
  ScriptValue mark;
  layout.markDeleted = numberOf(l[4], mark) && (mark.kind == K::Integer ? mark.integer != 0 : mark.number != 0);
  ScriptValue skip;
  layout.skipDeleted = l.size() > 5 && numberOf(l[5], skip) && (skip.kind == K::Integer ? skip.integer != 0 : skip.number != 0);
  return layout;
}

// UTF-8 to the table's code page, for recordText and importRecords; a
// conversion that fails fails the call.
ToCodePage Interpreter::toCodePage(const Expr& e, const std::string& encoding) {
  return [this, &e, &encoding](const std::string& t) {
    try {
      return codePages_.convert(t, "UTF-8", encoding);
    } catch (const ScriptError& ex) {
      fail(e, ex.what());
    }
  };
}

// An engine command for the bulk built-ins: straight to the host, without
// the hints and --strict checks of a script's own call.
EngineCommand Interpreter::engineCommand(const Expr& e) {
  if (!errorFlag_) errorFlag_ = &host_.globalSlot("gDBErrorFlag");
  return [this, &e, values = std::vector<ScriptValue>()](const std::vector<std::string>& args, int* flag) mutable {
    values.resize(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      values[i].kind = K::String;
      values[i].text.assign(args[i]);
    }
    ScriptValue reply;
    try {
      reply = host_.callQuillbox(values);
    } catch (const ScriptError& ex) {
      fail(e, ex.what());
    }
    int code = 0;
    std::string scratch;
    *flag = replyCode(textOf(*errorFlag_, scratch), code) ? code : 0;
    return std::move(reply.text);
  };
}

namespace {

// What a line lacks, as [kind, text, field, code] items of the script's list; a record
// that cannot be read as ["record", its reply].
bool utf8Name(const std::string& name) {
  std::string upper;
  for (char c : name) upper += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  return upper == "UTF-8" || upper == "UTF8";
}

void addProblems(std::vector<ScriptValue>& out, std::vector<LineProblem>& problems, const std::string& failed) {
  for (LineProblem& p : problems)
    out.push_back(ScriptValue::ofList({ScriptValue::ofString(p.kind), ScriptValue::ofString(std::move(p.text)),
                                       ScriptValue::ofString(p.field), ScriptValue::ofString(std::to_string(p.code))}));
  if (!failed.empty()) out.push_back(ScriptValue::ofList({ScriptValue::ofString("record"), ScriptValue::ofString(failed)}));
  problems.clear();
}

}  // namespace

// recordLine(PROBLEMS, LAYOUT): the current record as export writes it.
ScriptValue Interpreter::recordLineCall(const Expr& e) {
  RecordLines lines(recordLayoutArg(e, e.kids[1]));
  EngineCommand engine = engineCommand(e);
  std::vector<LineProblem> problems;
  std::string failed;
  std::string line = lines.line(engine, problems, &failed);
  addProblems(listArg(e), problems, failed);
  return ScriptValue::ofString(std::move(line));
}

// exportRecords(PROBLEMS, LAYOUT, LIMIT, ENCODING, DONE, TOTAL): from the
// current record on, writes each record's line to standard output (from
// code page ENCODING to UTF-8; with none, UTF-8 as it is and other text as
// ISO-8859-1) and skips on (14 "1"),
// at most LIMIT lines (-1: no limit). Stops after a line with problems
// (the caller reports them and goes on) and at a skip that does not reply
// 0. Gives [lines written, the last skip's reply]; DONE and TOTAL are for
// the progress bar.
ScriptValue Interpreter::exportRecordsCall(const Expr& e) {
  RecordLines lines(recordLayoutArg(e, e.kids[1]));
  const int64_t limit = evalInteger(e.kids[2], "exportRecords");
  const std::string encoding = evalText(e.kids[3]);
  int64_t done = evalInteger(e.kids[4], "exportRecords");
  const int64_t total = evalInteger(e.kids[5], "exportRecords");
  EngineCommand engine = engineCommand(e);
  std::vector<LineProblem> problems;
  std::string failed, reply = "0", line;
  const std::vector<std::string> skip = {"14", "1"};
  int64_t written = 0;
  int flag = 0;
  clearProgress();
  while (limit < 0 || written < limit) {
    line = lines.line(engine, problems, &failed);
    if (!failed.empty()) {
      reply = failed;
      break;
    }
    if (lines.skipped()) {
      reply = engine(skip, &flag);
      if (reply != "0") break;
      continue;
    }
    try {
      if (!encoding.empty()) {
        // A table that names UTF-8 and holds other bytes: they become ?,
        // which the caller says once.
        if (utf8Name(encoding) && !isUtf8(line)) problems.push_back({"badutf8", lines.number(), "", 0});
        line = codePages_.convert(line, encoding, "UTF-8");
      } else if (!isUtf8(line)) {
        // No code page known: text that is no UTF-8 is read as ISO-8859-1,
        // as toUtf8 reads it, and said once.
        line = codePages_.convert(line, "ISO-8859-1", "UTF-8");
        problems.push_back({"notutf8", lines.number(), "", 0});
      }
    } catch (const ScriptError& ex) {
      fail(e, ex.what());
    }
    line += '\n';
    if (barShown_) clearProgress();
    out_.write(line.data(), std::streamsize(line.size()));
    if (!out_) fail(e, "standard output cannot be written");
    ++written;
    if (++done % 500 == 0) progress(done, total);
    reply = engine(skip, &flag);
    if (reply != "0" || !problems.empty()) break;
  }
  addProblems(listArg(e), problems, failed);
  return ScriptValue::ofList({ScriptValue::ofInt(int32_t(written)), ScriptValue::ofString(reply)});
}

// recordText(VALUES, LAYOUT, ENCODING): a CSV row checked and made into
// the record import writes. LAYOUT is [the field number of each column (-1
// for _DELETED), field names, types, lengths, decimals]; ENCODING the
// table's code page ("" for none). Gives [problem, record text, memos,
// values, deleted]: memos and values as [name, text] lists, values only
// when the row must go through globals.
RowLayout Interpreter::rowLayoutArg(const Expr& e, const ScriptValue& layoutValue) {
  auto bad = [&]() {
    fail(e, std::string(e.builtin->name) + " needs a layout [columns, names, types, lengths, decimals]");
  };
  if (layoutValue.kind != K::List || layoutValue.list.size() != 5) bad();
  const std::vector<ScriptValue>& l = layoutValue.list;
  for (const ScriptValue& part : l)
    if (part.kind != K::List) bad();
  const size_t fields = l[1].list.size();
  if (l[2].list.size() != fields || l[3].list.size() != fields || l[4].list.size() != fields) bad();
  RowLayout layout;
  for (size_t i = 0; i < fields; ++i) {
    ScriptValue length, decimals;
    numberOf(l[3].list[i], length);
    numberOf(l[4].list[i], decimals);
    std::string type = textForm(l[2].list[i]);
    layout.fields.push_back({textForm(l[1].list[i]), type.empty() ? 'C' : char(std::toupper(static_cast<unsigned char>(type[0]))),
                             length.integer, decimals.integer});
  }
  for (const ScriptValue& c : l[0].list) {
    ScriptValue n;
    if (!numberOf(c, n) || n.kind != K::Integer || n.integer == 0 || n.integer > int32_t(fields)) bad();
    layout.columns.push_back(n.integer < 0 ? -1 : n.integer - 1);
  }
  return layout;
}

ScriptValue Interpreter::recordTextCall(const Expr& e) {
  ScriptValue valuesScratch, layoutScratch;
  const ScriptValue& values = eval(e.kids[0], valuesScratch);
  const std::string encoding = evalText(e.kids[2]);
  if (values.kind != K::List) fail(e, "recordText needs a list of values");
  RowLayout layout = rowLayoutArg(e, eval(e.kids[1], layoutScratch));
  std::vector<std::string> texts;
  texts.reserve(values.list.size());
  for (const ScriptValue& v : values.list) texts.push_back(textForm(v));
  ToCodePage convert = toCodePage(e, encoding);
  RowText row;
  rowText(texts, layout, convert, encoding, row);
  auto pairs = [](std::vector<std::pair<std::string, std::string>>& from) {
    std::vector<ScriptValue> out;
    for (auto& [name, text] : from)
      out.push_back(ScriptValue::ofList({ScriptValue::ofString(std::move(name)), ScriptValue::ofString(std::move(text))}));
    return ScriptValue::ofList(std::move(out));
  };
  return ScriptValue::ofList({ScriptValue::ofString(std::move(row.problem)), ScriptValue::ofString(std::move(row.text)),
                              pairs(row.memos), pairs(row.values), ScriptValue::ofInt(row.deleted ? 1 : 0)});
}

// importRecords(F, LONGEST, LAYOUT, CODEPAGE, DONE): appends the CSV
// records of F that go in without a word: rows whose values all fit
// (recordText), without a _DELETED mark. Runs of such rows go in with one
// command 51 each; a row with memo texts or a line end in a character value
// goes alone, through globals and command 30, and ends the run before it.
// Stops at the end of the file, and at the first row that needs more: one
// the script writes itself, or one the engine refused. Gives [rows written,
// why it stopped, the record as readCsvRecord gives it]: why is "" at the
// end of the file (or a read error: status(F)), "row" for a row the script
// is to handle, else the engine's code for the refused row (nothing of the
// row is written then). Rows read after the one it stopped at go back to F.
ScriptValue Interpreter::importRecordsCall(const Expr& e) {
  const int64_t longest = evalInteger(e.kids[1], "importRecords");
  ScriptValue layoutScratch;
  RowLayout layout = rowLayoutArg(e, eval(e.kids[2], layoutScratch));
  const std::string encoding = evalText(e.kids[3]);
  int64_t done = evalInteger(e.kids[4], "importRecords");
  if (longest < 1) fail(e, "importRecords needs a longest value of at least 1");
  FileObject& f = fileArg(e);
  EngineCommand engine = engineCommand(e);
  ToCodePage convert = toCodePage(e, encoding);
  const size_t columns = layout.columns.size();
  // A run holds at most this many rows, or this many bytes of record text
  // once past them: memory stays the same however long the file.
  constexpr size_t kRunRows = 256, kRunBytes = 65536;
  std::vector<std::string> appendRun = {"51", ""};
  const std::vector<std::string> byGlobals = {"30", "G", "0"};
  std::vector<CsvRecord> rows(kRunRows + 1);  // the run's rows as read, then the row after them
  size_t inRun = 0;
  CsvRecord* stopped = nullptr;
  RowText row;
  int64_t written = 0;
  int flag = 0;
  std::string stop;
  auto wrote = [&]() {
    ++written;
    if (++done % 500 == 0) progress(done, 0);
  };
  // Sends the run; with `read`, the row after it has been read too. False
  // when a row of it was refused: that row is the stop, and the rows read
  // after it go back to F.
  auto sendRun = [&](bool read) {
    if (inRun == 0) return true;
    std::string reply = engine(appendRun, &flag);
    appendRun[1].clear();
    // The reply counts the rows in (a refusal of the call itself, such as
    // -950, is negative: none went in).
    size_t in = 0;
    for (char c : reply) {
      if (c < '0' || c > '9') {
        in = 0;
        break;
      }
      in = in * 10 + size_t(c - '0');
    }
    if (in > inRun) in = inRun;
    for (size_t k = 0; k < in; ++k) wrote();
    const size_t sent = inRun;
    inRun = 0;
    if (in == sent) return true;
    stop = std::to_string(flag < 0 ? flag : -1);
    stopped = &rows[in];
    f.unreadCsvRecords(rows.begin() + long(in) + 1, rows.begin() + long(sent + (read ? 1 : 0)));
    return false;
  };
  for (;;) {
    CsvRecord& record = rows[inRun];
    if (!f.readCsvRecord(size_t(longest), columns + 1, record)) {
      sendRun(false);
      break;
    }
    bool plain = record.problem.empty() && record.valueCount == columns &&
                 !(columns > 1 && record.values.size() == 1 && record.values[0].empty());
    if (plain) {
      rowText(record.values, layout, convert, encoding, row);
      plain = row.problem.empty() && !row.deleted;
    }
    if (!plain) {
      if (sendRun(true)) stop = "row", stopped = &record;
      break;
    }
    if (row.values.empty()) {
      std::string& text = appendRun[1];
      text += row.text;
      text += "\r\r";
      if (++inRun == kRunRows || text.size() >= kRunBytes) {
        if (!sendRun(false)) break;
      }
      continue;
    }
    if (!sendRun(true)) break;
    // Memo texts, or a line end in a character value: one global per
    // field (the others empty), and command 30 writes the record with
    // its memo texts, or takes it back when one cannot be written.
    for (const RowField& field : layout.fields) host_.globalSlot(field.name) = ScriptValue::ofString("");
    for (auto& [name, text] : row.values) host_.globalSlot(name) = ScriptValue::ofString(std::move(text));
    std::string reply = engine(byGlobals, &flag);
    if (reply != "0") {
      stop = reply;
      stopped = &record;
      break;
    }
    wrote();
  }
  ScriptValue got = stopped ? csvRecordValue(*stopped) : ScriptValue();
  return ScriptValue::ofList({ScriptValue::ofInt(int32_t(written)), ScriptValue::ofString(stop), got});
}

const Interpreter::CommandSeen& Interpreter::commandSeen(const std::string& text) {
  for (const CommandSeen& seen : commandsSeen_)
    if (seen.filled && seen.text == text) return seen;
  CommandSeen& seen = commandsSeen_[nextCommandSeen_];
  nextCommandSeen_ = (nextCommandSeen_ + 1) % kCommandsSeen;
  seen.filled = true;
  seen.text = text;
  seen.read = host_.readCommandText(text);
  seen.named = seen.read.known && seen.read.found && host_.commandName(seen.read.number) != nullptr;
  return seen;
}

// One engine command. The hints and --strict only read what goes in and
// what comes back.
ScriptValue Interpreter::quillbox(const Expr& e) {
  // The arguments of each depth of nested calls keep their list from call to
  // call, so a command run once a record allocates nothing for it; its values
  // go when the call returns.
  if (quillboxArgs_.size() <= quillboxDepth_) quillboxArgs_.emplace_back();
  std::vector<ScriptValue>& args = quillboxArgs_[quillboxDepth_];
  struct Depth {
    size_t& depth;
    std::vector<ScriptValue>& args;
    ~Depth() {
      args.clear();
      --depth;
    }
  } depth{++quillboxDepth_, args};
  args.clear();
  for (const Expr& k : e.kids) {
    // A literal or a variable is copied once, straight into the list.
    ScriptValue scratch;
    const ScriptValue& v = eval(k, scratch);
    if (&v == &scratch)
      args.push_back(std::move(scratch));
    else
      args.push_back(v);
    if (args.back().kind == K::Void && (k.kind == Expr::Kind::Global || k.kind == Expr::Kind::Local))
      hint(k, "void " + lowerCase(k.name),
           k.name + " is void (never set): Quillbox gets an empty text for it");
  }
  if (args.size() > 16)
    hint(e, "arguments", "Quillbox takes at most 16 arguments, the command number included; the engine ignores the rest");
  std::string scratch;
  const std::string& command = args.empty() ? scratch : textOf(args[0], scratch);
  const CommandSeen& seen = commandSeen(command);
  const CommandText number = seen.read;
  if (!args.empty() && options_.hints && number.known && !(number.found && !number.trailing && seen.named))
    hint(e, "command " + command, commandTextHint(command, host_));
  if (!errorFlag_) errorFlag_ = &host_.globalSlot("gDBErrorFlag");
  // Only --strict compares the flag with what it was.
  std::optional<ScriptValue> flagBefore;
  if (options_.strict) flagBefore = *errorFlag_;
  ScriptValue reply;
  try {
    reply = host_.callQuillbox(args);
  } catch (const ScriptError& ex) {
    fail(e, ex.what());
  }
  int code = 0;
  std::string replyScratch;
  const bool coded = replyCode(textOf(reply, replyScratch), code);
  if (number.found) {
    if (number.number == 1 && coded && code >= 0) sessionOpen_ = true;
    if (number.number == 2) sessionOpen_ = false;
  }
  if (coded && code == -950 && !sessionOpen_ && number.found && number.number != 1)
    hint(e, "no session", "no session is open: start one with Quillbox(\"1\") before other commands");

  int flag = 0;
  if (options_.strict && replyCode(textForm(*errorFlag_), flag) && flag < 0 &&
      !(valuesEqual(*flagBefore, *errorFlag_) && flagBefore->kind == errorFlag_->kind)) {
    std::string call = "Quillbox(";
    for (size_t i = 0; i < args.size(); ++i) call += (i ? ", " : "") + describe(args[i]);
    call += ")";
    const char* name = number.found ? host_.commandName(number.number) : nullptr;
    const char* meaning = host_.errorMeaning(flag);
    std::string message = at(sourceNames_, e.file, e.line, e.col, call + (name ? std::string(" (") + name + ")" : std::string()) +
                                                " failed: gDBErrorFlag is " + std::to_string(flag) +
                                                (meaning ? std::string(": ") + meaning : std::string()));
    throw CommandFailed{message};
  }
  return reply;
}

}  // namespace qbtool
