// A small host that drives libquillbox.so through its exported entry points
// only, as the real host does, and keeps count of everything it hands out:
// allocator blocks, references on its interfaces and objects, and
// references on every script value. Faults can be arranged: the allocator
// failing on its k-th call, interfaces refused at creation, the Call's
// interface request failing, a value whose text is too long to copy.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/moa.h"

namespace hostfix {

// Plays the host's side of the plug-in interface: Library resolves the exported functions, and
// Host builds objects from the class form and answers what the library asks of it. The fakes
// derive from the interface structs, point `methods` at a static table and cast the incoming
// pointer back to reach their own state. A test creates an object, gets an interface with
// interfaceOf, and passes it to call or q; the library can then come back through callbackQuery
// and the tables of Values and Scripting. Arguments, results and globals are ids into one shared
// Values map, so counts stay comparable across them.
inline std::string libraryPath() {
#ifdef QBX_LIBRARY_PATH
  return QBX_LIBRARY_PATH;
#else
  // With the variable unset the path is relative to the working directory:
  // "./src/host/libquillbox.so".
  const char* dir = std::getenv("QBX_BUILD_DIR");
  return std::string(dir ? dir : ".") + "/src/host/libquillbox.so";
#endif
}

// The library, opened once per test program; its entry points by name.
struct Library {
  void* handle = nullptr;
  MoaGetClassInfoProc getClassInfo = nullptr;
  MoaGetClassFormProc getClassForm = nullptr;
  MoaGetInterfaceProc getInterface = nullptr;
  MoaGetClassObjectProc getClassObject = nullptr;
  MoaCanUnloadNowProc canUnloadNow = nullptr;
  MoaEqualIdProc equalId = nullptr;

  // Null both when the library did not load and when the name is not exported, so a caller has to
  // test the pointer before using it, as create does for getClassForm.
  void* symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }

  static Library& get() {
    // The static local makes open run on the first call only. A failed load is therefore reported
    // once, and later callers get the same Library with null entry points.
    static Library lib = open();
    return lib;
  }

 private:
  static Library open() {
    Library lib;
    // RTLD_NOW resolves undefined functions here, so a missing one fails the load with a message
    // instead of stopping a test midway. RTLD_LOCAL keeps the library's symbols from serving
    // libraries loaded later.
    lib.handle = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) {
      ADD_FAILURE() << "cannot load the library: " << dlerror();
      return lib;
    }
    lib.getClassInfo = reinterpret_cast<MoaGetClassInfoProc>(lib.symbol("DLLGETCLASSINFO"));
    lib.getClassForm = reinterpret_cast<MoaGetClassFormProc>(lib.symbol("DLLGETCLASSFORM"));
    lib.getInterface = reinterpret_cast<MoaGetInterfaceProc>(lib.symbol("DLLGETINTERFACE"));
    lib.getClassObject = reinterpret_cast<MoaGetClassObjectProc>(lib.symbol("DLLGETCLASSOBJECT"));
    lib.canUnloadNow = reinterpret_cast<MoaCanUnloadNowProc>(lib.symbol("DLLCANUNLOADNOW"));
    lib.equalId = reinterpret_cast<MoaEqualIdProc>(lib.symbol("MOAEQUALID"));
    return lib;
  }
};

inline bool sameId(const MoaId& a, const MoaId& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- The allocator: counts calls and live blocks, fails on call k. ----

struct Allocator : MoaAllocator {
  // Counts failed calls too. To make the k-th allocation from now fail, set failAt to calls + k:
  // with 12 calls made, 13 fails the next one.
  int calls = 0;
  int failAt = 0;  // 0: never
  // Blocks handed out and not yet released. What remains is freed quietly by the destructor, so a
  // test looking for leaks has to inspect this set itself.
  std::set<void*> live;

  Allocator() { methods = &kMethods; }
  ~Allocator() {
    for (void* p : live) std::free(p);
  }
  static Allocator* self(MoaAllocator* a) { return static_cast<Allocator*>(a); }
  static void* allocate(MoaAllocator* a, uint32_t size) {
    Allocator* me = self(a);
    // The count moves on before the comparison, so exactly one call matches: with failAt 3, calls
    // 1 and 2 succeed, 3 returns null and 4 succeeds again.
    if (++me->calls == me->failAt) return nullptr;
    void* p = std::calloc(1, size);
    me->live.insert(p);
    return p;
  }
  static void release(MoaAllocator* a, void* p) {
    Allocator* me = self(a);
    if (me->live.erase(p) == 0) ADD_FAILURE() << "block freed that the allocator never gave";
    std::free(p);
  }
  static MoaError query(MoaAllocator*, const MoaId*, void**) { return MOA_E_NO_INTERFACE; }
  // Serves as both addRef and release: references on the allocator itself are not tracked, as Host
  // owns it.
  static uint32_t one(MoaAllocator*) { return 1; }
  // The initializers are matched by position, so their order must follow the fields of
  // MoaAllocatorMethods.
  static constexpr MoaAllocatorMethods kMethods = {query, one, one, allocate, release};
};

// ---- A plain interface with a reference count. ----

struct Counted : MoaUnknown {
  // Starts at zero, not one: the fixture owns the object itself, and only references handed out
  // are counted. Reaching zero again destroys nothing.
  int refs = 0;
  Counted() { methods = &kMethods; }
  static MoaError query(MoaUnknown*, const MoaId*, void**) { return MOA_E_NO_INTERFACE; }
  static uint32_t addRef(MoaUnknown* u) { return ++static_cast<Counted*>(u)->refs; }
  static uint32_t release(MoaUnknown* u) {
    Counted* me = static_cast<Counted*>(u);
    if (me->refs <= 0) ADD_FAILURE() << "interface released more often than handed out";
    return --me->refs;
  }
  static constexpr MoaUnknownMethods kMethods = {query, addRef, release};
};

// ---- Values: every value, integers included, counts references. ----

struct Values : HostValues {
  struct Entry {
    int type = MOA_TYPE_VOID;
    int32_t integer = 0;
    double number = 0;
    std::string text;
    int refs = 0;
  };
  std::map<uint32_t, Entry> entries;  // live values by id; id 0 is the void value, never counted
  uint32_t nextId = 1;
  int faults = 0;                     // references added or released on values not alive
  std::map<std::string, MoaSymbol> symbols;
  // Ids stay here after the value has died, so a test can ask afterwards whether a text was
  // measured.
  std::set<uint32_t> textAsked;       // ids whose text length was asked for
  int32_t forcedLength = -1;          // when >= 0, the length every text reports
  std::vector<std::string> log;       // method calls, when logging
  bool logging = false;

  Values() { methods = &kMethods; }
  Counted iface;  // reference count of the interface itself

  // The caller owns the single reference the new value starts with. Ids count upwards and are not
  // handed out again after a release, so a stale id finds no entry and shows up in `faults` rather
  // than hitting a newer value.
  MoaValue make(Entry e) {
    e.refs = 1;
    uint32_t id = nextId++;
    entries[id] = e;
    return MoaValue{{id, 0}};
  }
  MoaValue ofText(const std::string& s) { Entry e; e.type = MOA_TYPE_STRING; e.text = s; return make(e); }
  MoaValue ofInt(int32_t v) { Entry e; e.type = MOA_TYPE_INTEGER; e.integer = v; return make(e); }
  MoaValue ofFloat(double v) { Entry e; e.type = MOA_TYPE_FLOAT; e.number = v; return make(e); }
  MoaValue ofSymbol(const std::string& s) { Entry e; e.type = MOA_TYPE_SYMBOL; e.text = s; return make(e); }
  MoaValue ofList() { Entry e; e.type = MOA_TYPE_LIST; return make(e); }

  // The pointer stays good while other values come and go, since map nodes do not move, but dies
  // with the release that erases its own entry.
  Entry* find(const MoaValue& v) {
    auto it = entries.find(v.words[0]);
    return it == entries.end() ? nullptr : &it->second;
  }
  int refs(const MoaValue& v) { Entry* e = find(v); return e ? e->refs : 0; }
  // Takes the same path as a release by the library, so with logging on it also adds "release" to
  // the log. The id in `v` is left as it was; using it after the last reference is gone counts as
  // a fault.
  void drop(MoaValue& v) { release(this, &v); }
  // Numbers are rendered too, so they have a length and can be copied: integer 7 gives "7", float
  // 2.5 gives "2.5000". Void and dead values give an empty text.
  std::string textOf(const MoaValue& v) {
    Entry* e = find(v);
    if (!e) return "";
    char buf[64];
    switch (e->type) {
      case MOA_TYPE_STRING: case MOA_TYPE_SYMBOL: return e->text;
      case MOA_TYPE_INTEGER: std::snprintf(buf, sizeof buf, "%d", e->integer); return buf;
      case MOA_TYPE_FLOAT: std::snprintf(buf, sizeof buf, "%.4f", e->number); return buf;
      case MOA_TYPE_LIST: return "[]";
      default: return "";
    }
  }
  // A dead id reports as void and adds no fault; only addRef and release count those.
  int typeOf(const MoaValue& v) { Entry* e = find(v); return e ? e->type : MOA_TYPE_VOID; }

  static Values* me(HostValues* h) { return static_cast<Values*>(h); }
  void note(const char* what) { if (logging) log.push_back(what); }

  static MoaError query(HostValues*, const MoaId*, void**) { return MOA_E_NO_INTERFACE; }
  static uint32_t addIfaceRef(HostValues* h) { return ++me(h)->iface.refs; }
  static uint32_t releaseIface(HostValues* h) { return --me(h)->iface.refs; }
  static MoaError nameToSymbol(HostValues* h, const char* name, MoaSymbol* out) {
    std::string key = name;
    // Lower-casing the key makes names case-insensitive: "Foo" and "FOO" get one symbol. The cast
    // to unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto& syms = me(h)->symbols;
    // A new name gets the table's size before insertion plus one, so symbols run 1, 2, 3 and 0 is
    // never issued.
    auto it = syms.find(key);
    *out = it != syms.end() ? it->second : (syms[key] = static_cast<MoaSymbol>(syms.size() + 1));
    return MOA_OK;
  }
  static MoaError valueType(HostValues* h, const MoaValue* v, int32_t* type) {
    *type = me(h)->typeOf(*v);
    return MOA_OK;
  }
  static MoaError addRef(HostValues* h, const MoaValue* v) {
    me(h)->note("addRef");
    // The void value has no entry; without this exit, id 0 would be taken for a dead value and
    // counted as a fault.
    if (v->words[0] == 0) return MOA_OK;
    Entry* e = me(h)->find(*v);
    if (!e) { ++me(h)->faults; return MOA_E_NO_INTERFACE; }
    ++e->refs;
    return MOA_OK;
  }
  static MoaError release(HostValues* h, MoaValue* v) {
    me(h)->note("release");
    if (v->words[0] == 0) return MOA_OK;
    Entry* e = me(h)->find(*v);
    if (!e) { ++me(h)->faults; return MOA_E_NO_INTERFACE; }
    // The entry goes with its last reference. A value from ofInt that gets one addRef stands at 2;
    // two releases erase it, and a third finds nothing and raises `faults`.
    if (--e->refs == 0) me(h)->entries.erase(v->words[0]);
    return MOA_OK;
  }
  static MoaError toInteger(HostValues* h, const MoaValue* v, int32_t* out) {
    // Floats are cut toward zero, 2.75 to 2 and -2.75 to -2. Strings, symbols and lists give 0,
    // the default of Entry::integer, since their text is not parsed.
    Entry* e = me(h)->find(*v);
    *out = e ? (e->type == MOA_TYPE_FLOAT ? static_cast<int32_t>(e->number) : e->integer) : 0;
    return MOA_OK;
  }
  static MoaError toFloat(HostValues* h, const MoaValue* v, double* out) {
    Entry* e = me(h)->find(*v);
    *out = e ? (e->type == MOA_TYPE_FLOAT ? e->number : e->integer) : 0;
    return MOA_OK;
  }
  static MoaError textLength(HostValues* h, const MoaValue* v, int32_t* length) {
    // Noted before the length is worked out, so a forced length leaves its trace as well.
    me(h)->textAsked.insert(v->words[0]);
    *length = me(h)->forcedLength >= 0 ? me(h)->forcedLength : static_cast<int32_t>(me(h)->textOf(*v).size());
    return MOA_OK;
  }
  static MoaError copyText(HostValues* h, const MoaValue* v, char* buffer, int32_t size) {
    // Copies the real text whatever forcedLength says; that setting alters only the reported
    // length.
    std::string t = me(h)->textOf(*v);
    size_t n = t.size() < static_cast<size_t>(size) ? t.size() : static_cast<size_t>(size);
    std::memcpy(buffer, t.data(), n);
    // `size` counts characters without the terminator: "abc" with size 2 leaves "ab" and a zero at
    // index 2, so the buffer needs size + 1 bytes.
    buffer[n] = '\0';
    return MOA_OK;
  }
  static MoaError integerToValue(HostValues* h, int32_t n, MoaValue* out) {
    // The new value carries one reference that passes to the receiver of `out`, who has to release
    // it.
    me(h)->note("integerToValue");
    *out = me(h)->ofInt(n);
    return MOA_OK;
  }
  static MoaError textToString(HostValues* h, const char* text, MoaValue* out) {
    *out = me(h)->ofText(text);
    return MOA_OK;
  }
  static inline const HostValuesMethods kMethods = [] {
    // Value-initialized, so a slot not assigned below stays null, and a call through it crashes at
    // once instead of going astray.
    HostValuesMethods t{};
    t.queryInterface = query;
    t.addRef = addIfaceRef;
    t.release = releaseIface;
    t.nameToSymbol = nameToSymbol;
    t.valueType = valueType;
    t.addValueRef = addRef;
    t.releaseValue = release;
    t.valueToInteger = toInteger;
    t.valueToFloat = toFloat;
    t.textLength = textLength;
    t.copyText = copyText;
    t.integerToValue = integerToValue;
    t.textToString = textToString;
    return t;
  }();
};

// ---- Scripting: globals, the host file, and the Call's interface. ----

struct Scripting : HostScripting {
  // Must be set before a global is stored or looked up; Host's constructor does it.
  Values* values = nullptr;
  std::map<MoaSymbol, MoaValue> globals;  // each holds one reference
  std::string hostFile = "C:\\HOST\\DIRECTOR.RSR";
  Counted callIface;                      // handed out to every Call
  // Total handed out, never lowered. Compare it with callIface.refs, which falls with each
  // release: 3 given and 0 refs means that all came back.
  int callIfaceGiven = 0;
  MoaError callIfaceFailure = MOA_OK;     // when set, method 6 fails with it
  Counted iface;

  Scripting() { methods = &kMethods; }
  ~Scripting() { clear(); }
  void clear() {
    for (auto& [sym, v] : globals) values->drop(v);
    globals.clear();
  }
  // Goes through the same table the library uses, so test and library agree on the symbol. An
  // unknown name is registered by the lookup.
  MoaSymbol symbolOf(const std::string& name) {
    MoaSymbol s = 0;
    Values::nameToSymbol(values, name.c_str(), &s);
    return s;
  }
  // Takes over the caller's reference.
  void set(const std::string& name, MoaValue v) {
    MoaSymbol s = symbolOf(name);
    auto it = globals.find(s);
    if (it != globals.end()) values->drop(it->second);
    globals[s] = v;
  }
  // The pointer is borrowed, with no reference added; it stays usable until the globals are
  // cleared.
  const MoaValue* get(const std::string& name) {
    auto it = globals.find(symbolOf(name));
    return it == globals.end() ? nullptr : &it->second;
  }
  // The two marker texts let one string comparison tell an unset global from one holding another
  // type.
  std::string text(const std::string& name) {
    const MoaValue* v = get(name);
    if (!v) return "<unset>";
    return values->typeOf(*v) == MOA_TYPE_STRING ? values->textOf(*v) : "<not a string>";
  }

  static Scripting* me(HostScripting* h) { return static_cast<Scripting*>(h); }
  static MoaError query(HostScripting*, const MoaId*, void**) { return MOA_E_NO_INTERFACE; }
  static uint32_t addIfaceRef(HostScripting* h) { return ++me(h)->iface.refs; }
  static uint32_t releaseIface(HostScripting* h) { return --me(h)->iface.refs; }
  static MoaError callInterface(HostScripting* h, MoaUnknown** out) {
    // On an arranged failure `out` is not written and neither count changes.
    if (me(h)->callIfaceFailure != MOA_OK) return me(h)->callIfaceFailure;
    ++me(h)->callIface.refs;
    ++me(h)->callIfaceGiven;
    *out = &me(h)->callIface;
    return MOA_OK;
  }
  static MoaError filePath(HostScripting* h, const char*, char* buffer, int32_t size) {
    // Here `size` includes the terminator, so at most size - 1 characters are copied. The
    // requested name is ignored: the answer is hostFile whatever was asked.
    std::snprintf(buffer, static_cast<size_t>(size), "%s", me(h)->hostFile.c_str());
    return MOA_OK;
  }
  static MoaError globalValue(HostScripting* h, MoaSymbol s, MoaValue* out) {
    auto it = me(h)->globals.find(s);
    *out = it == me(h)->globals.end() ? MoaValue{} : it->second;
    // The receiver gets a reference of its own beside the one the global holds. For an unset
    // global `out` is the void value, for which addRef does nothing.
    Values::addRef(me(h)->values, out);
    return MOA_OK;
  }
  static MoaError setGlobal(HostScripting* h, MoaSymbol s, const MoaValue* v) {
    // Reference the new value before dropping the old. If a global is set to the value it already
    // holds, its count goes 1, 2, 1; the other way round it would reach 0 and the entry would be
    // erased.
    Values::addRef(me(h)->values, v);
    auto it = me(h)->globals.find(s);
    if (it != me(h)->globals.end()) me(h)->values->drop(it->second);
    me(h)->globals[s] = *v;
    return MOA_OK;
  }
  static inline const HostScriptingMethods kMethods = [] {
    HostScriptingMethods t{};
    t.queryInterface = query;
    t.addRef = addIfaceRef;
    t.release = releaseIface;
    t.callInterface = callInterface;
    t.hostFilePath = filePath;
    t.globalValue = globalValue;
    t.setGlobal = setGlobal;
    return t;
  }();
};

// ---- The host: callback, objects of the class, and Calls. ----

class Host {
 public:
  Allocator allocator;
  // Has to stay declared before `scripting`: members are destroyed in reverse order, and
  // Scripting's destructor drops its globals into this map.
  Values values;
  Scripting scripting;
  Counted unused[5];               // the held interfaces no operation uses
  std::vector<MoaId> asked;        // interfaces asked for through the callback, in order
  std::set<int> refused;           // positions (0-6) the callback refuses

  // Bookkeeping kept apart from the library's object, so that `refs` and `destroyed` can still be
  // read once the object's memory is gone.
  struct Object {
    MoaObject* object = nullptr;
    int refs = 0;
    bool destroyed = false;
  };

  Host() {
    scripting.values = &values;
    callback_.methods = &kCallbackMethods;
    callback_.host = this;
  }

  // References the host's interfaces hold out to the library, in total.
  int heldInterfaceRefs() const {
    // Leaves out scripting.callIface, which is counted on its own, and references on objects. Zero
    // after the last object is gone means the library gave back what it took through the callback.
    int n = values.iface.refs + scripting.iface.refs;
    for (const Counted& c : unused) n += c.refs;
    return n;
  }

  // An object of the class, created as the host does: with the class form,
  // the declared size, a filled header and the class's create function.
  Object* create() {
    Library& lib = Library::get();
    int32_t size = 0;
    MoaCreateProc createFn = nullptr;
    MoaDestroyProc destroyFn = nullptr;
    if (!lib.getClassForm || lib.getClassForm(&QBX_CLASS_ID, &size, &createFn, &destroyFn) != MOA_OK) return nullptr;
    destroy_ = destroyFn;
    auto* rec = new Object;
    // Zeroed memory of the size the library declares; the header fields sit at its start and are
    // filled before createFn runs, so that it can already reach the callback and the allocator.
    rec->object = static_cast<MoaObject*>(std::calloc(1, static_cast<size_t>(size)));
    rec->object->methods = &kObjectMethods;
    rec->object->callback = &callback_;
    rec->object->allocator = &allocator;
    rec->object->hostData = rec;
    rec->refs = 1;
    // Recorded before createFn runs, so the destructor cleans up even when creation fails. In that
    // case the record is still returned, with the test marked as failed.
    objects_.push_back(rec);
    EXPECT_EQ(createFn(rec->object), MOA_OK);
    return rec;
  }
  // Drops the host's own reference; the object goes when the last one does.
  void drop(Object* o) { release(o->object); }

  // One of the class's interfaces for an object, through the object's query.
  template <class T>
  T* interfaceOf(Object* o, const MoaId& id) {
    // Stays null if the query fails without writing it. T must be the type that belongs to `id`,
    // as the cast from void* checks nothing.
    void* out = nullptr;
    MoaError r = o->object->methods->queryInterface(o->object, &id, &out);
    EXPECT_EQ(r, MOA_OK);
    return static_cast<T*>(out);
  }

  MoaError call(MoaDrxLingo* lingo, int32_t selector, std::vector<MoaValue> args, MoaValue* result) {
    // The library works on a copy of the argument array, and no references change hands here: the
    // caller still owns its arguments and also has to drop `result`.
    MoaCallRecord rec{};
    rec.selector = selector;
    rec.argCount = static_cast<int32_t>(args.size());
    rec.args = args.empty() ? nullptr : args.data();
    MoaError r = lingo->methods->call(lingo, &rec);
    *result = rec.result;
    return r;
  }

  // Quillbox(texts...) on an instance; the reply's text, or "<not a string>".
  std::string q(MoaDrxLingo* lingo, const std::vector<std::string>& texts) {
    std::vector<MoaValue> args;
    for (const std::string& t : texts) args.push_back(values.ofText(t));
    MoaValue result{};
    EXPECT_EQ(call(lingo, QBX_SELECTOR_QUILLBOX, args, &result), MOA_OK);
    // Read the text before the drop below, which may erase the entry it comes from.
    std::string text = values.typeOf(result) == MOA_TYPE_STRING ? values.textOf(result) : "<not a string>";
    values.drop(result);
    for (MoaValue& v : args) values.drop(v);
    return text;
  }

  ~Host();

 private:
  struct Callback : MoaCallback {
    Host* host;
  } callback_;
  MoaDestroyProc destroy_ = nullptr;
  std::vector<Object*> objects_;

  // hostData was set in create; it is the way from a bare object pointer back to its counts.
  static Object* record(MoaObject* o) { return static_cast<Object*>(o->hostData); }
  static MoaError objectQuery(MoaObject* o, const MoaId* id, void** out) {
    return Library::get().getInterface(o, &QBX_CLASS_ID, id, out);
  }
  static uint32_t addRef(MoaObject* o) { return static_cast<uint32_t>(++record(o)->refs); }
  static uint32_t release(MoaObject* o) {
    Object* rec = record(o);
    if (rec->refs <= 0) {
      ADD_FAILURE() << "object released more often than referenced";
      return 0;
    }
    if (--rec->refs == 0) {
      // Fetch the host while the object's header can still be read. destroy_ then runs on intact
      // memory, and only after it is the block freed.
      Host* host = static_cast<Callback*>(o->callback)->host;
      host->destroy_(o);
      rec->destroyed = true;
      std::free(o);
      // Tells ~Host that the memory is already gone, which prevents a second free.
      rec->object = nullptr;
    }
    return static_cast<uint32_t>(rec->refs);
  }
  static constexpr MoaObjectMethods kObjectMethods = {objectQuery, addRef, release};

  static MoaError callbackQuery(MoaCallback* c, const MoaId* id, void** out) {
    Host* host = static_cast<Callback*>(c)->host;
    // Logged before the decision, so refused and unknown ids appear in `asked` too.
    host->asked.push_back(*id);
    // The index in this array is the position that `refused` refers to: 3 is the values interface,
    // 5 the scripting one.
    const MoaId* order[] = {&MOA_ID_HOST_1,         &MOA_ID_HOST_2, &MOA_ID_HOST_3, &MOA_ID_HOST_VALUES,
                            &MOA_ID_HOST_5,         &MOA_ID_HOST_SCRIPTING, &MOA_ID_HOST_7};
    int position = -1;
    for (int i = 0; i < 7; ++i)
      if (sameId(*order[i], *id)) position = i;
    if (position < 0 || host->refused.count(position)) return MOA_E_NO_INTERFACE;
    if (position == 3) {
      ++host->values.iface.refs;
      *out = static_cast<HostValues*>(&host->values);
    } else if (position == 5) {
      ++host->scripting.iface.refs;
      *out = static_cast<HostScripting*>(&host->scripting);
    } else {
      // Closes the gaps left by positions 3 and 5: 0, 1 and 2 keep their index, 4 becomes 3 and 6
      // becomes 4.
      Counted& c2 = host->unused[position < 3 ? position : position == 4 ? 3 : 4];
      ++c2.refs;
      *out = static_cast<MoaUnknown*>(&c2);
    }
    return MOA_OK;
  }
  static uint32_t callbackOne(MoaCallback*) { return 1; }
  static constexpr MoaCallbackMethods kCallbackMethods = {callbackQuery, callbackOne, callbackOne};
};

inline Host::~Host() {
  for (Object* o : objects_) {
    // Frees the memory without calling destroy_, so the library's cleanup does not run for an
    // object still referenced here.
    if (o->object) std::free(o->object);  // a test that kept an object alive
    delete o;
  }
}

}  // namespace hostfix
