// The script runner against a fake host: statements, expressions, the text,
// put and JSON forms of values, and script errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine_names.h"
#include "script.h"

using qbtool::ScriptValue;

namespace {

// Globals in a map (case-blind), a Quillbox that records its arguments and
// replies with the text forms joined by '|', and the engine's own names.
class FakeHost : public qbtool::ScriptHost {
 public:
  // Indexing a std::map adds a void entry for a name not seen yet, so there is a slot to refer to
  // in either case. References to other entries stay valid when one is added.
  ScriptValue& globalSlot(const std::string& name) override { return globals[lower(name)]; }
  // The values are voided but the entries stay, so a reference handed out earlier by globalSlot
  // still points at a live value.
  void clearGlobals() override {
    for (auto& [name, value] : globals) value = ScriptValue{};
  }
  // Replies with the text forms joined by '|', or with a reply set for the
  // command text (and sets gDBErrorFlag to it).
  ScriptValue callQuillbox(const std::vector<ScriptValue>& args) override {
    calls.push_back(args);
    std::string reply;
    for (size_t i = 0; i < args.size(); ++i) reply += (i ? "|" : "") + qbtool::textForm(args[i]);
    // The flag changes just for commands that have an entry in replies; for others it keeps its
    // value, which the strict test depends on. The key is written in lower case because globalSlot
    // looks names up that way.
    if (!args.empty() && replies.count(qbtool::textForm(args[0]))) {
      reply = replies[qbtool::textForm(args[0])];
      globals["gdberrorflag"] = ScriptValue::ofString(reply);
    }
    return ScriptValue::ofString(reply);
  }
  const char* errorMeaning(int code) const override { return qbtool::engineErrorMeaning(code); }
  qbtool::CommandText readCommandText(const std::string& text) const override { return qbtool::engineCommandText(text); }
  const char* commandName(int number) const override { return qbtool::engineCommandName(number); }
  std::map<std::string, std::string> replies;
  static std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
    // be negative, hence the cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  // Keys are in lower case. A test that writes to the map directly must do the same, as with "gt"
  // for gT, or the script will not see the value.
  std::map<std::string, ScriptValue> globals;
  std::vector<std::vector<ScriptValue>> calls;
};

struct Outcome {
  int status;
  std::string out, err;
};

// Returns the status of runScript with the two streams kept apart, so that a test can tell printed
// values from errors and hints. The host belongs to the caller and keeps its globals and recorded
// calls from one run to the next.
Outcome runWith(FakeHost& host, const std::string& script, const qbtool::RunOptions& options) {
  std::istringstream in(script);
  std::ostringstream out, err;
  int status = qbtool::runScript(in, host, out, err, options);
  return {status, out.str(), err.str()};
}

Outcome run(FakeHost& host, const std::string& script, bool json = false) {
  qbtool::RunOptions options;
  options.json = json;
  return runWith(host, script, options);
}

// What a script prints, run against a fresh fake host; script errors show
// in the text too, so a case can expect one.
std::string printed(const std::string& script) {
  // The error text is put after all the output, so the result does not show at which point between
  // two printed lines an error was written. The status is dropped; tests that need it call run or
  // runWith.
  FakeHost host;
  Outcome r = run(host, script);
  return r.out + r.err;
}

// What `put EXPR` prints, in both forms.
std::pair<std::string, std::string> shown(const std::string& expr) {
  // Both runs share this host, so an expression that changed a global in the first run would be
  // seen changed by the second.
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
  // The JSON form takes each byte above 127 as the character of that number and writes it in
  // UTF-8: 233 becomes the bytes C3 A9, and 128 becomes C2 80. Bytes below 32 are escaped and 127
  // goes out as it is. A whole float keeps its ".0", so 2. can be told from the integer 2.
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
  // Joins run from left to right, so 1 & 2 && 3 gives "12" and then "12 3". A void adds nothing
  // and a symbol loses its #, but inside a list a symbol keeps the # and a text keeps its quotes.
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
    // The wanted text goes through jsonForm just as the printed value does, so the cases can give
    // the bare text without quotes or escapes.
    EXPECT_EQ(r.out, qbtool::jsonForm(ScriptValue::ofString(c.text)) + "\n") << c.expr;
  }
}

TEST(ScriptRunner, StatementsAndGlobals) {
  FakeHost host;
  // Covers the three ways to assign: set with =, set with to, and a bare =. Names and keywords
  // ignore case, so GA reads gA. The "--" inside quotes must stay part of the text, while the one
  // after "two" begins a comment.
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
  // A call without arguments still reaches the host, which makes three calls. This is an ASSERT
  // because the next lines index into the list and would read past its end if no call had been
  // recorded.
  ASSERT_EQ(host.calls.size(), 3u);
  const auto& first = host.calls[0];
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[1].kind, ScriptValue::Kind::Integer);
  EXPECT_EQ(first[2].kind, ScriptValue::Kind::Float);
  EXPECT_EQ(first[3].kind, ScriptValue::Kind::Symbol);
  EXPECT_EQ(first[4].kind, ScriptValue::Kind::Void);
  // The join is worked out before the call, so the host gets one text "a7". The other arguments
  // arrive with their own kinds and are not turned into text on the way.
  EXPECT_EQ(first[5].text, "a7");
  EXPECT_EQ(r.out, "-- \"\"\n-- \"0\"\n");
}

TEST(ScriptRunner, ScriptErrorsStopWithTheirPosition) {
  struct Case {
    std::string line, message;
  };
  const Case cases[] = {
      {"put", "2:4: put needs a value"},
      {"put \"open", "2:5: unterminated string"},
      {"put 1 2", "2:7: unexpected 2"},
      {"put 1 &", "2:8: expected a value after '&'"},
      {"put [1, 2", "2:10: expected ',' or ']' in the list"},
      {"put (1", "2:7: expected ')'"},
      {"put #", "2:5: a symbol needs a name after '#'"},
      {"put -", "2:6: expected a value after '-'"},
      {"put 12abc", "2:5: bad number: 12abc"},
      {"put 2147483648", "2:5: integer out of range: 2147483648"},
      {"put -2147483649", "2:6: integer out of range: -2147483649"},
      {"put @", "2:5: unexpected '@'"},
      {"put \"a\" \xC3\xA9", "2:9: unexpected byte outside a string"},
      {"put frobnicate(1)", "2:5: no handler or function named frobnicate"},
      {"frobnicate 1, 2", "2:1: no handler or function named frobnicate"},
      {"put numToChar()", "2:5: numToChar takes 1 argument"},
      {"put chars(\"a\")", "2:5: chars takes 3 arguments"},
      {"put numToChar(256)", "2:5: numToChar needs an integer from 0 to 255"},
      {"put Quillbox(\"0\" \"1\")", "2:18: expected ',' or ')' after an argument of Quillbox"},
      {"set x", "2:6: expected '=' or 'to' after the name"},
      {"set = 1", "2:5: set needs a variable's name"},
      {"set x =", "2:8: expected a value to set"},
      {"VOID = 1", "2:1: VOID is a word of the language, not a name"},
      {"set return to 1", "2:5: return is a word of the language, not a name"},
      {"line = 1", "2:1: line is a word of the language, not a name"},
      {"global", "2:7: global needs names"},
      {"global a,", "2:10: global needs names"},
      {"clearGlobals 1", "2:14: unexpected 1"},
      {"put xtra \"Quillbox\"", "2:5: xtra \"Quillbox\" can only be given to new"},
      {"put new(1)", "2:5: new needs xtra \"Quillbox\" or xtra \"FileIO\""},
      {"put new(xtra \"Other\")", "2:9: unknown xtra \"Other\""},
      {"put new(xtra \"Quillbox\")", "2:5: new(xtra) needs the loaded library"},
      {"getv(1)", "2:1: getv needs the loaded library"},
      // Runtime errors carry the place of the operation that failed.
      {"put 1 + \"a\"", "2:9: + needs numbers, not \"a\""},
      {"put 1 / 0", "2:9: division by zero"},
      {"put 5 mod 0", "2:11: mod by zero"},
      {"put 2147483647 + 1", "2:5: the result 2147483648 is past the integer range; write one of the numbers as a float"},
      {"put -(-2147483648)", "2:5: the result is past the integer range"},
      {"if \"yes\" then put 1", "2:4: a condition needs a number, not \"yes\""},
      {"put [1] < [2]", "2:11: cannot order [1] and [2]"},
      {"put getAt([1], 2)", "2:5: getAt: index 2 is outside the list of 1"},
      {"put [1, 2][3]", "2:11: index 3 is outside the list of 2"},
      {"l = []\nsetAt l, 2000000, 1", "3:1: setAt: index 2000000 is outside the list of 0"},
      {"put count(\"abc\")", "2:5: count needs a list, not \"abc\" (for texts: the number of chars in)"},
      {"append 1, 2", "2:1: append needs a variable that holds the list as its first argument"},
      {"x = 1\nappend x, 2", "3:1: append needs a list, and x holds 1"},
      {"put convert(\"a\", \"cp437\", \"no-such-page\")", "2:5: convert: unknown code page \"no-such-page\""},
      {"put convert(\"a\", \"bogus\", \"utf-8\")", "2:5: convert: unknown code page \"bogus\""},
      {"repeat with i = \"a\" to 3\nend repeat", "2:17: expected a number for the first value, not \"a\""},
      {"repeat with x in 5\nend repeat", "2:18: repeat with ... in needs a list, not 5"},
      {"set the itemDelimiter to \"ab\"", "2:1: the itemDelimiter must be one character"},
      {"halt 300", "2:1: halt takes an exit status from 0 to 255"},
      {"readLine(5)", "2:1: readLine needs a FileIO object, not 5"},
      // Blocks and handlers.
      {"if 1 then\nput 3", "5:1: the if at 2:1 has no end if"},
      {"repeat while 0\nend if", "3:5: expected end repeat (the repeat begins at 2:1)"},
      {"end if", "2:1: end without an open block"},
      {"else", "2:1: else without an open block"},
      {"exit repeat", "2:1: exit repeat outside a repeat"},
      {"next repeat", "2:1: next repeat outside a repeat"},
      {"return 1", "2:1: return outside a handler (use halt to stop the script)"},
      {"repeat 3 times\nend repeat", "2:8: expected while or with after repeat"},
      {"if 1 then repeat while 1", "2:11: repeat needs lines of its own"},
      {"if 1 then\nelse put 2\nend if", "3:6: after else, begin the statements on the next line"},
      {"on count x\nend", "2:4: count is a built-in function; pick another handler name"},
      {"on f\nend g", "3:5: expected end f (the handler begins at 2:1)"},
      {"on f\nend\non F\nend", "4:4: handler F is defined twice (first at 2:1)"},
      {"on f a, a\nend", "2:9: parameter a is named twice"},
      {"on f\nglobal x\nend\non g\nx = 1\nglobal x\nend", "7:8: x is already a local of this handler"},
      {"on f\nend\nf 1", "4:1: f takes 0 arguments"},
      {"on f\non g\nend\nend", "3:1: a handler cannot begin inside a block or another handler"},
      // Constructs of the host language this runner does not have.
      {"case x of", "2:1: case statements are not supported; use if ... else if"},
      {"put the date", "2:9: the date is not supported"},
      {"put f.readLine()", "2:6: dot syntax is not supported; write the call as NAME(OBJECT, ...)"},
      {"put 1 into char 2 of x", "2:12: put into a chunk is not supported; build the text with & instead"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    // The statement in front must run even when the tested line cannot be parsed, so a syntax
    // error takes effect at its place in the script and not before the start. A block without its
    // end runs nothing at all: in the first unclosed if, neither "put 3" nor the added "put 2"
    // prints.
    Outcome r = run(host, "put 1\n" + c.line + "\nput 2\n");
    // Status 2 stands for a script error, whether it was found while parsing or while running.
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.out, "-- 1\n") << c.line << ": what comes before the error runs, nothing after";
    EXPECT_EQ(r.err, "quillbox: " + c.message + "\n") << c.line;
  }
}

TEST(ScriptRunner, ALineThatDoesNotParseRunsNothing) {
  FakeHost host;
  // The closing parenthesis is missing after the second call, when the Quillbox call to its left
  // is already complete. That call must not go out: a command sent to the engine could not be
  // taken back once the rest of the line proves wrong.
  Outcome r = run(host, "set g = Quillbox(\"1\") & unknownThing(2\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(host.getGlobal("g").kind, ScriptValue::Kind::Void);
}

// Operators with the host language's precedence, loosest first: and/or,
// comparisons, & and &&, + -, * / mod, then unary minus and not.
TEST(ScriptRunner, OperatorsAndPrecedence) {
  struct Case {
    std::string expr, text;
  };
  // Integer division cuts toward zero, so -7 / 2 is -3, and mod takes the sign of its left side,
  // so -7 mod 3 is -1. 7.6 mod 3 gives the integer 2, where cutting 7.6 to 7 would give 1. Two
  // texts are compared as texts, so "10" comes before "9"; with a number on one side both are
  // compared as numbers, and 10 < "9" is false.
  const Case cases[] = {
      {"2 + 3 * 4", "14"},
      {"(2 + 3) * 4", "20"},
      {"10 - 2 - 3", "5"},
      {"7 / 2", "3"},
      {"-7 / 2", "-3"},
      {"7.0 / 2", "3.5000"},
      {"-7 mod 3", "-1"},
      {"7.6 mod 3", "2"},
      {"2 * -3", "-6"},
      {"- - 4", "4"},
      {"\"3\" + 4", "7"},
      {"\" 1.5 \" * 2", "3.0000"},
      {"\"a\" & 1 + 2", "a3"},
      {"\"ab\" = \"a\" & \"b\"", "1"},
      {"\"abc\" = \"ABC\"", "1"},
      {"\"a\" < \"B\"", "1"},
      {"\"10\" < \"9\"", "1"},
      {"10 < \"9\"", "0"},
      {"\"0\" = 0", "1"},
      {"VOID = VOID", "1"},
      {"VOID = 0", "0"},
      {"[1, \"a\"] = [1, \"A\"]", "1"},
      {"#sym = #SYM", "1"},
      {"\"Hello\" contains \"ELL\"", "1"},
      {"\"Hello\" starts \"he\"", "1"},
      {"\"Hello\" starts \"lo\"", "0"},
      {"1 <> 2", "1"},
      {"2 >= 2", "1"},
      {"(1 = 1) and (2 = 3)", "0"},
      {"1 = 1 and 2 = 2", "1"},
      {"0 or 1 and 0", "0"},
      {"not 0", "1"},
      {"not 1 = 0", "1"},
      {"TRUE and not FALSE", "1"},
      {"0 and undefinedHandler()", "0"},
      {"1 or undefinedHandler()", "1"},
  };
  // The undefinedHandler cases show that and and or skip their right side once the left side
  // decides the result. If it were called, its error would appear in this text, since printed adds
  // the error stream.
  for (const Case& c : cases) EXPECT_EQ(printed("print " + c.expr), c.text + "\n") << c.expr;
}

TEST(ScriptRunner, ControlFlow) {
  // In an else if chain the first true condition wins and the rest are skipped. An if on one line
  // needs no end if, and a block may be empty, so the last one prints nothing.
  EXPECT_EQ(printed("x = 2\n"
                    "if x = 1 then\n  print \"one\"\nelse if x = 2 then\n  print \"two\"\nelse\n  print \"many\"\nend if\n"
                    "if x > 1 then print \"big\" else print \"small\"\n"
                    "if x > 5 then print \"huge\"\n"
                    "IF x = 2 THEN\nEND IF\n"),
            "two\nbig\n");
  // The first loop writes 1, 3, 5 and 7: 8 is even and goes on to the next turn before the second
  // test is reached, and 9 leaves the loop. The last loop walks the list as it was at the start.
  // It appends two items while it runs, yet it ends after "ab", and count then gives 4.
  EXPECT_EQ(printed("repeat with i = 1 to 10\n"
                    "  if i mod 2 = 0 then next repeat\n"
                    "  if i > 7 then exit repeat\n"
                    "  write i\n"
                    "end repeat\n"
                    "print \"\"\n"
                    "repeat with i = 3 down to 1\n  write i\nend repeat\n"
                    "print \"\"\n"
                    "repeat with i = 5 to 4\n  print \"never\"\nend repeat\n"
                    "n = 0\nrepeat while n < 3\n  n = n + 1\nend repeat\nprint n\n"
                    "items = [\"a\", \"b\"]\n"
                    "repeat with x in items\n  append items, x\n  write x\nend repeat\n"
                    "print \"\" && count(items)\n"),
            "1357\n321\n3\nab 4\n");
}

TEST(ScriptRunner, HandlersHaveLocalsAndReachGlobalsWhenDeclared) {
  // bump declares counter as global, so two calls take it from 10 to 12. It does not declare
  // hidden, so the 5 goes to a local and the outer value stays 1. A parameter that the call leaves
  // out is void, which is how greet knows to say "Hello", and a handler left by exit gives void.
  EXPECT_EQ(printed("on fact n\n  if n <= 1 then return 1\n  return n * fact(n - 1)\nend fact\n"
                    "on greet who, greeting\n"
                    "  if voidGreeting(greeting) then greeting = \"Hello\"\n"
                    "  print greeting & \", \" & who\n"
                    "end\n"
                    "on voidGreeting g\n  return g = VOID\nend\n"
                    "on bump\n  global counter\n  counter = counter + 1\n  hidden = 5\nend bump\n"
                    "on early\n  exit\n  print \"never\"\nend\n"
                    "on listMaker()\n  return [1]\nend\n"
                    "counter = 10\nhidden = 1\n"
                    "print fact(10)\n"
                    "greet \"Ann\"\n"
                    "greet(\"Bob\", \"Hi\")\n"
                    "bump\nbump()\n"
                    "print counter && hidden\n"
                    "put early()\n"
                    "on later\n  return \"defined after its first use\"\nend\n"),
            "3628800\nHello, Ann\nHi, Bob\n12 1\n-- <Void>\n");
  // A handler defined below its first call is known: the script is parsed whole first.
  EXPECT_EQ(printed("print later()\non later\n  return 7\nend\n"), "7\n");
}

TEST(ScriptRunner, FunctionsAndChunks) {
  struct Case {
    std::string expr, text;
  };
  // Positions count from 1, and a range is cut at the end of the text: chars 3 to 9 of "abc" is
  // "c", and 3 to 2 is empty. Runs of blanks separate words, but a range of words keeps the blanks
  // between them. "a,b," has three items, the last one empty, while a line end after the last line
  // adds no line. CR LF counts as one line end.
  const Case cases[] = {
      {"length(\"abc\") && length(12) && length(VOID)", "3 2 0"},
      {"chars(\"abcdef\", 2, 4) & \"|\" & chars(\"abc\", 3, 9) & \"|\" & chars(\"abc\", 3, 2)", "bcd|c|"},
      {"offset(\"CD\", \"abcdcd\") && offset(\"x\", \"abc\") && offset(\"\", \"abc\")", "3 0 0"},
      {"charToNum(\"A\") && charToNum(numToChar(233)) && charToNum(EMPTY)", "65 233 0"},
      {"value(\"12\") + 1 && value(\" -1.5 \") && value(\"[1, \" & QUOTE & \"a\" & QUOTE & \"]\")", "13 -1.5000 [1, \"a\"]"},
      {"(value(\"abc\") = VOID) && (value(\"1 +\") = VOID) && value(7)", "1 1 7"},
      {"string(3) & string(#s) & string(VOID)", "3s"},
      {"integer(2.5) && integer(-2.5) && integer(\"12\") && (integer(\"x\") = VOID)", "3 -3 12 1"},
      {"float(2) && float(\"0.5\") && abs(-3) && abs(-2.5)", "2.0000 0.5000 3 2.5000"},
      {"char 2 of \"abc\" & char 9 of \"abc\" & char 0 of \"abc\"", "b"},
      {"char 2 to 3 of \"abcd\"", "bc"},
      {"word 2 of (\"  one  two\" & TAB & \"three \")", "two"},
      {"word 2 to 3 of \"a b  c d\"", "b  c"},
      {"item 2 of \"a,b,c\" & \"|\" & item 4 of \"a,b,c\" & \"|\" & item 2 of \"a,\"", "b||"},
      {"item 2 to 3 of \"a,b,c,d\"", "b,c"},
      {"line 2 of (\"x\" & RETURN & \"y\" & numToChar(10) & \"z\")", "y"},
      {"line 3 of (\"x\" & RETURN & numToChar(10) & \"y\" & numToChar(10) & \"z\")", "z"},
      {"the number of chars in \"abc\"", "3"},
      {"the number of words in \" a b  c \"", "3"},
      {"the number of items in \"a,b,\" && the number of items in EMPTY", "3 0"},
      {"the number of lines in (\"a\" & RETURN & \"b\" & RETURN)", "2"},
      {"word 1 of item 2 of \"x,hello there\"", "hello"},
      {"the itemDelimiter", ","},
      {"count([1, [2, 3]]) && getAt([5, 6], 2) && [5, [6, 7]][2][1] && getPos([\"a\", \"b\"], \"B\")", "2 6 6 2"},
      {"convert(\"caf\" & numToChar(233), \"ISO-8859-1\", \"UTF-8\") = \"caf\" & numToChar(195) & numToChar(169)", "1"},
      {"convert(numToChar(226) & numToChar(130) & numToChar(172) & \"uro\", \"UTF-8\", \"cp437\")", "?uro"},
      {"charToNum(convert(numToChar(130), \"cp437\", \"cp1252\"))", "233"},
      {"convert(\"a\" & numToChar(200), \"UTF-8\", \"cp850\")", "a?"},
  };
  // The convert cases also pin what happens to a character that the target page lacks, or to a
  // byte that is not valid UTF-8: a question mark takes its place and the script goes on. Just an
  // unknown page name is an error, which the error cases above cover.
  for (const Case& c : cases) EXPECT_EQ(printed("print " + c.expr), c.text + "\n") << c.expr;
  // Each script begins with the comma as delimiter, and a change lasts for the statements after
  // it. With TAB set, the comma in "b,c" is plain text and the item stays whole. The second script
  // assigns the property without the word set.
  EXPECT_EQ(printed("set the itemDelimiter to TAB\nprint item 2 of (\"a\" & TAB & \"b,c\")\n"
                    "the itemDelimiter = \";\"\nprint the number of items in \"a;b\"\n"),
            "b,c\n2\n");
}

// value() reads a plain number without the parser; every text must read as
// the parser reads it, those at the edges of that shortcut included.
TEST(ScriptRunner, ValueReadsNumbersAsTheParserDoes) {
  struct Case {
    std::string text, json;
  };
  // Whole numbers outside the 32-bit range give null and are not turned into floats: 2147483647
  // reads, 2147483648 does not. "-0" is the integer 0, but "-0.0" is a float and keeps its sign.
  // "--5" has no value because two dashes begin a comment, while "- 5.5" with a blank is a minus
  // sign.
  const Case cases[] = {
      {"  123.45\t", "123.45"}, {"-7", "-7"},          {"007", "7"},         {"-0", "0"},
      {"2147483647", "2147483647"}, {"-2147483648", "-2147483648"}, {"2147483648", "null"},
      {"-2147483649", "null"},  {"1234567890123", "null"}, {"5.", "5.0"},      {".5", "0.5"},
      {"-.5", "-0.5"},          {"-0.0", "-0.0"},        {"- 5.5", "-5.5"},    {"12\n", "12"},
      {"1e5", "null"},          {"0x10", "null"},        {"5.x", "null"},      {"5 5", "null"},
      {"--5", "null"},          {"-", "null"},           {".", "null"},        {"", "null"},
      {"1.2.3", "null"},        {"+5", "null"},          {"5-", "null"},       {"\xEF\xBB\xBF" "9", "9"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    // The text is placed in the host's map and not written into the script, so that line ends,
    // tabs and the byte order mark reach value() unchanged.
    host.globals["gt"] = ScriptValue::ofString(c.text);
    Outcome r = run(host, "global gT\nput value(gT)", true);
    EXPECT_EQ(r.out, c.json + "\n") << '"' << c.text << '"' << r.err;
  }
}

TEST(ScriptRunner, ListsAreValuesChangedInPlace) {
  // Assigning a list copies its value, so copy keeps three items whatever happens to l. Setting
  // item 5 of the three-item l fills item 4 with void. deleteAt then drops the 1, addAt puts 0 in
  // front, and l[2] replaces "two". addOne appends to its own parameter, so copy still counts 3
  // afterwards.
  EXPECT_EQ(printed("l = [1, \"two\"]\n"
                    "append l, #three\n"
                    "copy = l\n"
                    "setAt l, 5, 5\n"
                    "deleteAt(l, 1)\n"
                    "addAt l, 1, 0\n"
                    "l[2] = \"TWO\"\n"
                    "put l\nput copy\n"
                    "on addOne aList\n  append aList, 1\n  return aList\nend\n"
                    "put addOne(copy)\nput count(copy)\n"),
            "-- [0, \"TWO\", #three, <Void>, 5]\n-- [1, \"two\", #three]\n-- [1, \"two\", #three, 1]\n-- 3\n");
}

TEST(ScriptRunner, PutIntoAfterBeforeAndLongTexts) {
  // The variable n has no value before the last put, and void joins as an empty text, so putting 1
  // after it leaves "1".
  EXPECT_EQ(printed("put \"b\" into t\nput \"c\" after t\nput \"a\" before t\nput 1 after n\nprint t && n\n"), "abc 1\n");
  // Building a long text piece by piece stays linear: 200,000 appends.
  FakeHost host;
  // Two ways of growing a text are tried side by side: s gains two bytes a turn by assigning a
  // join to itself, and t gains one by put after. Hence 200000 and 100000. If each turn copied the
  // whole text, the work would grow with the square of the number of turns.
  Outcome r = run(host,
                  "s = EMPTY\nt = EMPTY\n"
                  "repeat with i = 1 to 100000\n  s = s & \"ab\"\n  put \"c\" after t\nend repeat\n"
                  "print length(s) && length(t)\n");
  EXPECT_EQ(r.out, "200000 100000\n");
  // s has no global line in the script, yet the host holds it: outside handlers a variable is a
  // global.
  EXPECT_EQ(host.getGlobal("s").text.size(), 200000u);
}

// Deep nesting is refused with a message, never a crash; long flat chains
// are fine.
TEST(ScriptRunner, NestingIsBoundedAndChainsAreFlat) {
  // Gives n copies of open, the inner text, and n copies of close. An empty close serves forms
  // that are written in front and need no end, such as "char 1 of" or a minus sign.
  auto nested = [](const std::string& open, const std::string& inner, const std::string& close, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += inner;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  const std::string deep = "expressions nest deeper than 200 levels";
  EXPECT_NE(printed("put " + nested("(", "1", ")", 9600)).find(deep), std::string::npos);
  EXPECT_NE(printed("put " + nested("[", "1", "]", 10000)).find(deep), std::string::npos);
  EXPECT_NE(printed("put " + nested("f(", "1", ")", 5000)).find(deep), std::string::npos);
  EXPECT_NE(printed("put " + nested("char 1 of ", "\"x\"", "", 5000)).find(deep), std::string::npos);
  std::string indexChain = "put [1]";
  // The indexes are written one after another and not inside each other, but they count toward the
  // same limit of 200, unlike the joins and sums further down.
  for (int i = 0; i < 5000; ++i) indexChain += "[1]";
  EXPECT_NE(printed(indexChain).find(deep), std::string::npos);
  EXPECT_EQ(printed("put " + nested("(", "1", ")", 150)), "-- 1\n");
  // Chains of minus and not are free of the limit. An odd count, 10001, turns 1 into -1, and an
  // even count of nots brings 0 back to 0. The blank after each minus is needed, since two dashes
  // together would begin a comment.
  EXPECT_EQ(printed("print " + nested("- ", "1", "", 10001) + " && " + nested("not ", "0", "", 10000)), "-1 0\n");

  std::string join = "x = \"a\"";
  for (int i = 0; i < 24000; ++i) join += " & \"b\"";
  std::string sum = "print 0";
  for (int i = 0; i < 24000; ++i) sum += " + 1";
  // One "a" and 24000 times "b" make 24001 characters; 24000 ones added to 0 make 24000. Both
  // chains lie far past the nesting limit, so a parser that went one level deeper for each
  // operator would refuse them.
  EXPECT_EQ(printed(join + "\nprint length(x)\n" + sum + "\n"), "24001\n24000\n");

  // Blocks have a limit of their own, 64: 100 are refused and 60 run. The case with 10000 ifs on a
  // single line must meet the same limit, although none of them has an end if.
  EXPECT_NE(printed(nested("if 1 then\n", "", "end if\n", 100)).find("blocks nest deeper than 64 levels"),
            std::string::npos);
  EXPECT_EQ(printed(nested("if 1 then\n", "print 1\n", "end if\n", 60)), "1\n");
  EXPECT_NE(printed(nested("if 1 then ", "print 1", "", 10000)).find("blocks nest deeper than 64 levels"),
            std::string::npos);
  EXPECT_EQ(printed("on r n\n  return r(n + 1)\nend\nr 1\n"),
            "quillbox: 2:10: handlers call each other deeper than 1000 levels\n");
  EXPECT_EQ(printed("on r n\n  if n = 0 then return 0\n  return 1 + r(n - 1)\nend\nprint r(900)\n"), "900\n");
  // The source here is flat and the depth comes from running it, one level per turn, so the
  // parser's limit on expressions cannot catch it. The check has to be made where a list is put
  // into another list.
  EXPECT_EQ(printed("l = []\nrepeat with i = 1 to 300\n  l = [l]\nend repeat\n"),
            "quillbox: 3:8: lists nest deeper than 200 levels\n");
}

TEST(ScriptRunner, ByteOrderMarkAndLineEnds) {
  // CR LF, a lone CR and a lone LF each end one line, even when mixed in one script, and the byte
  // order mark is skipped.
  EXPECT_EQ(printed("\xEF\xBB\xBFprint 1\r\nprint 2\rprint 3\n"), "1\n2\n3\n");
  // The mark takes up no column: the @ is reported at column 5, as it would be without it.
  EXPECT_EQ(printed("\xEF\xBB\xBFput @"), "quillbox: 1:5: unexpected '@'\n");
}

TEST(ScriptRunner, OutputStatementsArgumentsAndHalt) {
  FakeHost host;
  qbtool::RunOptions options;
  options.arguments = {"one", "two words"};
  // write leaves the line open, so "no" and " end" join, and printing EMPTY adds just the line
  // end. warn goes to the error stream. The arguments arrive as a list of texts, and an argument
  // with a blank in it stays one item.
  Outcome r = runWith(host,
                      "print \"text\" && 1.5\nwrite \"no\"\nwrite \" end\"\nprint EMPTY\nwarn \"to stderr\"\n"
                      "print the arguments\nprint count(the arguments) && getAt(the arguments, 2)\n"
                      "halt 7\nprint \"never\"\n",
                      options);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "text 1.5000\nno end\n[\"one\", \"two words\"]\n2 two words\n");
  EXPECT_EQ(r.err, "to stderr\n");
  // Without a number, halt ends the script with status 0.
  EXPECT_EQ(run(host, "halt\nprint 1\n").status, 0);
}

TEST(ScriptRunner, ProgressDrawsOnlyOnATerminal) {
  FakeHost host;
  const std::string script = "progress 5, 10\nprogress 10, 10\nprogress\nprint \"done\"\n";
  // options.progress is left at its default here, so the progress statements run but write
  // nothing, and the bar does not end up in a redirected error stream.
  Outcome quiet = run(host, script);
  EXPECT_EQ(quiet.err, "");
  qbtool::RunOptions options;
  options.progress = true;
  Outcome shown = runWith(host, script, options);
  EXPECT_EQ(shown.out, "done\n");
  // The bar has 30 cells, so 5 of 10 fills 15 of them. It begins with a carriage return, which
  // lets each drawing cover the one before it on the same line.
  EXPECT_NE(shown.err.find("\r[###############...............] 5 / 10 records"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("10 / 10 records"), std::string::npos);
  // These four characters are the carriage return and the terminal sequence that erases to the end
  // of the line.
  EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\033[K") << "progress alone clears the bar";
}

TEST(ScriptRunner, PromptRunsEachStatementAndContinuesBlocks) {
  FakeHost host;
  qbtool::RunOptions options;
  options.prompt = options.keepGoing = true;
  Outcome r = runWith(host,
                      "put 1\nput )\r\nrepeat with i = 1 to 2\nput i\nend repeat\n"
                      "on twice x\nreturn x * 2\nend\nput twice(4)\n"
                      "on twice x\nreturn x * 3\nend\nput twice(4)\nbad(\nhelp\nput 3\n",
                      options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quillbox: 2:5: unexpected ')'\nquillbox: 14:5: expected an argument\n");
  const std::string out = r.out;
  EXPECT_EQ(out.substr(0, 30), "> -- 1\n> > ... ... -- 1\n-- 2\n>");
  EXPECT_NE(out.find("-- 8\n"), std::string::npos);
  EXPECT_NE(out.find("-- 12\n"), std::string::npos) << "a handler typed again replaces the old one";
  EXPECT_NE(out.find(qbtool::kLanguageSummary), std::string::npos);
  // At the end of the input the last prompt has no line to follow it, so a line end is added to
  // close it.
  EXPECT_EQ(out.substr(out.size() - 10), "> -- 3\n> \n");

  // The input ends inside the if, so nothing in the block has run, and the message points to the
  // line where the block begins. Line numbers start again at 1 although the host is the same.
  Outcome open = runWith(host, "if 1 then\nput 1\n", options);
  EXPECT_EQ(open.err, "quillbox: 1:1: the block that begins here has no end\n");
}

TEST(ScriptRunner, HintsForCommonSlips) {
  FakeHost host;
  host.replies["5"] = "-950";
  qbtool::RunOptions options;
  Outcome r = runWith(host,
                      "put Quillbox(\"5\", \"1\")\nput Quillbox(\"5\", \"1\")\n"
                      "Quillbox(\"9x\")\nQuillbox(\"290\")\nQuillbox(\"abc\")\nQuillbox(\"012\")\nQuillbox(\" 0x0C\")\n"
                      "Quillbox(\"30\", \"C\", \"0\", neverSet)\nQuillbox(\"26\", neverSet)\n"
                      "Quillbox(\"0\", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)\n"
                      "Quillbox(\"4294967308\")\n",
                      options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-- \"-950\"\n-- \"-950\"\n") << "hints change no reply";
  EXPECT_EQ(r.err,
            "quillbox: 1:5: hint: no session is open: start one with Quillbox(\"1\") before other commands\n"
            "quillbox: 3:1: hint: the command text \"9x\" has characters after the number: the engine runs "
            "command 9 (select index)\n"
            "quillbox: 4:1: hint: the command text \"290\" selects no command (290): the engine answers with its "
            "banner\n"
            "quillbox: 5:1: hint: the command text \"abc\" holds no number: the engine answers with its banner\n"
            "quillbox: 8:26: hint: neverSet is void (never set): Quillbox gets an empty text for it\n"
            "quillbox: 10:1: hint: Quillbox takes at most 16 arguments, the command number included; the engine "
            "ignores the rest\n"
            // Past the 32-bit range the engine's reading saturates: no wrap to command 12.
            "quillbox: 11:1: hint: the command text \"4294967308\" selects no command (-1): the engine answers "
            "with its banner\n");
  // With hints off, the same command text that drew a hint above leaves the error stream empty.
  options.hints = false;
  EXPECT_EQ(runWith(host, "Quillbox(\"9x\")\n", options).err, "");
}

TEST(ScriptRunner, StrictStopsAtTheFirstFailedCommand) {
  FakeHost host;
  host.replies["5"] = "-240";
  host.replies["2"] = "-950";
  qbtool::RunOptions options;
  options.strict = true;
  options.hints = false;
  // The first call sets no flag and prints its reply. The second sets gDBErrorFlag to -240, so the
  // run ends there and "put 2" does not print. The message cuts the long argument short and adds
  // the name of the command and the meaning of the code.
  Outcome r = runWith(host, "put Quillbox(\"0\")\nx = Quillbox(\"5\", \"a long argument text that goes on and on\")\nput 2\n",
                      options);
  // A failed command has a status of its own, 3, which keeps it apart from the 2 of a script
  // error.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "-- \"0\"\n");
  EXPECT_EQ(r.err,
            "quillbox: 2:5: Quillbox(\"5\", \"a long argument text that goes on an...) (select table) failed: "
            "gDBErrorFlag is -240: no table is selected, or the number names no open table\n");
  // A flag the script set itself, and left unchanged by the command, stops nothing.
  EXPECT_EQ(runWith(host, "gDBErrorFlag = \"-5\"\nQuillbox(\"0\")\nput 1\n", options).status, 0);
}

TEST(ScriptRunner, ExplainAddsTheMeaningOfNegativeReplies) {
  FakeHost host;
  qbtool::RunOptions options;
  options.explain = true;
  // The meaning is added when the whole value is a negative number with a known meaning, be it a
  // text or an integer. "-3" has no meaning to show, 0 is no error, and "-240x" has more than a
  // number in it, so these three print as usual.
  Outcome r = runWith(host, "put \"-240\"\nput -340\nput \"-3\"\nput \"0\"\nput \"-240x\"\n", options);
  EXPECT_EQ(r.out,
            "-- \"-240\"  -- no table is selected, or the number names no open table\n"
            "-- -340  -- the key is already held by another record in a unique index\n"
            "-- \"-3\"\n-- \"0\"\n-- \"-240x\"\n");
}

TEST(ScriptRunner, PromptBeforeEveryLine) {
  FakeHost host;
  std::istringstream in("put 1\nput 2\n");
  std::ostringstream out, err;
  qbtool::RunOptions options;
  options.prompt = true;
  // This test calls runScript itself and leaves keepGoing off, so it shows that the prompt does
  // not depend on it. There are three prompts for two lines, the last one met by the end of the
  // input.
  EXPECT_EQ(qbtool::runScript(in, host, out, err, options), 0);
  EXPECT_EQ(out.str(), "> -- 1\n> -- 2\n> \n");
}

// FileIO in a folder of its own: modes, positions and every status a script
// can meet.
TEST(ScriptRunner, FileIoModesPositionsAndStatuses) {
  std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // files.
  std::filesystem::path dir = base + "/qbx_fileio_" + std::to_string(::getpid());
  // Ids are used again over time, so a run that was cut short may have left a folder of this name.
  // Old files would change the results: createFile on new.txt must find no such file to give 0.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string p = (dir / "f.txt").string();
  const std::string script =
      "f = new(xtra \"FileIO\")\n"
      "openFile(f, \"" + p + "\", 2)\n"
      "writeString(f, \"old contents that are long\")\n"
      "closeFile(f)\n"
      "openFile(f, \"" + p + "\", 2)\n"                       // write mode empties the file
      "writeString(f, \"ab\" & numToChar(13) & numToChar(10) & \"cd\")\n"
      "write getPosition(f) && getLength(f) & \"|\"\n"
      "put readLine(f)\nwrite status(f) & \"|\"\n"            // reading a file opened to write
      "openFile(f, \"" + p + "\", 1)\nwrite status(f) & \"|\"\n"  // one file per object
      "closeFile(f)\ncloseFile(f)\nwrite status(f) & \"|\"\n"
      "openFile(f, \"" + p + "\", 1)\n"
      "put readLine(f)\nwrite getPosition(f) & \"|\"\n"
      "writeString(f, \"x\")\nwrite status(f) & \"|\"\n"
      "put readFile(f)\nput readLine(f)\nwrite status(f) & \"|\"\n"
      "setPosition(f, 1)\nput readLine(f)\n"
      "closeFile(f)\n"
      "openFile(f, \"" + p + "\", 0)\n"                       // read, then write where the reading stopped
      "put readLine(f)\nwriteString(f, \"ZZ\")\nsetPosition(f, 0)\nput readFile(f)\n"
      "setPosition(f, -1)\nwrite status(f) & \"|\"\n"
      "closeFile(f)\n"
      "openFile(f, \"" + p + "\", 3)\nwrite status(f) & \"|\"\n"
      "openFile(f, \"\", 1)\nwrite status(f) & \"|\"\n"
      "openFile(f, \"" + (dir / "none" / "x").string() + "\", 2)\nwrite status(f) & \"|\"\n"
      "createFile(f, \"" + p + "\")\nwrite status(f) & \"|\"\n"
      "createFile(f, \"" + (dir / "new.txt").string() + "\")\nprint status(f) && error(f, -61)\n"
      "g = new(xtra \"FileIO\")\nopenFile(g, \"" + (dir / "left.txt").string() + "\", 2)\n"
      "writeString(g, \"written when the script ends\")\n";
  FakeHost host;
  // The second opening leaves "ab", CR, LF, "cd": six bytes, so position and length are both 6.
  // Positions count from 0, so after setPosition 1 the line read is "b". In mode 0 reading the
  // first line stops at 4, and "ZZ" then replaces "cd". The put form shows CR and LF as two line
  // ends.
  Outcome r = run(host, script);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "6 6|-- <Void>\n-61|-49|-38|-- \"ab\"\n4|-61|-- \"cd\"\n-- <Void>\n-39|-- \"b\"\n"
            "-- \"ab\"\n-- \"ab\n\nZZ\"\n-50|-50|-37|-43|-48|0 the file is not open for this (reading or writing)\n");
  std::ifstream left(dir / "left.txt");
  std::string text((std::istreambuf_iterator<char>(left)), std::istreambuf_iterator<char>());
  // The script does not close g, so this text reaches the file only if the run writes out and
  // closes its open files when it ends.
  EXPECT_EQ(text, "written when the script ends");
  std::filesystem::remove_all(dir);
}

// With a line reader (the editing prompt), prompts go to the reader, not
// the output: "> " for a new statement, "... " inside an open block.
TEST(ScriptRunner, PromptThroughALineReader) {
  FakeHost host;
  std::vector<std::string> lines = {"on f", "return 2", "end", "put f()"};
  std::vector<std::string> prompts;
  size_t next = 0;
  qbtool::RunOptions options;
  options.prompt = options.keepGoing = true;
  options.readLine = [&](const std::string& prompt, std::string& line) {
    // The prompt is noted before the check for more lines, so the one that meets the end of the
    // input is counted too: five prompts for four lines.
    prompts.push_back(prompt);
    if (next == lines.size()) return false;
    line = lines[next++];
    return true;
  };
  // The script text is empty because the statements come from the reader. The output then holds
  // just the printed value, without prompts and without the line end that otherwise closes the
  // last one.
  Outcome r = runWith(host, "", options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-- 2\n");
  EXPECT_EQ(prompts, (std::vector<std::string>{"> ", "... ", "... ", "> ", "> "}));
}

namespace {

// A folder of its own under /dev/shm (or the temporary folder), removed at
// the end of the test.
struct ScratchFolder {
  std::filesystem::path dir;
  explicit ScratchFolder(const std::string& name) {
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    dir = base + "/qbx_" + name + "_" + std::to_string(::getpid());
    // Clears what a run with the same process id may have left. The lib folder is made here too,
    // because opening a file for writing does not create the folder it lies in.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "lib");
  }
  // Runs also when a failed ASSERT leaves the test early, so the folder does not stay behind.
  ~ScratchFolder() { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) const {
    // Binary mode keeps CR and LF as given. The stream is a temporary that closes at the end of
    // the statement, so the file is complete before its path is returned.
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
};

}  // namespace

// include: the handlers of another script, beside the including one or in
// the include folders, each script loaded once; its errors name it.
TEST(ScriptRunner, IncludedScriptsLendTheirHandlers) {
  ScratchFolder f("include");
  f.write("near.ls", "include \"far.ls\"\non twice x\n  return far(x) * 2\nend twice\n");
  const std::string far = f.write("lib/far.ls", "on far x\n  return x + 1\nend\non broken\n  return 1 / 0\nend\n");
  f.write("lib/bad.ls", "put 1\n");
  f.write("lib/open.ls", "on f\n  return 1\n");
  qbtool::RunOptions options;
  // main.ls stays empty since runWith is given the script as text; its path is what counts, as it
  // tells the runner which folder lies beside the script.
  options.scriptPath = f.write("main.ls", "");
  options.includeFolders = {(f.dir / "lib").string()};
  auto runIt = [&](const std::string& script) {
    FakeHost host;
    Outcome r = runWith(host, script, options);
    return r.out + r.err;
  };
  // far.ls is asked for twice, by near.ls and by the script, and must be loaded once or its
  // handlers would be defined twice. It lies in lib, so it is found through the include folders.
  // The result is (4 + 1) * 2 = 10.
  EXPECT_EQ(runIt("include \"near.ls\"\ninclude \"far.ls\"\nput twice(4)\n"), "-- 10\n");
  EXPECT_EQ(runIt("include \"far.ls\"\nput broken()\n"), "quillbox: " + far + ":5:14: division by zero\n");
  // "put 1" stands before the include but prints nothing: includes are settled before the first
  // statement runs, unlike the syntax errors tested above.
  EXPECT_EQ(runIt("put 1\ninclude \"none.ls\"\n"),
            "quillbox: 2:1: the included script none.ls is not found (looked in " + f.dir.string() + "/, " +
                (f.dir / "lib").string() + "/)\n");
  EXPECT_EQ(runIt("include \"bad.ls\"\n"),
            "quillbox: " + (f.dir / "lib/bad.ls").string() +
                ":1:1: an included script holds only handlers and include lines; this statement would never run\n");
  EXPECT_EQ(runIt("include \"open.ls\"\n"),
            "quillbox: " + (f.dir / "lib/open.ls").string() + ":3:1: the handler f at 1:1 has no end\n");
  EXPECT_EQ(runIt("on g\n  include \"far.ls\"\nend\n"),
            "quillbox: 2:3: include belongs at the top of a script, outside handlers and blocks\n");
  EXPECT_EQ(runIt("include far.ls\n"), "quillbox: 1:9: include needs the script's name in quotes\n");
  // The clash is reported in the included file, where the second definition stands, and "of the
  // script" tells the reader that the first one is in the main script and not in that file.
  EXPECT_EQ(runIt("on far\nend\ninclude \"far.ls\"\n"),
            "quillbox: " + far + ":1:4: handler far is defined twice (first at 1:1 of the script)\n");
}

// readLine ends a line at CR, LF or CR LF, also when a CR LF is cut by the
// read buffer; readChar gives one byte at a time.
TEST(ScriptRunner, ReadLineAndReadChar) {
  ScratchFolder f("readline");
  std::string text = "a\rb\nc\r\nd\r\r";
  // The text so far has 10 bytes, and 65525 times "x" brings it to 65535. The CR is then the last
  // byte of the first 65536 and its LF the first byte after them. A reader that forgot the CR at
  // the end of its buffer would see an extra empty line before "last".
  text += std::string(65536 - text.size() - 1, 'x') + "\r\nlast";
  const std::string p = f.write("lines.txt", text);
  FakeHost host;
  // The five short reads give a, b, c, d and an empty line, as two CRs in a row are two line ends.
  // Byte 2 is "b", number 98, and the readChar after it gives the LF alone. At the end of the file
  // both functions give void and status -39.
  Outcome r = run(host, "f = new(xtra \"FileIO\")\nopenFile(f, \"" + p + "\", 1)\n"
                        "repeat with i = 1 to 5\n  write readLine(f) & \"|\"\nend repeat\n"
                        "write length(readLine(f)) & \"|\" & readLine(f) & \"|\"\nput readLine(f)\nput status(f)\n"
                        "setPosition(f, 2)\nwrite charToNum(readChar(f)) & readChar(f) & \"|\"\n"
                        "setPosition(f, " + std::to_string(text.size() - 1) + ")\n"
                        "write readChar(f) & \"|\"\nput readChar(f)\nput status(f)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "a|b|c|d||" + std::to_string(65536 - 11) + "|last|-- <Void>\n-- -39\n98\n|t|-- <Void>\n-- -39\n");
}

// A list may be set past its end by a gap of at most a million void items.
TEST(ScriptRunner, SetAtFillsAGapOfAMillion) {
  // The list has one item, so setting item 1000002 leaves a gap of exactly a million. It then has
  // 1000002 items, and item 2000004 would leave a gap of 1000001, one too many.
  EXPECT_EQ(printed("l = [1]\nsetAt l, 1000002, 2\nput count(l)\nl[2000004] = 3\n"),
            "-- 1000002\nquillbox: 4:1: index 2000004 is outside the list\n");
  // The same limit with the two forms exchanged: the index form fills the gap of a million from an
  // empty list, and setAt is refused for a gap of 1000001.
  EXPECT_EQ(printed("l = []\nl[1000001] = 1\nput count(l)\nsetAt l, 2000003, 1\n"),
            "-- 1000001\nquillbox: 4:1: setAt: index 2000003 is outside the list of 1000001\n");
}

// findFile matches a file's name case-blind in its folder; delete removes
// the file open in an object.
TEST(ScriptRunner, FindFileAndDelete) {
  ScratchFolder f("findfile");
  const std::string mixed = f.write("Mixed.Txt", "x");
  const std::string d = f.dir.string() + "/";
  FakeHost host;
  // The path that comes back has the spelling on disk, "Mixed.Txt", not the one asked for. A
  // longer name does not match, and neither does the folder lib, since it is no file. delete on an
  // object with no open file gives -38; with the file open it gives 0, and the last search then
  // finds nothing.
  Outcome r = run(host, "put findFile(\"" + d + "MIXED.TXT\")\nput findFile(\"" + d + "mixed.txt.no\")\n"
                        "put findFile(\"" + d + "lib\")\n"
                        "f = new(xtra \"FileIO\")\ndelete(f)\nput status(f)\n"
                        "openFile(f, findFile(\"" + d + "mixed.TXT\"), 1)\ndelete(f)\nput status(f)\n"
                        "put findFile(\"" + d + "mixed.txt\")\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "-- \"" + mixed + "\"\n-- <Void>\n-- <Void>\n-- -38\n-- 0\n-- <Void>\n");
}
