// The Call method as a host uses it: the Quillbox handler with texts in and a
// string out, the value an instance keeps for getv and setv, the host
// services reached through the instance, and the failures a host can cause.
// Then the script host that loads the library: globals of every kind, the
// instance methods, and a long script after which every count is back.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "library_host.h"
#include "script.h"
#include "harness.h"
#include "host_fixture.h"

namespace {

using hostfix::Host;
using hostfix::Library;

// An instance and its scripting interface on a fresh host.
struct Xtra {
  Host host;
  Host::Object* object = nullptr;
  MoaDrxLingo* lingo = nullptr;

  explicit Xtra(std::set<int> refused = {}) {
    host.refused = std::move(refused);
    object = host.create();
    lingo = host.interfaceOf<MoaDrxLingo>(object, MOA_ID_DRXLINGO);
  }
  ~Xtra() {
    if (lingo) lingo->methods->release(lingo);
    host.drop(object);
    EXPECT_TRUE(object->destroyed);
    EXPECT_EQ(host.heldInterfaceRefs(), 0);
    EXPECT_EQ(host.scripting.callIface.refs, 0);
    EXPECT_EQ(host.values.faults, 0);
    EXPECT_EQ(Library::get().canUnloadNow(), MOA_OK);
  }
  std::string q(const std::vector<std::string>& texts) { return host.q(lingo, texts); }
  std::string flag() { return host.scripting.text("gDBErrorFlag"); }
  // Runs a selector with the given arguments; the result's text, released.
  std::string run(int32_t selector, std::vector<MoaValue> args, MoaError expected = MOA_OK) {
    MoaValue result{};
    EXPECT_EQ(host.call(lingo, selector, args, &result), expected);
    std::string text = host.values.textOf(result);
    host.values.drop(result);
    return text;
  }
};

TEST(HostCall, EveryReplyComesBackAsAString) {
  Xtra x;
  struct Case {
    std::vector<std::string> args;
    std::string reply;
    std::string flag;
  };
  const Case cases[] = {
      {{"0"}, "2.0L-WIN/DIR5", "0"},
      {{"42"}, "QBWIN", "0"},
      {{"23"}, "-570", "0"},  // leaves the flag as command 42 set it
      {{"0x2A"}, "QBWIN", "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(x.q(c.args), c.reply) << c.args[0];  // "<not a string>" otherwise
    EXPECT_EQ(x.flag(), c.flag) << c.args[0];
  }
  // A number argument reaches the command as the host's text of it.
  MoaValue number = x.host.values.ofInt(42);
  EXPECT_EQ(x.run(QBX_SELECTOR_QUILLBOX, {number}), "QBWIN");
  x.host.values.drop(number);
  EXPECT_TRUE(x.host.values.entries.size() == 1);  // only the flag's value is left
}

TEST(HostCall, ArgumentCountsTheFrameCannotHold) {
  Xtra x;
  x.host.scripting.set("gDBErrorFlag", x.host.values.ofText("untouched"));
  const std::string banner = x.q({"-5"});
  ASSERT_FALSE(banner.empty());

  // No argument, a count without an array, a negative count: no command runs.
  MoaCallRecord rec{};
  for (int32_t count : {0, 3, -1}) {
    rec = MoaCallRecord{};
    rec.selector = QBX_SELECTOR_QUILLBOX;
    rec.argCount = count;
    ASSERT_EQ(x.lingo->methods->call(x.lingo, &rec), MOA_OK);
    EXPECT_EQ(x.host.values.typeOf(rec.result), MOA_TYPE_STRING) << count;
    EXPECT_EQ(x.host.values.textOf(rec.result), banner) << count;
    x.host.values.drop(rec.result);
  }
  EXPECT_EQ(x.flag(), "untouched");

  // Seventeen arguments: the first sixteen make the frame; the last is never read.
  std::vector<MoaValue> args;
  args.push_back(x.host.values.ofText("0"));
  for (int i = 1; i < 17; ++i) args.push_back(x.host.values.ofText("extra"));
  x.host.values.textAsked.clear();
  EXPECT_EQ(x.run(QBX_SELECTOR_QUILLBOX, args), "2.0L-WIN/DIR5");
  EXPECT_EQ(x.host.values.textAsked.size(), 16u);
  EXPECT_EQ(x.host.values.textAsked.count(args[16].words[0]), 0u);
  for (MoaValue& v : args) x.host.values.drop(v);
}

TEST(HostCall, NewGetvSetvForget) {
  Xtra x;
  hostfix::Values& values = x.host.values;
  MoaValue me = values.ofInt(0);  // stands for the instance in the argument list
  EXPECT_EQ(x.run(QBX_SELECTOR_NEW, {me}), "");
  EXPECT_EQ(x.run(QBX_SELECTOR_GETV, {me}), "0");

  MoaValue first = values.ofText("first");
  x.run(QBX_SELECTOR_SETV, {me, first});
  EXPECT_EQ(values.refs(first), 2);
  MoaValue got{};
  ASSERT_EQ(x.host.call(x.lingo, QBX_SELECTOR_GETV, {me}, &got), MOA_OK);
  EXPECT_EQ(got.words[0], first.words[0]);
  EXPECT_EQ(values.refs(first), 3);
  values.drop(got);

  // A second setv releases the first value; setting the held value again keeps it alive.
  MoaValue second = values.ofList();
  x.run(QBX_SELECTOR_SETV, {me, second});
  EXPECT_EQ(values.refs(first), 1);
  EXPECT_EQ(values.refs(second), 2);
  x.run(QBX_SELECTOR_SETV, {me, second});
  EXPECT_EQ(values.refs(second), 2);
  x.run(QBX_SELECTOR_SETV, {me});  // no value given: nothing changes
  EXPECT_EQ(values.refs(second), 2);

  // forget releases it once; a later getv gives void and a later forget
  // or setv never reaches it again.
  x.run(QBX_SELECTOR_FORGET, {me});
  EXPECT_EQ(values.refs(second), 1);
  ASSERT_EQ(x.host.call(x.lingo, QBX_SELECTOR_GETV, {me}, &got), MOA_OK);
  EXPECT_EQ(got.words[0], 0u);
  x.run(QBX_SELECTOR_FORGET, {me});
  x.run(QBX_SELECTOR_SETV, {me, first});
  EXPECT_EQ(values.refs(second), 1);
  EXPECT_EQ(values.refs(first), 2);
  EXPECT_EQ(values.faults, 0);
  for (MoaValue* v : {&me, &first, &second}) values.drop(*v);
}

TEST(HostCall, DestroyedInstanceReleasesItsValue) {
  Host host;
  Host::Object* o = host.create();
  auto* lingo = host.interfaceOf<MoaDrxLingo>(o, MOA_ID_DRXLINGO);
  MoaValue kept = host.values.ofText("kept");
  MoaValue me = host.values.ofInt(0);
  MoaValue result{};
  ASSERT_EQ(host.call(lingo, QBX_SELECTOR_NEW, {me}, &result), MOA_OK);
  ASSERT_EQ(host.call(lingo, QBX_SELECTOR_SETV, {me, kept}, &result), MOA_OK);
  host.values.drop(me);
  host.values.drop(kept);
  EXPECT_EQ(host.values.refs(kept), 1);
  lingo->methods->release(lingo);
  host.drop(o);  // the host's last reference: the instance goes
  EXPECT_TRUE(o->destroyed);
  EXPECT_TRUE(host.values.entries.empty());
  EXPECT_EQ(host.values.faults, 0);
  EXPECT_EQ(host.heldInterfaceRefs(), 0);
}

TEST(HostCall, SelectorsAboveFourChangeNothing) {
  Xtra x;
  hostfix::Values& values = x.host.values;
  MoaValue me = values.ofInt(0);
  MoaValue kept = values.ofText("kept");
  x.run(QBX_SELECTOR_NEW, {me});
  x.run(QBX_SELECTOR_SETV, {me, kept});
  const size_t live = values.entries.size();
  const int given = x.host.scripting.callIfaceGiven;
  for (int32_t selector : {5, 99, -1}) {
    MoaValue result{};
    EXPECT_EQ(x.host.call(x.lingo, selector, {me, kept}, &result), MOA_OK) << selector;
    EXPECT_EQ(result.words[0], 0u);
  }
  EXPECT_EQ(values.entries.size(), live);
  EXPECT_EQ(values.refs(kept), 2);
  EXPECT_EQ(x.host.scripting.callIfaceGiven, given + 3);  // each Call held and released it
  EXPECT_EQ(x.host.scripting.callIface.refs, 0);
  EXPECT_FALSE(x.host.scripting.get("gDBErrorFlag"));
  x.run(QBX_SELECTOR_FORGET, {me});
  values.drop(me);
  values.drop(kept);
}

TEST(HostCall, FailedCallInterfaceRunsNothing) {
  Xtra x;
  x.host.scripting.callIfaceFailure = 0x80041234u;
  MoaValue zero = x.host.values.ofText("0");
  EXPECT_EQ(x.run(QBX_SELECTOR_QUILLBOX, {zero}, 0x80041234u), "");
  EXPECT_FALSE(x.host.scripting.get("gDBErrorFlag"));
  EXPECT_EQ(x.host.values.entries.size(), 1u);

  x.host.scripting.callIfaceFailure = MOA_OK;
  EXPECT_EQ(x.run(QBX_SELECTOR_QUILLBOX, {zero}), "2.0L-WIN/DIR5");
  x.host.values.drop(zero);
}

TEST(HostCall, RefusedHostInterfaces) {
  // Positions 3 and 5 are HostValues and HostScripting; the Call needs both.
  for (int refused : {3, 5}) {
    Xtra x({refused});
    ASSERT_TRUE(x.lingo);
    MoaValue zero = x.host.values.ofText("0");
    EXPECT_EQ(x.run(QBX_SELECTOR_QUILLBOX, {zero}, MOA_E_NO_INTERFACE), "") << refused;
    EXPECT_EQ(x.host.scripting.callIfaceGiven, 0);
    EXPECT_FALSE(x.host.scripting.get("gDBErrorFlag"));
    x.host.values.drop(zero);
  }
  Xtra x({0, 1, 2, 4, 6});
  EXPECT_EQ(x.q({"42"}), "QBWIN");
}

TEST(HostCall, ArgumentTextThatCannotBeHad) {
  Xtra x;
  std::vector<MoaValue> args = {x.host.values.ofText("0"), x.host.values.ofText("x")};
  x.host.values.forcedLength = INT32_MAX;
  EXPECT_EQ(x.run(QBX_SELECTOR_QUILLBOX, args), "-900");
  EXPECT_EQ(x.flag(), "-900");
  x.host.values.forcedLength = -1;
  EXPECT_EQ(x.run(QBX_SELECTOR_QUILLBOX, args), "2.0L-WIN/DIR5");
  for (MoaValue& v : args) x.host.values.drop(v);
}

TEST(HostCall, GlobalsThroughTheHostInterfaces) {
  Xtra x;
  hostfix::Values& values = x.host.values;
  hostfix::Scripting& globals = x.host.scripting;
  MoaValue list = values.ofList();
  values.addRef(&values, &list);
  globals.set("AN_INT", values.ofInt(-42));
  globals.set("A_FLOAT", values.ofFloat(2.5));
  globals.set("A_STRING", values.ofText("some text"));
  globals.set("A_SYMBOL", values.ofSymbol("name"));
  globals.set("A_LIST", list);
  struct Case {
    const char* name;
    const char* text;
  };
  for (const Case& c : {Case{"an_int", "-42"}, Case{"A_FLOAT", "2.5"}, Case{"a_string", "some text"},
                        Case{"A_SYMBOL", ""}, Case{"A_LIST", ""}, Case{"NEVER_SET", ""}})
    EXPECT_EQ(x.q({"201", c.name}), c.text) << c.name;
  EXPECT_EQ(values.refs(list), 2);  // every read released what it fetched

  EXPECT_EQ(x.q({"202", "AN_INT", "now text"}), "0");
  EXPECT_EQ(globals.text("AN_INT"), "now text");
  EXPECT_EQ(globals.text("gDBErrorFlag"), "0");
  values.drop(list);
}

// The session text is read at every command through the host; only the exact
// text of the live block runs a command, whatever else the global holds.
TEST(HostCall, OnlyTheLiveSessionTextRunsACommand) {
  Xtra x;
  hostfix::Values& values = x.host.values;
  hostfix::Scripting& globals = x.host.scripting;
  ASSERT_EQ(x.q({"1"}), "0");
  const std::string live = globals.text("gDBGlobalPtr1030");
  std::string edited = live;
  edited.back() = edited.back() == '1' ? '2' : '1';
  struct Case {
    const char* what;
    MoaValue value;
  };
  const Case cases[] = {
      {"void", MoaValue{}},
      {"empty", values.ofText("")},
      {"edited", values.ofText(edited)},
      {"one character short", values.ofText(live.substr(0, live.size() - 1))},
      {"one character more", values.ofText(live + "0")},
      {"far too long", values.ofText(live + std::string(300, ' '))},
      {"a symbol of the text", values.ofSymbol(live)},
      {"an integer", values.ofInt(1030)},
  };
  for (const Case& c : cases) {
    globals.set("gDBGlobalPtr1030", c.value);
    EXPECT_EQ(x.q({"36"}), "-950") << c.what;
    EXPECT_EQ(x.flag(), "-950") << c.what;
  }
  globals.set("gDBGlobalPtr1030", values.ofText(live));
  EXPECT_EQ(x.q({"36"}), "-240") << "the session itself is untouched";

  // An ended session's text stays refused, also once a new session has begun.
  ASSERT_EQ(x.q({"2"}), "0");
  EXPECT_EQ(x.q({"36"}), "-950");
  ASSERT_EQ(x.q({"1"}), "0");
  const std::string next = globals.text("gDBGlobalPtr1030");
  globals.set("gDBGlobalPtr1030", values.ofText(live));
  EXPECT_EQ(x.q({"36"}), "-950");
  EXPECT_EQ(x.flag(), "-950");
  globals.set("gDBGlobalPtr1030", values.ofText(next));
  ASSERT_EQ(x.q({"2"}), "0");
  globals.clear();
}

// Argument texts of every length reach the command whole, however they share
// the Call's room for them.
TEST(HostCall, ArgumentsOfEveryLengthArriveWhole) {
  Xtra x;
  for (size_t length : {0u, 1u, 1000u, 1011u, 1012u, 1013u, 5000u}) {
    std::string text(length, 'x');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(x.q({"202", "LONG", text}), "0") << length;
    EXPECT_EQ(x.host.scripting.text("LONG"), text) << length;
    EXPECT_EQ(x.q({"201", "LONG"}), text) << length;
  }
  x.host.scripting.clear();
}

// More globals than an instance keeps symbols for, on hosts that number their
// symbols differently: every global still lands under its own name.
TEST(HostCall, GlobalsPerFieldOnHostsWithTheirOwnSymbols) {
  qbt::TempDir dir;
  std::string fields, record;
  for (int i = 0; i < 12; ++i) {
    std::string name = "F" + std::to_string(i);
    fields += (i ? "," : "") + name + ",C,4";
    record += (i ? "\r" : "") + name + "," + std::to_string(100 + i);
  }
  for (int round = 0; round < 2; ++round) {
    Xtra x;
    MoaSymbol unused = 0;
    for (int i = 0; i < 5 * round; ++i)
      hostfix::Values::nameToSymbol(&x.host.values, ("OTHER" + std::to_string(i)).c_str(), &unused);
    ASSERT_EQ(x.q({"1"}), "0");
    ASSERT_EQ(x.q({"33", dir.path("WIDE"), "12", fields, "0"}), "1");
    ASSERT_EQ(x.q({"30", "", "0", record}), "0");
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(x.q({"28", "G"}), "0");
      for (int i = 0; i < 12; ++i)
        EXPECT_EQ(x.host.scripting.text("F" + std::to_string(i)), std::to_string(100 + i)) << round << pass << i;
      EXPECT_EQ(x.flag(), "0");
    }
    ASSERT_EQ(x.q({"2"}), "0");
    x.host.scripting.clear();
  }
}

TEST(HostCall, HostFilePathThroughTheInstance) {
  Xtra x;
  ASSERT_EQ(x.q({"1"}), "0");
  EXPECT_EQ(x.q({"48"}), "C:\\HOST\\XTRAS\\QBXTRAS\\");
  EXPECT_EQ(x.q({"2"}), "0");
}

// ---- The script host that loads the library ----

struct LoadedHost {
  qbt::TempDir dir;
  std::unique_ptr<qbtool::ScriptHost> host = qbtool::makeLibraryHost(hostfix::libraryPath(), dir.dir());
  qbtool::ScriptValue q(const std::vector<std::string>& texts) {
    std::vector<qbtool::ScriptValue> args;
    for (const std::string& t : texts) args.push_back(qbtool::ScriptValue::ofString(t));
    return host->callQuillbox(args);
  }
  std::string text(const std::vector<std::string>& texts) {
    qbtool::ScriptValue r = q(texts);
    EXPECT_EQ(r.kind, qbtool::ScriptValue::Kind::String);
    return r.text;
  }
};

TEST(LibraryHost, LoadsTheLibraryAndRunsCommands) {
  LoadedHost h;
  EXPECT_EQ(h.text({"0"}), "2.0L-WIN/DIR5");
  qbtool::ScriptValue flag = h.host->getGlobal("GDBERRORFLAG");
  EXPECT_EQ(flag.kind, qbtool::ScriptValue::Kind::String);
  EXPECT_EQ(flag.text, "0");
  // Values of other kinds reach the command as their text.
  EXPECT_EQ(h.host->callQuillbox({qbtool::ScriptValue::ofInt(42)}).text, "QBWIN");

  ASSERT_EQ(h.text({"1"}), "0");
  EXPECT_EQ(h.text({"48"}), h.dir.dir() + "/XTRAS/QBXTRAS/");
  EXPECT_EQ(h.text({"2"}), "0");
  EXPECT_THROW(qbtool::makeLibraryHost(h.dir.path("missing.so"), h.dir.dir()), qbtool::ScriptError);
}

TEST(LibraryHost, GlobalsOfEveryKind) {
  using SV = qbtool::ScriptValue;
  LoadedHost h;
  struct Case {
    SV value;
    const char* text;  // as command 201 reads it
  };
  const Case cases[] = {
      {SV::ofInt(7), "7"},
      {SV::ofFloat(0.125), "0.125"},
      {SV::ofString("words"), "words"},
      {SV::ofSymbol("sym"), ""},
      {SV::voidValue(), ""},
      {SV::ofList({SV::ofInt(1), SV::ofString("a")}), ""},
  };
  for (const Case& c : cases) {
    h.host->setGlobal("G", c.value);
    EXPECT_EQ(h.text({"201", "g"}), c.text);
    SV back = h.host->getGlobal("g");
    EXPECT_EQ(back.kind, c.value.kind);
    EXPECT_EQ(back.integer, c.value.integer);
    EXPECT_EQ(back.number, c.value.number);
    EXPECT_EQ(back.text, c.value.text);
    EXPECT_EQ(back.list.size(), c.value.list.size());
  }
  EXPECT_EQ(h.text({"202", "G", "text"}), "0");
  EXPECT_EQ(h.host->getGlobal("g").text, "text");
  h.host->clearGlobals();
  EXPECT_EQ(h.host->getGlobal("gDBErrorFlag").kind, SV::Kind::Void);
  EXPECT_EQ(qbtool::libraryHostCounts(*h.host).liveValues, 0);
}

// An argument of any kind reaches the command as its text form, the same
// the script runner gives it.
TEST(LibraryHost, ArgumentsOfEveryKindAsText) {
  using SV = qbtool::ScriptValue;
  LoadedHost h;
  const SV cases[] = {
      SV::ofInt(0),        SV::ofInt(-2147483647 - 1), SV::ofInt(2147483647), SV::ofFloat(0.125),
      SV::ofString("t"),   SV::ofSymbol("sym"),        SV::voidValue(),       SV::ofList({SV::ofInt(1), SV::ofString("a")}),
      SV::ofString(std::string(3000, 'x')),
  };
  for (const SV& value : cases) {
    const std::string want = qbtool::textForm(value);
    ASSERT_EQ(h.host->callQuillbox({SV::ofString("202"), SV::ofString("G"), value}).text, "0") << want;
    EXPECT_EQ(h.host->getGlobal("G").text, want);
  }
  EXPECT_EQ(qbtool::libraryHostCounts(*h.host).liveValues, 0);
  EXPECT_EQ(qbtool::libraryHostCounts(*h.host).badReleases, 0);
}

// The flag is written once a command ends, sharing the reply's value when
// the texts are the same; a global the command writes by name, the flag
// itself included, still comes before it.
TEST(LibraryHost, FlagAndReplyAfterEachCommand) {
  using SV = qbtool::ScriptValue;
  LoadedHost h;
  struct Case {
    std::vector<std::string> command;
    std::string reply, flag;
  };
  const Case cases[] = {
      {{"2"}, "-950", "-950"},                      // no session: the same code in both
      {{"1"}, "0", "0"},
      {{"202", "gDBErrorFlag", "by name"}, "0", "0"},  // the command's own flag comes last
      {{"3", h.dir.path("NONE")}, "", ""},          // filled in below: a failed open
      {{"201", "gDBErrorFlag"}, "", ""},            // reads the flag the open left
      {{"2"}, "0", "0"},
  };
  std::string openFlag;
  for (const Case& c : cases) {
    h.host->setGlobal("gDBErrorFlag", SV::ofString("stale"));
    SV reply = h.q(c.command);
    SV flag = h.host->getGlobal("gDBErrorFlag");
    ASSERT_EQ(reply.kind, SV::Kind::String) << c.command[0];
    ASSERT_EQ(flag.kind, SV::Kind::String) << c.command[0];
    if (c.command[0] == "3") {
      EXPECT_EQ(reply.text.substr(0, 1), "-");
      EXPECT_EQ(flag.text, reply.text);
      openFlag = flag.text;
      continue;
    }
    if (c.command[0] == "201") {
      EXPECT_EQ(reply.text, "stale");  // what the script set just before
      EXPECT_EQ(flag.text, "stale");   // a reply of a read that sets no flag
      continue;
    }
    EXPECT_EQ(reply.text, c.reply) << c.command[0];
    EXPECT_EQ(flag.text, c.flag) << c.command[0];
  }
  EXPECT_FALSE(openFlag.empty());
  EXPECT_EQ(qbtool::libraryHostCounts(*h.host).liveValues, 0);
  EXPECT_EQ(qbtool::libraryHostCounts(*h.host).badReleases, 0);
}

TEST(LibraryHost, InstanceMethods) {
  using SV = qbtool::ScriptValue;
  LoadedHost h;
  SV a = h.host->newXtra();
  SV b = h.host->newXtra();
  ASSERT_EQ(a.kind, SV::Kind::Object);
  EXPECT_NE(a.integer, b.integer);
  EXPECT_EQ(h.host->getv(a).integer, 0);
  h.host->setv(a, SV::ofList({SV::ofString("kept")}));
  h.host->setv(b, SV::ofFloat(1.5));
  EXPECT_EQ(h.host->getv(a).list.at(0).text, "kept");
  EXPECT_EQ(h.host->getv(b).number, 1.5);
  h.host->forget(a);
  h.host->forget(b);
  EXPECT_EQ(h.host->getv(a).kind, SV::Kind::Void);
  EXPECT_THROW(h.host->getv(SV::ofInt(1)), qbtool::ScriptError);
  qbtool::LibraryHostCounts counts = qbtool::libraryHostCounts(*h.host);
  EXPECT_EQ(counts.badReleases, 0);
  EXPECT_EQ(counts.liveInstances, 3);  // the Quillbox instance and the two made
  EXPECT_EQ(counts.liveValues, 0);
}

// Every value, interface and instance reference is back where it started
// after a session of many commands, globals per field included.
TEST(LibraryHost, ManyCommandsLeaveNothingBehind) {
  LoadedHost h;
  const qbtool::LibraryHostCounts start = qbtool::libraryHostCounts(*h.host);
  ASSERT_EQ(h.text({"1"}), "0");
  ASSERT_EQ(h.text({"33", h.dir.path("PEOPLE"), "2", "NAME,C,12,AGE,N,3,0", "0"}), "1");
  ASSERT_EQ(h.text({"31", h.dir.path("NAMES"), "NAME", "0", "0"}), "1");
  for (int i = 0; i < 40; ++i) {
    std::string name = "NAME" + std::to_string(100 - i);
    ASSERT_EQ(h.text({"30", "C", "0", "NAME," + name + "\rAGE," + std::to_string(i)}), "0") << i;
    h.host->setGlobal("AGE", qbtool::ScriptValue::ofInt(i + 1));
    h.host->setGlobal("NAME", qbtool::ScriptValue::ofList({}));
    ASSERT_EQ(h.text({"28", "G"}), "0");
    EXPECT_EQ(h.host->getGlobal("NAME").text.substr(0, name.size()), name);
  }
  EXPECT_EQ(h.text({"19"}), "40");
  EXPECT_EQ(h.text({"13", "NAME61      "}), "0");
  EXPECT_EQ(h.text({"26", "AGE"}).find("39") != std::string::npos, true);
  EXPECT_EQ(h.text({"2"}), "0");
  h.host->clearGlobals();
  qbtool::LibraryHostCounts end = qbtool::libraryHostCounts(*h.host);
  EXPECT_EQ(end.liveValues, start.liveValues);
  EXPECT_EQ(end.badReleases, 0);
  EXPECT_EQ(end.heldInterfaces, start.heldInterfaces);
  EXPECT_EQ(end.liveInstances, start.liveInstances);
}

}  // namespace
