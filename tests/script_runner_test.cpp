// The script runner against a fake host: statements, expressions, the text,
// put and JSON forms of values, and script errors.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "script.h"

using qbtool::ScriptValue;

namespace {

// Globals in a map (case-blind), and a Quillbox that records its arguments
// and replies with the text forms joined by '|'.
class FakeHost : public qbtool::ScriptHost {
 public:
  ScriptValue getGlobal(const std::string& name) override {
    auto it = globals.find(lower(name));
    return it == globals.end() ? ScriptValue{} : it->second;
  }
  void setGlobal(const std::string& name, const ScriptValue& value) override { globals[lower(name)] = value; }
  void clearGlobals() override {
    for (auto& [name, value] : globals) value = ScriptValue{};
  }
  ScriptValue callQuillbox(const std::vector<ScriptValue>& args) override {
    calls.push_back(args);
    std::string reply;
    for (size_t i = 0; i < args.size(); ++i) reply += (i ? "|" : "") + qbtool::textForm(args[i]);
    return ScriptValue::ofString(reply);
  }
  static std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  std::map<std::string, ScriptValue> globals;
  std::vector<std::vector<ScriptValue>> calls;
};

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(FakeHost& host, const std::string& script, bool json = false, bool keepGoing = false) {
  std::istringstream in(script);
  std::ostringstream out, err;
  qbtool::RunOptions options;
  options.json = json;
  options.keepGoing = keepGoing;
  int status = qbtool::runScript(in, host, out, err, options);
  return {status, out.str(), err.str()};
}

// What `put EXPR` prints, in both forms.
std::pair<std::string, std::string> shown(const std::string& expr) {
  FakeHost host;
  Outcome plain = run(host, "put " + expr);
  Outcome json = run(host, "put " + expr, true);
  EXPECT_EQ(plain.err, "") << expr;
  EXPECT_EQ(json.err, "") << expr;
  return {plain.out, json.out};
}

}  // namespace

TEST(ScriptRunner, ValuesInPutAndJsonForm) {
  struct Case {
    std::string expr, plain, json;
  };
  const Case cases[] = {
      {"\"text\"", "-- \"text\"\n", "\"text\"\n"},
      {"12", "-- 12\n", "12\n"},
      {"-5", "-- -5\n", "-5\n"},
      {"-2147483648", "-- -2147483648\n", "-2147483648\n"},
      {"1.5", "-- 1.5000\n", "1.5\n"},
      {"-0.25", "-- -0.2500\n", "-0.25\n"},
      {"2.", "-- 2.0000\n", "2.0\n"},
      {".125", "-- 0.1250\n", "0.125\n"},
      {"#name", "-- #name\n", "{\"symbol\":\"name\"}\n"},
      {"VOID", "-- <Void>\n", "null\n"},
      {"void", "-- <Void>\n", "null\n"},
      {"EMPTY", "-- \"\"\n", "\"\"\n"},
      {"QUOTE & TAB & SPACE", "-- \"\"\t \"\n", "\"\\\"\\t \"\n"},
      {"\"a\" & RETURN & \"b\"", "-- \"a\nb\"\n", "\"a\\rb\"\n"},
      {"[]", "-- []\n", "[]\n"},
      {"[1, \"a\", #b, VOID, 2.5, [3]]", "-- [1, \"a\", #b, <Void>, 2.5000, [3]]\n",
       "[1,\"a\",{\"symbol\":\"b\"},null,2.5,[3]]\n"},
      {"numToChar(65)", "-- \"A\"\n", "\"A\"\n"},
      {"numToChar(1) & numToChar(31) & numToChar(127)", "-- \"\x01\x1f\x7f\"\n", "\"\\u0001\\u001f\x7f\"\n"},
      {"numToChar(233) & numToChar(255) & numToChar(128)", "-- \"\xe9\xff\x80\"\n", "\"\xc3\xa9\xc3\xbf\xc2\x80\"\n"},
      {"\"back\\slash\"", "-- \"back\\slash\"\n", "\"back\\\\slash\"\n"},
      {"(7)", "-- 7\n", "7\n"},
      {"unsetName", "-- <Void>\n", "null\n"},
  };
  for (const Case& c : cases) {
    auto [plain, json] = shown(c.expr);
    EXPECT_EQ(plain, c.plain) << c.expr;
    EXPECT_EQ(json, c.json) << c.expr;
  }
}

TEST(ScriptRunner, JoiningUsesTextForms) {
  struct Case {
    std::string expr, text;
  };
  const Case cases[] = {
      {"\"a\" & \"b\"", "ab"},
      {"\"a\" && \"b\"", "a b"},
      {"1 & 2 && 3", "12 3"},
      {"-1 & -2", "-1-2"},
      {"1.5 & \"|\"", "1.5000|"},
      {"#sym & VOID & \"x\"", "symx"},
      {"[1, \"a\", #s] & \"\"", "[1, \"a\", #s]"},
      {"\"a\"&\"b\"&&\"c\"", "ab c"},
      {"(1 & 2) & 3", "123"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    Outcome r = run(host, "put " + c.expr, true);
    EXPECT_EQ(r.out, qbtool::jsonForm(ScriptValue::ofString(c.text)) + "\n") << c.expr;
  }
}

TEST(ScriptRunner, StatementsAndGlobals) {
  FakeHost host;
  Outcome r = run(host,
              "-- a comment line\n"
              "\n"
              "   \t\n"
              "global gA, gB,gC\n"
              "set gA = 1\n"
              "set gB to \"two\" -- trailing comment\n"
              "gC = [gA, gB]\n"
              "SET gD TO #d\n"
              "put GA & gb\n"
              "put gC\n"
              "put \"not -- a comment\"\n"
              "clearGlobals\n"
              "put gA\n"
              "gA = 5\n"
              "clearGlobals()\n"
              "put gA\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "-- \"1two\"\n"
            "-- [1, \"two\"]\n"
            "-- \"not -- a comment\"\n"
            "-- <Void>\n"
            "-- <Void>\n");
  EXPECT_EQ(host.getGlobal("gD").kind, ScriptValue::Kind::Void);
}

TEST(ScriptRunner, QuillboxReceivesValuesInOrder) {
  FakeHost host;
  Outcome r = run(host,
              "set n = 7\n"
              "Quillbox(\"38\", n, 1.5, #s, VOID, \"a\" & n)\n"
              "put quillbox()\n"
              "set reply = QUILLBOX(\"0\")\n"
              "put reply\n");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(host.calls.size(), 3u);
  const auto& first = host.calls[0];
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[1].kind, ScriptValue::Kind::Integer);
  EXPECT_EQ(first[2].kind, ScriptValue::Kind::Float);
  EXPECT_EQ(first[3].kind, ScriptValue::Kind::Symbol);
  EXPECT_EQ(first[4].kind, ScriptValue::Kind::Void);
  EXPECT_EQ(first[5].text, "a7");
  EXPECT_EQ(r.out, "-- \"\"\n-- \"0\"\n");
}

TEST(ScriptRunner, ScriptErrorsStopWithTheirLine) {
  struct Case {
    std::string line, message;
  };
  const Case cases[] = {
      {"put", "put needs a value"},
      {"put \"open", "unterminated string"},
      {"put 1 2", "unexpected text: 2"},
      {"put 1 &", "expected a value after '&'"},
      {"put [1, 2", "expected ',' or ']' in the list"},
      {"put (1", "expected ')'"},
      {"put #", "a symbol needs a name after '#'"},
      {"put -", "expected a number after '-'"},
      {"put 12abc", "bad number: 12abc"},
      {"put 2147483648", "integer out of range: 2147483648"},
      {"put @", "unexpected '@'"},
      {"put frobnicate(1)", "unknown function frobnicate"},
      {"put numToChar()", "numToChar takes 1 argument"},
      {"put numToChar(256)", "numToChar needs an integer from 0 to 255"},
      {"put numToChar(\"65\")", "numToChar needs an integer from 0 to 255"},
      {"put Quillbox(\"0\" \"1\")", "expected ',' or ')' after an argument of Quillbox"},
      {"set x", "expected '=' or 'to' after the name"},
      {"set = 1", "set needs a global's name"},
      {"set x =", "expected a value to set"},
      {"VOID = 1", "cannot set VOID"},
      {"set return to 1", "cannot set return"},
      {"global", "global needs names"},
      {"global a,", "global needs names"},
      {"clearGlobals 1", "unexpected text: 1"},
      {"put xtra \"Quillbox\"", "xtra \"Quillbox\" can only be given to new"},
      {"put new(1)", "new needs xtra \"Quillbox\""},
      {"put new(xtra \"Other\")", "unknown xtra \"Other\""},
      {"put new(xtra \"Quillbox\")", "new(xtra) needs the loaded library"},
      {"getv(1)", "getv needs the loaded library"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    Outcome r = run(host, "put 1\n" + c.line + "\nput 2\n");
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.out, "-- 1\n") << c.line << ": the script stops at the error";
    EXPECT_EQ(r.err, "quillbox: 2: " + c.message + "\n") << c.line;
  }
}

TEST(ScriptRunner, ALineThatDoesNotParseRunsNothing) {
  FakeHost host;
  Outcome r = run(host, "set g = Quillbox(\"1\") & unknownThing(2)\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(host.getGlobal("g").kind, ScriptValue::Kind::Void);
}

TEST(ScriptRunner, KeepGoingReportsEveryErrorAndEndsWithStatus2) {
  FakeHost host;
  Outcome r = run(host, "put 1\nput )\r\nput 2\nbad(\nput 3\n", false, true);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "-- 1\n-- 2\n-- 3\n");
  EXPECT_EQ(r.err, "quillbox: 2: unexpected ')'\nquillbox: 4: unknown function bad\n");
}

TEST(ScriptRunner, PromptBeforeEveryLine) {
  FakeHost host;
  std::istringstream in("put 1\nput 2\n");
  std::ostringstream out, err;
  qbtool::RunOptions options;
  options.prompt = true;
  EXPECT_EQ(qbtool::runScript(in, host, out, err, options), 0);
  EXPECT_EQ(out.str(), "> -- 1\n> -- 2\n> \n");
}
