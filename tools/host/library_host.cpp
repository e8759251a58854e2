// The host side of the Xtra's component interfaces: an allocator, the
// callback through which an instance asks for host interfaces, HostValues
// and HostScripting, the registration cache, and instances of the class.
#include "library_host.h"

#include <dlfcn.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_names.h"
#include "moa.h"
#include "script.h"

namespace qbtool {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string hex(MoaError code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
  return buf;
}

bool sameId(const MoaId& a, const MoaId& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// text into a buffer of size + 1 bytes, cut to size.
void copyCut(std::string_view text, char* buffer, int32_t size) {
  size_t n = text.size() < static_cast<size_t>(size) ? text.size() : static_cast<size_t>(size);
  if (n > 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Orders names case-blind; a key kept lower-case is found by any spelling.
struct CaseBlindLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

// The handlers of a registered message table, by selector.
struct MessageTable {
  std::map<std::string, int32_t> methods;  // instance methods, lower-case
  std::string globalHandler;               // the line that begins with '*'
  int32_t globalSelector = -1;
};

// One handler per line after the "xtra" line; "--" lines are comments.
MessageTable parseMessageTable(const std::string& text) {
  MessageTable table;
  int32_t selector = 0;
  bool sawXtra = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line.compare(0, 2, "--") == 0) continue;
    if (!sawXtra) {
      sawXtra = lower(line).compare(0, 5, "xtra ") == 0;
      continue;
    }
    if (line[0] == '*') {
      std::string name = line.substr(1, line.find_first_of(" \t", 1) - 1);
      table.globalHandler = name;
      table.globalSelector = selector;
    } else {
      table.methods[lower(line.substr(0, line.find_first_of(" \t")))] = selector;
    }
    ++selector;
  }
  return table;
}

class LibraryHost;

// ---- Script values ----------------------------------------------------------

// Every value but void is an entry with a reference count; the 8 bytes a
// value travels in carry the entry's number (0 is void).
struct Entry {
  ScriptValue::Kind kind = ScriptValue::Kind::Void;
  int32_t integer = 0;
  double number = 0;
  std::string text;
  std::vector<MoaValue> items;  // List: one reference each
  int refs = 0;
};

// Room for any int32_t in decimal, its sign included.
constexpr size_t kIntegerDigits = 12;

// Entries live in numbered slots that are reused; the 8 bytes of a value
// carry the slot number + 1 and the slot's generation, so that a value
// released to its end is never taken for the one that reuses its slot.
//
// Every command makes and releases a handful of values (its arguments, the
// globals the library reads and sets, the reply), so a slot keeps its text
// block when it is reused and values are filled in place: a command through
// the host then allocates nothing once the slots have grown to the texts.
class ValueStore {
 public:
  int badReleases = 0;

  size_t live() const { return live_; }

  MoaValue makeInteger(int32_t v) {
    MoaValue value = take();
    Entry& e = fresh(value, ScriptValue::Kind::Integer);
    e.integer = v;
    return value;
  }
  MoaValue makeString(const char* text) {
    MoaValue value = take();
    fresh(value, ScriptValue::Kind::String).text.assign(text);
    return value;
  }

  const Entry* find(const MoaValue& v) const { return const_cast<ValueStore*>(this)->entry(v); }

  bool addRef(const MoaValue& v) {
    if (v.words[0] == 0) return true;
    Entry* e = aliveEntry(v);
    if (!e) return false;
    ++e->refs;
    return true;
  }

  // The check addRef makes, without the reference: false (and counted) for
  // a value that is not alive.
  bool alive(const MoaValue& v) { return v.words[0] == 0 || aliveEntry(v); }

  bool release(const MoaValue& v) {
    if (v.words[0] == 0) return true;
    Entry* e = aliveEntry(v);
    if (!e) return false;
    if (--e->refs > 0) return true;
    // A block this large is rare: it goes, rather than staying with a free slot.
    if (e->text.capacity() > kKeptText) dropText(*e);
    Slot& slot = slots_[v.words[0] - 1];
    slot.live = false;
    ++slot.generation;
    free_.push_back(v.words[0] - 1);
    --live_;
    if (!e->items.empty()) releaseItems(*e);
    return true;
  }

  MoaValue fromScript(const ScriptValue& s) {
    switch (s.kind) {
      case ScriptValue::Kind::Void:
        return MoaValue{};
      case ScriptValue::Kind::String:
      case ScriptValue::Kind::Symbol: {
        MoaValue value = take();
        fresh(value, s.kind).text.assign(s.text);
        return value;
      }
      case ScriptValue::Kind::Integer:
      case ScriptValue::Kind::Object: {
        MoaValue value = take();
        fresh(value, s.kind).integer = s.integer;
        return value;
      }
      case ScriptValue::Kind::Float: {
        MoaValue value = take();
        fresh(value, s.kind).number = s.number;
        return value;
      }
      case ScriptValue::Kind::List:
        break;
    }
    // A list's items take slots of their own first: taking one may move the
    // slots, so the list's slot is taken after them.
    std::vector<MoaValue> items;
    items.reserve(s.list.size());
    for (const ScriptValue& item : s.list) items.push_back(fromScript(item));
    MoaValue value = take();
    fresh(value, s.kind).items = std::move(items);
    return value;
  }

  ScriptValue toScript(const MoaValue& v) const {
    ScriptValue s;
    assignTo(s, v);
    return s;
  }

  // toScript into a value that exists (a global): its text block is reused.
  void assignTo(ScriptValue& s, const MoaValue& v) const {
    const Entry* e = find(v);
    if (!e) {
      s = ScriptValue::voidValue();
      return;
    }
    s.kind = e->kind;
    s.integer = e->integer;
    s.number = e->number;
    if (s.text.capacity() > kKeptText && e->text.size() < s.text.capacity() / 2)
      s.text = e->text;  // no large block kept for a short text
    else
      s.text.assign(e->text);
    if (e->items.empty() && s.list.empty()) return;
    s.list.resize(e->items.size());
    for (size_t i = 0; i < e->items.size(); ++i) assignTo(s.list[i], e->items[i]);
  }

  // The text form of a value, the same the script runner gives any value.
  // The library asks for it for every argument and every global it reads: a
  // string's or symbol's own text is read in place (ownText), an integer is
  // written into digits, and only other kinds are formed in formed.
  const std::string* ownText(const MoaValue& v) const {
    const Entry* e = find(v);
    return e && (e->kind == ScriptValue::Kind::String || e->kind == ScriptValue::Kind::Symbol) ? &e->text : nullptr;
  }
  std::string_view text(const MoaValue& v, std::string& formed, char (&digits)[kIntegerDigits]) const {
    const Entry* e = find(v);
    if (!e) return {};
    switch (e->kind) {
      case ScriptValue::Kind::String:
      case ScriptValue::Kind::Symbol:
        return e->text;
      case ScriptValue::Kind::Integer: {
        char* end = std::to_chars(digits, digits + kIntegerDigits, e->integer).ptr;
        return std::string_view(digits, static_cast<size_t>(end - digits));
      }
      default:
        return formedText(v, formed);
    }
  }

  // Kept out of text(), which runs for every argument and global read.
  [[gnu::noinline]] std::string_view formedText(const MoaValue& v, std::string& formed) const {
    formed = qbtool::textForm(toScript(v));
    return formed;
  }

  static int32_t typeCode(ScriptValue::Kind kind) {
    switch (kind) {
      case ScriptValue::Kind::Integer: return MOA_TYPE_INTEGER;
      case ScriptValue::Kind::Float: return MOA_TYPE_FLOAT;
      case ScriptValue::Kind::String: return MOA_TYPE_STRING;
      case ScriptValue::Kind::Symbol: return MOA_TYPE_SYMBOL;
      case ScriptValue::Kind::List: return MOA_TYPE_LIST;
      case ScriptValue::Kind::Object: return MOA_TYPE_OBJECT;
      case ScriptValue::Kind::Void: break;
    }
    return MOA_TYPE_VOID;
  }

 private:
  // Text blocks up to this size stay with their slot or global for reuse.
  static constexpr size_t kKeptText = 64 * 1024;

  struct Slot {
    Entry entry;
    uint32_t generation = 0;
    bool live = false;
  };

  // A live slot for a new value, its number and generation in the value.
  MoaValue take() {
    uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      index = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    slots_[index].live = true;
    ++live_;
    return MoaValue{{index + 1, slots_[index].generation}};
  }

  // Out of release(), which runs several times for every command.
  [[gnu::noinline]] static void dropText(Entry& e) { std::string().swap(e.text); }
  // The items of a list released to its end.
  [[gnu::noinline]] void releaseItems(Entry& e) {
    std::vector<MoaValue> items = std::move(e.items);
    e.items.clear();
    for (const MoaValue& item : items) release(item);
  }

  // The entry of a value just taken, emptied in place with one reference.
  Entry& fresh(const MoaValue& v, ScriptValue::Kind kind) {
    Entry& e = slots_[v.words[0] - 1].entry;
    e.kind = kind;
    e.integer = 0;
    e.number = 0;
    e.text.clear();
    if (!e.items.empty()) e.items.clear();
    e.refs = 1;
    return e;
  }

  Entry* entry(const MoaValue& v) {
    if (v.words[0] == 0 || v.words[0] > slots_.size()) return nullptr;
    Slot& slot = slots_[v.words[0] - 1];
    return slot.live && slot.generation == v.words[1] ? &slot.entry : nullptr;
  }
  // The entry of a value that is alive; nullptr for one that is not, which
  // the library should never have handed back, so it is counted.
  Entry* aliveEntry(const MoaValue& v) {
    Entry* e = entry(v);
    if (!e) ++badReleases;
    return e;
  }

  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  size_t live_ = 0;
};

// The text of a value that has none of its own (kept out of the callbacks,
// which run for every argument and global read).
[[gnu::noinline]] size_t otherTextLength(const ValueStore& values, const MoaValue& v) {
  std::string formed;
  char digits[kIntegerDigits];
  return values.text(v, formed, digits).size();
}
[[gnu::noinline]] void copyOtherText(const ValueStore& values, const MoaValue& v, char* buffer, int32_t size) {
  std::string formed;
  char digits[kIntegerDigits];
  copyCut(values.text(v, formed, digits), buffer, size);
}

// Holds one reference on each value it is given and releases them at the
// end. Calls hold a few; they stay in the guard itself.
class ValueGuard {
 public:
  explicit ValueGuard(ValueStore& store) : store_(store) {}
  ~ValueGuard() {
    for (size_t i = 0; i < count_; ++i) store_.release(inline_[i]);
    for (const MoaValue& v : more_) store_.release(v);
  }
  ValueGuard(const ValueGuard&) = delete;
  ValueGuard& operator=(const ValueGuard&) = delete;
  MoaValue keep(const MoaValue& v) {
    if (count_ < kInline)
      inline_[count_++] = v;
    else
      more_.push_back(v);
    return v;
  }

 private:
  static constexpr size_t kInline = 20;
  ValueStore& store_;
  MoaValue inline_[kInline];
  size_t count_ = 0;
  std::vector<MoaValue> more_;
};

// ---- Host interfaces --------------------------------------------------------

struct PlainInterface : MoaUnknown {
  int refs = 0;
  static MoaError query(MoaUnknown*, const MoaId*, void**) { return MOA_E_NO_INTERFACE; }
  static uint32_t addRef(MoaUnknown* u) { return static_cast<uint32_t>(++static_cast<PlainInterface*>(u)->refs); }
  static uint32_t release(MoaUnknown* u) { return static_cast<uint32_t>(--static_cast<PlainInterface*>(u)->refs); }
  static constexpr MoaUnknownMethods kMethods = {query, addRef, release};
  PlainInterface() { methods = &kMethods; }
};

struct ValuesInterface : HostValues {
  LibraryHost* host = nullptr;
  int refs = 0;
};
struct ScriptingInterface : HostScripting {
  LibraryHost* host = nullptr;
  int refs = 0;
};
struct CallbackInterface : MoaCallback {
  LibraryHost* host = nullptr;
};
struct AllocatorInterface : MoaAllocator {};

// Registration: the cache hands out one registry dictionary per class and
// interface; the dictionaries keep texts by key.
struct DictInterface : MoaDict {
  std::map<std::string, std::string> texts;
};
struct CacheInterface : MoaCache {
  std::map<std::string, DictInterface> registries;
};

std::string registryKey(const MoaId& classId, const MoaId& interfaceId) {
  std::string key(reinterpret_cast<const char*>(&classId), sizeof classId);
  return key.append(reinterpret_cast<const char*>(&interfaceId), sizeof interfaceId);
}

MoaError dictPut(MoaDict* d, int32_t type, const void* data, int32_t size, const char* key) {
  if (type != MOA_DICT_TEXT || !data || !key) return MOA_E_NO_INTERFACE;
  const char* text = static_cast<const char*>(data);
  static_cast<DictInterface*>(d)->texts[key] = size > 0 ? std::string(text, static_cast<size_t>(size)) : text;
  return MOA_OK;
}

const MoaDictMethods kDictMethods = [] {
  MoaDictMethods t{};
  t.put = dictPut;
  return t;
}();

// The cache keeps the dictionaries it hands out.
MoaError registryDict(MoaCache* c, MoaDict*, const MoaId* classId, const MoaId* interfaceId, MoaDict** out) {
  DictInterface& dict = static_cast<CacheInterface*>(c)->registries[registryKey(*classId, *interfaceId)];
  dict.methods = &kDictMethods;
  *out = &dict;
  return MOA_OK;
}

const MoaCacheMethods kCacheMethods = [] {
  MoaCacheMethods t{};
  t.registryDict = registryDict;
  return t;
}();

// One instance of the Xtra's class: the object the library asked to be
// allocated, the host's references on it, and its scripting interface.
struct Instance {
  MoaObject* object = nullptr;
  int refs = 0;
  MoaDrxLingo* lingo = nullptr;
  LibraryHost* host = nullptr;
};

class LibraryHost final : public ScriptHost {
 public:
  LibraryHost(const std::string& libraryPath, const std::string& hostDir);
  ~LibraryHost() override;
  LibraryHost(const LibraryHost&) = delete;
  LibraryHost& operator=(const LibraryHost&) = delete;

  ScriptValue& globalSlot(const std::string& name) override;
  void clearGlobals() override;
  ScriptValue callQuillbox(const std::vector<ScriptValue>& args) override;
  ScriptValue newXtra() override;
  void forget(const ScriptValue& object) override;
  ScriptValue getv(const ScriptValue& object) override;
  void setv(const ScriptValue& object, const ScriptValue& value) override;
  const char* errorMeaning(int code) const override { return engineErrorMeaning(code); }
  CommandText readCommandText(const std::string& text) const override { return qbtool::engineCommandText(text); }
  const char* commandName(int number) const override { return engineCommandName(number); }

  LibraryHostCounts counts() const;

 private:
  template <class T>
  T entry(const char* name);
  void findClass();
  void registerXtra();
  Instance* createInstance();
  void dropInstance(Instance* instance);
  Instance* instanceOf(const ScriptValue& object, const char* method);
  int32_t selectorOf(const char* method) const;
  // One Call; the result's reference goes to the caller.
  MoaValue call(Instance* instance, int32_t selector, MoaValue* args, size_t count, const std::string& what);
  MoaSymbol symbol(std::string_view name);
  // The global of a symbol, void when it was never set; nullptr for a
  // symbol the host never gave and the library never set.
  ScriptValue* global(MoaSymbol symbol);

  // The callbacks of the host interfaces.
  static LibraryHost* of(HostValues* v) { return static_cast<ValuesInterface*>(v)->host; }
  static LibraryHost* of(HostScripting* s) { return static_cast<ScriptingInterface*>(s)->host; }
  static Instance* of(MoaObject* o) { return static_cast<Instance*>(o->hostData); }

  static MoaError objectQuery(MoaObject* o, const MoaId* id, void** out);
  static uint32_t objectAddRef(MoaObject* o);
  static uint32_t objectRelease(MoaObject* o);
  static MoaError callbackQuery(MoaCallback* c, const MoaId* id, void** out);
  static void* allocate(MoaAllocator*, uint32_t size) { return std::calloc(1, size ? size : 1); }
  static void freeBlock(MoaAllocator*, void* block) { std::free(block); }

  static const HostValuesMethods kValuesMethods;
  static const HostScriptingMethods kScriptingMethods;

  void* library_ = nullptr;
  std::string hostDir_;
  MoaGetClassInfoProc getClassInfo_ = nullptr;
  MoaGetClassFormProc getClassForm_ = nullptr;
  MoaGetInterfaceProc getInterface_ = nullptr;
  MoaCanUnloadNowProc canUnloadNow_ = nullptr;

  MoaId classId_{};
  int32_t instanceSize_ = 0;
  MoaCreateProc create_ = nullptr;
  MoaDestroyProc destroy_ = nullptr;
  MessageTable messages_;

  ValueStore values_;
  // By lower-case name; a name is looked up without a lower-case copy.
  std::map<std::string, MoaSymbol, CaseBlindLess> symbols_;
  // Kept as script values, so the runner works on them in place; the engine
  // gets a fresh value of its own at each read. Symbols are numbered from 1
  // in the order they are given, so the global of symbol s is globalOf_[s - 1]
  // (in a deque: a global stays at its address as others are added).
  std::deque<ScriptValue> globals_;
  std::vector<ScriptValue*> globalOf_;
  std::map<MoaSymbol, ScriptValue> strayGlobals_;
  std::map<int32_t, Instance*> instances_; // by the number scripts see; 0 runs Quillbox
  Instance* quillbox_ = nullptr;           // instances_[0], asked at every command
  int32_t nextInstance_ = 1;

  AllocatorInterface allocator_;
  CallbackInterface callback_;
  ValuesInterface valuesInterface_;
  ScriptingInterface scriptingInterface_;
  PlainInterface unused_[5];      // held by instances; no operation uses them
  PlainInterface callInterface_;  // held by each Call for its duration
};

template <class T>
T LibraryHost::entry(const char* name) {
  void* p = dlsym(library_, name);
  if (!p) throw ScriptError(std::string("the library has no entry point ") + name);
  return reinterpret_cast<T>(p);
}

LibraryHost::LibraryHost(const std::string& libraryPath, const std::string& hostDir) : hostDir_(hostDir) {
  static const MoaAllocatorMethods allocatorMethods = {
      [](MoaAllocator*, const MoaId*, void**) -> MoaError { return MOA_E_NO_INTERFACE; },
      [](MoaAllocator*) -> uint32_t { return 1; }, [](MoaAllocator*) -> uint32_t { return 1; }, allocate, freeBlock};
  static const MoaCallbackMethods callbackMethods = {
      callbackQuery, [](MoaCallback*) -> uint32_t { return 1; }, [](MoaCallback*) -> uint32_t { return 1; }};
  allocator_.methods = &allocatorMethods;
  callback_.methods = &callbackMethods;
  callback_.host = this;
  valuesInterface_.methods = &kValuesMethods;
  valuesInterface_.host = this;
  scriptingInterface_.methods = &kScriptingMethods;
  scriptingInterface_.host = this;

  library_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    const char* why = dlerror();
    throw ScriptError("cannot load " + libraryPath + ": " + (why ? why : "unknown error"));
  }
  try {
    getClassInfo_ = entry<MoaGetClassInfoProc>("DLLGETCLASSINFO");
    getClassForm_ = entry<MoaGetClassFormProc>("DLLGETCLASSFORM");
    getInterface_ = entry<MoaGetInterfaceProc>("DLLGETINTERFACE");
    canUnloadNow_ = entry<MoaCanUnloadNowProc>("DLLCANUNLOADNOW");
    findClass();
    registerXtra();
    instances_[0] = quillbox_ = createInstance();
  } catch (...) {
    for (auto& [number, instance] : instances_) dropInstance(instance);
    instances_.clear();
    if (canUnloadNow_ && canUnloadNow_() == MOA_OK) dlclose(library_);
    throw;
  }
}

LibraryHost::~LibraryHost() {
  for (auto& [number, instance] : instances_) dropInstance(instance);
  instances_.clear();
  clearGlobals();
  // Code of objects still alive must stay mapped.
  if (canUnloadNow_() == MOA_OK) dlclose(library_);
}

// The class that names the class-factory interface, and both of its
// interfaces, from the class information list.
void LibraryHost::findClass() {
  MoaClassInfoEntry* list = nullptr;
  MoaError r = getClassInfo_(&allocator_, &list);
  if (r != MOA_OK || !list) throw ScriptError("the library gives no class information (" + hex(r) + ")");
  const MoaId zero{};
  bool found = false, lingo = false, reg = false;
  for (const MoaClassInfoEntry* e = list; !(sameId(e->classId, zero) && sameId(e->interfaceId, zero)); ++e) {
    if (sameId(e->interfaceId, MOA_ID_CLASS_FACTORY)) {
      classId_ = e->classId;
      found = true;
    }
    lingo = lingo || sameId(e->interfaceId, MOA_ID_DRXLINGO);
    reg = reg || sameId(e->interfaceId, MOA_ID_REGISTER);
  }
  allocator_.methods->free(&allocator_, list);
  if (!found || !lingo || !reg) throw ScriptError("the library offers no scripting Xtra class");

  r = getClassForm_(&classId_, &instanceSize_, &create_, &destroy_);
  if (r != MOA_OK || !create_ || !destroy_ || instanceSize_ < static_cast<int32_t>(sizeof(MoaObject)))
    throw ScriptError("the library gives no class form (" + hex(r) + ")");
}

// Registers the Xtra once, on an instance of its own, and reads the message
// table it leaves in its registry dictionary.
void LibraryHost::registerXtra() {
  CacheInterface cache;
  cache.methods = &kCacheMethods;
  DictInterface xtraDict;
  xtraDict.methods = &kDictMethods;

  Instance* instance = createInstance();
  void* out = nullptr;
  MoaError r = instance->object->methods->queryInterface(instance->object, &MOA_ID_REGISTER, &out);
  if (r == MOA_OK && out) {
    auto* reg = static_cast<MoaRegister*>(out);
    r = reg->methods->registerXtra(reg, &cache, &xtraDict);
    reg->methods->release(reg);
  }
  dropInstance(instance);
  if (r != MOA_OK) throw ScriptError("the Xtra did not register (" + hex(r) + ")");

  auto registry = cache.registries.find(registryKey(classId_, MOA_ID_DRXLINGO));
  if (registry == cache.registries.end() || !registry->second.texts.count("msgTable"))
    throw ScriptError("the Xtra registered no message table");
  messages_ = parseMessageTable(registry->second.texts["msgTable"]);
  if (messages_.globalSelector < 0 || lower(messages_.globalHandler) != "quillbox")
    throw ScriptError("the Xtra's message table has no Quillbox handler");
}

Instance* LibraryHost::createInstance() {
  static const MoaObjectMethods objectMethods = {objectQuery, objectAddRef, objectRelease};
  auto* object = static_cast<MoaObject*>(allocate(&allocator_, static_cast<uint32_t>(instanceSize_)));
  if (!object) throw ScriptError("out of memory for an Xtra instance");
  auto* instance = new Instance;
  instance->object = object;
  instance->refs = 1;
  instance->host = this;
  object->methods = &objectMethods;
  object->callback = &callback_;
  object->allocator = &allocator_;
  object->hostData = instance;
  MoaError r = create_(object);
  if (r != MOA_OK) {
    freeBlock(&allocator_, object);
    delete instance;
    throw ScriptError("the Xtra instance was not created (" + hex(r) + ")");
  }
  void* out = nullptr;
  r = object->methods->queryInterface(object, &MOA_ID_DRXLINGO, &out);
  instance->lingo = r == MOA_OK ? static_cast<MoaDrxLingo*>(out) : nullptr;
  return instance;
}

// Releases what the host holds on an instance; it goes with its last reference.
void LibraryHost::dropInstance(Instance* instance) {
  if (MoaDrxLingo* lingo = instance->lingo) {
    instance->lingo = nullptr;
    lingo->methods->release(lingo);
  }
  objectRelease(instance->object);
}

MoaError LibraryHost::objectQuery(MoaObject* o, const MoaId* id, void** out) {
  LibraryHost* host = of(o)->host;
  return host->getInterface_(o, &host->classId_, id, out);
}

uint32_t LibraryHost::objectAddRef(MoaObject* o) { return static_cast<uint32_t>(++of(o)->refs); }

uint32_t LibraryHost::objectRelease(MoaObject* o) {
  Instance* instance = of(o);
  int refs = --instance->refs;
  if (refs == 0) {
    instance->host->destroy_(o);
    freeBlock(nullptr, o);
    delete instance;
  }
  return static_cast<uint32_t>(refs < 0 ? 0 : refs);
}

MoaError LibraryHost::callbackQuery(MoaCallback* c, const MoaId* id, void** out) {
  LibraryHost* host = static_cast<CallbackInterface*>(c)->host;
  if (sameId(*id, MOA_ID_HOST_VALUES)) {
    ++host->valuesInterface_.refs;
    *out = static_cast<HostValues*>(&host->valuesInterface_);
    return MOA_OK;
  }
  if (sameId(*id, MOA_ID_HOST_SCRIPTING)) {
    ++host->scriptingInterface_.refs;
    *out = static_cast<HostScripting*>(&host->scriptingInterface_);
    return MOA_OK;
  }
  const MoaId* unused[] = {&MOA_ID_HOST_1, &MOA_ID_HOST_2, &MOA_ID_HOST_3, &MOA_ID_HOST_5, &MOA_ID_HOST_7};
  for (int i = 0; i < 5; ++i) {
    if (!sameId(*id, *unused[i])) continue;
    ++host->unused_[i].refs;
    *out = static_cast<MoaUnknown*>(&host->unused_[i]);
    return MOA_OK;
  }
  return MOA_E_NO_INTERFACE;
}

// ---- HostValues and HostScripting, by method number -------------------------

const HostValuesMethods LibraryHost::kValuesMethods = [] {
  HostValuesMethods t{};
  t.queryInterface = [](HostValues*, const MoaId*, void**) -> MoaError { return MOA_E_NO_INTERFACE; };
  t.addRef = [](HostValues* v) -> uint32_t { return static_cast<uint32_t>(++static_cast<ValuesInterface*>(v)->refs); };
  t.release = [](HostValues* v) -> uint32_t { return static_cast<uint32_t>(--static_cast<ValuesInterface*>(v)->refs); };
  t.nameToSymbol = [](HostValues* v, const char* name, MoaSymbol* out) -> MoaError {
    if (!name || !out) return MOA_E_NO_INTERFACE;
    *out = of(v)->symbol(name);
    return MOA_OK;
  };
  t.valueType = [](HostValues* v, const MoaValue* value, int32_t* type) -> MoaError {
    const Entry* e = of(v)->values_.find(*value);
    *type = ValueStore::typeCode(e ? e->kind : ScriptValue::Kind::Void);
    return MOA_OK;
  };
  t.addValueRef = [](HostValues* v, const MoaValue* value) -> MoaError {
    return of(v)->values_.addRef(*value) ? MOA_OK : MOA_E_NO_INTERFACE;
  };
  t.releaseValue = [](HostValues* v, MoaValue* value) -> MoaError {
    return of(v)->values_.release(*value) ? MOA_OK : MOA_E_NO_INTERFACE;
  };
  t.valueToInteger = [](HostValues* v, const MoaValue* value, int32_t* out) -> MoaError {
    const Entry* e = of(v)->values_.find(*value);
    *out = !e ? 0 : e->kind == ScriptValue::Kind::Float ? static_cast<int32_t>(e->number) : e->integer;
    return MOA_OK;
  };
  t.valueToFloat = [](HostValues* v, const MoaValue* value, double* out) -> MoaError {
    const Entry* e = of(v)->values_.find(*value);
    *out = !e ? 0 : e->kind == ScriptValue::Kind::Float ? e->number : e->integer;
    return MOA_OK;
  };
  t.textLength = [](HostValues* v, const MoaValue* value, int32_t* length) -> MoaError {
    const ValueStore& values = of(v)->values_;
    const std::string* own = values.ownText(*value);
    *length = static_cast<int32_t>(own ? own->size() : otherTextLength(values, *value));
    return MOA_OK;
  };
  t.copyText = [](HostValues* v, const MoaValue* value, char* buffer, int32_t size) -> MoaError {
    if (!buffer || size < 0) return MOA_E_NO_INTERFACE;
    const ValueStore& values = of(v)->values_;
    if (const std::string* own = values.ownText(*value))
      copyCut(*own, buffer, size);
    else
      copyOtherText(values, *value, buffer, size);
    return MOA_OK;
  };
  t.integerToValue = [](HostValues* v, int32_t number, MoaValue* out) -> MoaError {
    *out = of(v)->values_.makeInteger(number);
    return MOA_OK;
  };
  t.textToString = [](HostValues* v, const char* text, MoaValue* out) -> MoaError {
    *out = of(v)->values_.makeString(text ? text : "");
    return MOA_OK;
  };
  return t;
}();

const HostScriptingMethods LibraryHost::kScriptingMethods = [] {
  HostScriptingMethods t{};
  t.queryInterface = [](HostScripting*, const MoaId*, void**) -> MoaError { return MOA_E_NO_INTERFACE; };
  t.addRef = [](HostScripting* s) -> uint32_t {
    return static_cast<uint32_t>(++static_cast<ScriptingInterface*>(s)->refs);
  };
  t.release = [](HostScripting* s) -> uint32_t {
    return static_cast<uint32_t>(--static_cast<ScriptingInterface*>(s)->refs);
  };
  t.callInterface = [](HostScripting* s, MoaUnknown** out) -> MoaError {
    LibraryHost* host = of(s);
    ++host->callInterface_.refs;
    *out = &host->callInterface_;
    return MOA_OK;
  };
  t.hostFilePath = [](HostScripting* s, const char* fileName, char* buffer, int32_t size) -> MoaError {
    if (!buffer || size <= 0) return MOA_E_NO_INTERFACE;
    std::string dir = of(s)->hostDir_;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string path = (dir.empty() ? "" : dir == "/" ? dir : dir + "/") + (fileName ? fileName : "");
    // A path cut to fit would name another file: give none instead.
    if (path.size() >= static_cast<size_t>(size)) path.clear();
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return MOA_OK;
  };
  t.globalValue = [](HostScripting* s, MoaSymbol name, MoaValue* out) -> MoaError {
    LibraryHost* host = of(s);
    const ScriptValue* global = host->global(name);
    *out = global ? host->values_.fromScript(*global) : MoaValue{};
    return MOA_OK;
  };
  t.setGlobal = [](HostScripting* s, MoaSymbol name, const MoaValue* value) -> MoaError {
    LibraryHost* host = of(s);
    if (!host->values_.alive(*value)) return MOA_E_NO_INTERFACE;
    ScriptValue* global = host->global(name);
    // A global only the library names (a number the host never gave) is
    // kept all the same, under that number, as before.
    if (!global) global = &host->strayGlobals_[name];
    host->values_.assignTo(*global, *value);
    return MOA_OK;
  };
  return t;
}();

MoaSymbol LibraryHost::symbol(std::string_view name) {
  auto it = symbols_.find(name);
  if (it != symbols_.end()) return it->second;
  auto symbol = static_cast<MoaSymbol>(symbols_.size() + 1);
  symbols_.emplace(lower(std::string(name)), symbol);
  // What the library set under this number before the host gave it is its global.
  auto stray = strayGlobals_.find(symbol);
  if (stray != strayGlobals_.end()) {
    *global(symbol) = std::move(stray->second);
    strayGlobals_.erase(stray);
  }
  return symbol;
}

ScriptValue* LibraryHost::global(MoaSymbol symbol) {
  auto index = static_cast<size_t>(symbol) - 1;
  if (index < globalOf_.size()) return globalOf_[index];
  if (symbol <= 0 || static_cast<size_t>(symbol) > symbols_.size()) {
    auto it = strayGlobals_.find(symbol);
    return it == strayGlobals_.end() ? nullptr : &it->second;
  }
  while (globalOf_.size() <= index) globalOf_.push_back(&globals_.emplace_back());
  return globalOf_[index];
}

// ---- Script calls -------------------------------------------------------------

// args is the record's own array: the library may write in it.
MoaValue LibraryHost::call(Instance* instance, int32_t selector, MoaValue* args, size_t count,
                           const std::string& what) {
  if (!instance->lingo) throw ScriptError(what + ": the Xtra instance has no scripting interface");
  MoaCallRecord record{};
  record.selector = selector;
  record.argCount = static_cast<int32_t>(count);
  record.args = count == 0 ? nullptr : args;
  MoaError r = instance->lingo->methods->call(instance->lingo, &record);
  if (r != MOA_OK) {
    values_.release(record.result);
    throw ScriptError(what + ": the Xtra's Call failed (" + hex(r) + ")");
  }
  return record.result;
}

ScriptValue LibraryHost::callQuillbox(const std::vector<ScriptValue>& args) {
  ValueGuard guard(values_);
  // The argument array of the record, in this frame for the usual few.
  MoaValue few[16];
  std::vector<MoaValue> many;
  MoaValue* argv = few;
  if (args.size() > std::size(few)) {
    many.resize(args.size());
    argv = many.data();
  }
  for (size_t i = 0; i < args.size(); ++i) argv[i] = guard.keep(values_.fromScript(args[i]));
  MoaValue result =
      guard.keep(call(quillbox_, messages_.globalSelector, argv, args.size(), messages_.globalHandler));
  return values_.toScript(result);
}

int32_t LibraryHost::selectorOf(const char* method) const {
  auto it = messages_.methods.find(method);
  if (it == messages_.methods.end()) throw ScriptError(std::string("the Xtra has no method ") + method);
  return it->second;
}

Instance* LibraryHost::instanceOf(const ScriptValue& object, const char* method) {
  if (object.kind == ScriptValue::Kind::Object && object.integer > 0) {
    auto it = instances_.find(object.integer);
    if (it != instances_.end()) return it->second;
  }
  throw ScriptError(std::string(method) + ": the argument is not a Quillbox instance");
}

ScriptValue LibraryHost::newXtra() {
  int32_t selector = selectorOf("new");
  Instance* instance = createInstance();
  int32_t number = nextInstance_++;
  instances_[number] = instance;
  ValueGuard guard(values_);
  ScriptValue object;
  object.kind = ScriptValue::Kind::Object;
  object.integer = number;
  MoaValue me = guard.keep(values_.fromScript(object));
  guard.keep(call(instance, selector, &me, 1, "new"));
  return object;
}

void LibraryHost::forget(const ScriptValue& object) {
  Instance* instance = instanceOf(object, "forget");
  ValueGuard guard(values_);
  MoaValue me = guard.keep(values_.fromScript(object));
  guard.keep(call(instance, selectorOf("forget"), &me, 1, "forget"));
}

ScriptValue LibraryHost::getv(const ScriptValue& object) {
  Instance* instance = instanceOf(object, "getv");
  ValueGuard guard(values_);
  MoaValue me = guard.keep(values_.fromScript(object));
  MoaValue result = guard.keep(call(instance, selectorOf("getv"), &me, 1, "getv"));
  return values_.toScript(result);
}

void LibraryHost::setv(const ScriptValue& object, const ScriptValue& value) {
  Instance* instance = instanceOf(object, "setv");
  ValueGuard guard(values_);
  MoaValue me = guard.keep(values_.fromScript(object));
  MoaValue v = guard.keep(values_.fromScript(value));
  MoaValue argv[2] = {me, v};
  guard.keep(call(instance, selectorOf("setv"), argv, 2, "setv"));
}

// ---- Globals --------------------------------------------------------------------

ScriptValue& LibraryHost::globalSlot(const std::string& name) { return *global(symbol(name)); }

void LibraryHost::clearGlobals() {
  for (ScriptValue& v : globals_) v = ScriptValue::voidValue();
  for (auto& [s, v] : strayGlobals_) v = ScriptValue::voidValue();
}

LibraryHostCounts LibraryHost::counts() const {
  LibraryHostCounts c;
  c.liveValues = static_cast<int>(values_.live());
  c.badReleases = values_.badReleases;
  c.heldInterfaces = valuesInterface_.refs + scriptingInterface_.refs + callInterface_.refs;
  for (const PlainInterface& u : unused_) c.heldInterfaces += u.refs;
  c.liveInstances = static_cast<int>(instances_.size());
  return c;
}

}  // namespace

std::unique_ptr<ScriptHost> makeLibraryHost(const std::string& libraryPath, const std::string& hostDir) {
  return std::make_unique<LibraryHost>(libraryPath, hostDir);
}

LibraryHostCounts libraryHostCounts(ScriptHost& host) {
  auto* library = dynamic_cast<LibraryHost*>(&host);
  return library ? library->counts() : LibraryHostCounts{};
}

}  // namespace qbtool
