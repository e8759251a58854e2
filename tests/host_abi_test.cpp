// The library as a host meets it: class information, class form, interfaces
// by identifier, interface objects and their references, registration, and
// the symbols it exports. Everything goes through dlopen and the entry points.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "host_fixture.h"

namespace {

using hostfix::Host;
using hostfix::Library;

// Each test fetches the shared Library wrapper and calls its entry points, mostly against a fresh
// Host whose allocator, reference counts and list of requested interfaces act as the evidence. The
// usual path is to create an instance, ask it for an interface, call through that interface's
// method table, then release and drop, with the counts compared along the way. Interfaces have to
// be released before the instance is dropped for those counts to balance. Registration is checked
// against a fake cache and dictionary defined here, and the last test compares the library's
// dynamic symbols with a fixed list.
constexpr MoaId kOtherClass =
    MOA_ID(0x5B3C1E27u, 0x8D40u, 0x4A6Fu, 0x9E, 0x12, 0x3C, 0x7D, 0x5A, 0x0B, 0x8F, 0x42);

TEST(HostAbi, ClassInformationListsTheClassAndBothInterfaces) {
  Library& lib = Library::get();
  ASSERT_TRUE(lib.getClassInfo);
  hostfix::Allocator allocator;
  MoaClassInfoEntry* list = nullptr;
  ASSERT_EQ(lib.getClassInfo(&allocator, &list), MOA_OK);
  // The list is one block that starts at the returned pointer, so a single free gives back all
  // four entries.
  ASSERT_EQ(allocator.live.size(), 1u);
  ASSERT_EQ(allocator.live.count(list), 1u);

  struct Expected {
    MoaId classId;
    MoaId interfaceId;
  };
  const MoaId zero{};
  // The all-zero pair ends the list: a host walks entries until it meets it. Its version fields
  // are not checked below.
  const Expected expected[] = {
      {QBX_CLASS_ID, MOA_ID_CLASS_FACTORY},
      {QBX_CLASS_ID, MOA_ID_DRXLINGO},
      {QBX_CLASS_ID, MOA_ID_REGISTER},
      {zero, zero},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(hostfix::sameId(list[i].classId, expected[i].classId));
    EXPECT_TRUE(hostfix::sameId(list[i].interfaceId, expected[i].interfaceId));
    if (i < 3) {
      EXPECT_EQ(list[i].classVersion, 1u);
      EXPECT_EQ(list[i].interfaceVersion, 1u);
    }
  }
  allocator.methods->free(&allocator, list);
}

TEST(HostAbi, ClassInformationOutOfMemoryKeepsNothing) {
  hostfix::Allocator allocator;
  // failAt is the number of the allocation call that fails, so 1 refuses the very first one.
  allocator.failAt = 1;
  MoaClassInfoEntry* list = reinterpret_cast<MoaClassInfoEntry*>(&allocator);  // must be cleared
  EXPECT_EQ(Library::get().getClassInfo(&allocator, &list), MOA_E_OUT_OF_MEMORY);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(allocator.live.empty());
}

TEST(HostAbi, ClassFormOnlyForTheXtrasClass) {
  Library& lib = Library::get();
  int32_t size = 0;
  MoaCreateProc create = nullptr;
  MoaDestroyProc destroy = nullptr;
  ASSERT_EQ(lib.getClassForm(&QBX_CLASS_ID, &size, &create, &destroy), MOA_OK);
  // The header and the instance's own fields: seven host interfaces, the
  // Call's interface and one script value.
  EXPECT_GE(size, static_cast<int32_t>(sizeof(MoaObject) + 8 * sizeof(void*) + sizeof(MoaValue)));
  // Class form must hand out the same functions that the library exports by name, so a host may
  // reach them either way.
  EXPECT_EQ(reinterpret_cast<void*>(create), lib.symbol("_MOACREATE_QBXTRA"));
  EXPECT_EQ(reinterpret_cast<void*>(destroy), lib.symbol("_MOADESTROY_QBXTRA"));

  EXPECT_EQ(lib.getClassForm(&kOtherClass, &size, &create, &destroy), MOA_E_NO_CLASS);
  // Even the library's own class has no class object. The out pointer is null here, so the refusal
  // has to come without writing through it.
  EXPECT_EQ(lib.getClassObject(&QBX_CLASS_ID, &MOA_ID_DRXLINGO, nullptr), MOA_E_NO_CLASS);
}

TEST(HostAbi, InterfacesByIdentifier) {
  Host host;
  Host::Object* o = host.create();
  ASSERT_TRUE(o);
  struct Case {
    const MoaId* classId;
    const MoaId* interfaceId;
    MoaError result;
  };
  // The class factory identifier appears in the class information, yet asking an instance for it
  // is refused. An identifier has to match together with its class: the scripting interface under
  // another class is refused too.
  const Case cases[] = {
      {&QBX_CLASS_ID, &MOA_ID_DRXLINGO, MOA_OK},
      {&QBX_CLASS_ID, &MOA_ID_REGISTER, MOA_OK},
      {&QBX_CLASS_ID, &MOA_ID_CLASS_FACTORY, MOA_E_NO_INTERFACE},
      {&kOtherClass, &MOA_ID_DRXLINGO, MOA_E_NO_INTERFACE},
  };
  Library& lib = Library::get();
  for (const Case& c : cases) {
    void* out = reinterpret_cast<void*>(&host);
    EXPECT_EQ(lib.getInterface(o->object, c.classId, c.interfaceId, &out), c.result);
    if (c.result == MOA_OK) {
      ASSERT_TRUE(out);
      // Released through its own interface type, as a host that knows it calls it.
      if (c.interfaceId == &MOA_ID_DRXLINGO) {
        auto* lingo = static_cast<MoaDrxLingo*>(out);
        lingo->methods->release(lingo);
      } else {
        auto* reg = static_cast<MoaRegister*>(out);
        reg->methods->release(reg);
      }
    }
  }
  // Only the reference from create is left, so each interface that was handed out returned what it
  // took.
  EXPECT_EQ(o->refs, 1);
  // The instance is still alive here, but it does not keep the library loaded; only outstanding
  // interface objects do.
  EXPECT_EQ(lib.canUnloadNow(), MOA_OK);
  host.drop(o);
  EXPECT_TRUE(o->destroyed);
}

// An interface object has its own count and also holds references on its owner. From an owner
// count of 1, building gives 3, addRef 4, the first release 3 and the last release 1. The last
// release therefore returns two references at once, the one for the count and the one taken by
// building.
TEST(HostAbi, ReferencesComeBackAfterBuildAndRelease) {
  Library& lib = Library::get();
  Host host;
  Host::Object* o = host.create();
  const int ownerRefs = o->refs;
  const size_t blocks = host.allocator.live.size();

  auto* lingo = host.interfaceOf<MoaDrxLingo>(o, MOA_ID_DRXLINGO);
  ASSERT_TRUE(lingo);
  EXPECT_EQ(lib.canUnloadNow(), MOA_E_OBJECTS_ALIVE);
  EXPECT_EQ(o->refs, ownerRefs + 2);
  EXPECT_EQ(lingo->methods->addRef(lingo), 2u);
  EXPECT_EQ(o->refs, ownerRefs + 3);

  // Query through the interface reaches the owner and gives the other interface.
  void* out = nullptr;
  ASSERT_EQ(lingo->methods->queryInterface(lingo, &MOA_ID_REGISTER, &out), MOA_OK);
  auto* reg = static_cast<MoaRegister*>(out);
  // A result of 0 shows that the queried interface is a separate object with its own count, not
  // another reference to lingo.
  EXPECT_EQ(reg->methods->release(reg), 0u);

  EXPECT_EQ(lingo->methods->release(lingo), 1u);
  EXPECT_EQ(o->refs, ownerRefs + 2);
  EXPECT_EQ(lingo->methods->release(lingo), 0u);
  EXPECT_EQ(o->refs, ownerRefs);
  EXPECT_EQ(host.allocator.live.size(), blocks);
  EXPECT_EQ(lib.canUnloadNow(), MOA_OK);
  host.drop(o);
}

TEST(HostAbi, OutOfMemoryWhileBuildingKeepsNothing) {
  Library& lib = Library::get();
  Host host;
  Host::Object* o = host.create();
  // Counting from the calls already made targets the next allocation, which is the one that builds
  // the interface.
  host.allocator.failAt = host.allocator.calls + 1;
  for (const MoaId* id : {&MOA_ID_DRXLINGO, &MOA_ID_REGISTER}) {
    // A non-null start value makes the null check below prove that the library cleared it.
    void* out = reinterpret_cast<void*>(&host);
    EXPECT_EQ(lib.getInterface(o->object, &QBX_CLASS_ID, id, &out), MOA_E_OUT_OF_MEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(o->refs, 1);
    EXPECT_TRUE(host.allocator.live.empty());
    EXPECT_EQ(lib.canUnloadNow(), MOA_OK);
    // The failed attempt used up a call number, so the failure is set again for the next
    // identifier.
    host.allocator.failAt = host.allocator.calls + 1;
  }
  host.drop(o);
}

TEST(HostAbi, EqualIdComparesAllSixteenBytes) {
  MoaEqualIdProc equal = Library::get().equalId;
  // One flipped bit at each end of the identifier, the lowest of the last byte and the highest of
  // the first word, catches a comparison that stops early or skips the start.
  MoaId lastByte = QBX_CLASS_ID;
  lastByte.data4[7] ^= 1;
  MoaId firstWord = QBX_CLASS_ID;
  firstWord.data1 ^= 0x80000000u;
  EXPECT_EQ(equal(&QBX_CLASS_ID, &QBX_CLASS_ID), 1);
  EXPECT_EQ(equal(&QBX_CLASS_ID, &lastByte), 0);
  EXPECT_EQ(equal(&QBX_CLASS_ID, &firstWord), 0);
  EXPECT_EQ(equal(&MOA_ID_DRXLINGO, &MOA_ID_REGISTER), 0);
}

TEST(HostAbi, CreationAsksForTheSevenHostInterfacesInOrder) {
  Host host;
  Host::Object* o = host.create();
  // The order matters beyond this test: the refused sets name interfaces by position, counted from
  // 0, so HOST_VALUES is 3 and HOST_SCRIPTING is 5.
  const MoaId* order[] = {&MOA_ID_HOST_1, &MOA_ID_HOST_2, &MOA_ID_HOST_3,        &MOA_ID_HOST_VALUES,
                          &MOA_ID_HOST_5, &MOA_ID_HOST_SCRIPTING, &MOA_ID_HOST_7};
  ASSERT_EQ(host.asked.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(hostfix::sameId(host.asked[i], *order[i])) << i;
  EXPECT_EQ(host.heldInterfaceRefs(), 7);
  host.drop(o);
  EXPECT_TRUE(o->destroyed);
  EXPECT_EQ(host.heldInterfaceRefs(), 0);
}

TEST(HostAbi, RefusedHostInterfacesStayEmpty) {
  Host host;
  // A refusal does not stop creation: all seven are still asked for and 7 - 3 = 4 are held.
  // Position 3 is the values interface, hence its count of 0 below, while scripting at 5 is held
  // once.
  host.refused = {0, 3, 6};
  Host::Object* o = host.create();
  EXPECT_EQ(host.asked.size(), 7u);
  EXPECT_EQ(host.heldInterfaceRefs(), 4);
  EXPECT_EQ(host.values.iface.refs, 0);
  EXPECT_EQ(host.scripting.iface.refs, 1);
  host.drop(o);
  EXPECT_EQ(host.heldInterfaceRefs(), 0);
}

// A cache and dictionary that record what registration puts where.
struct Registry : MoaCache {
  struct Dict : MoaDict {
    // Starting at -1 lets the later check for size 0 show that put really ran.
    int32_t type = -1;
    int32_t size = -1;
    std::string text, key;
    MoaError result = MOA_OK;
    static MoaError put(MoaDict* d, int32_t type, const void* data, int32_t size, const char* key) {
      auto* me = static_cast<Dict*>(d);
      me->type = type;
      me->size = size;
      // The text is read up to its terminating zero and size is ignored, because registration
      // passes a size of 0.
      me->text = static_cast<const char*>(data);
      me->key = key;
      return me->result;
    }
    static inline const MoaDictMethods kMethods = [] {
      // Slots other than put stay null, so this fake supports only that one call.
      MoaDictMethods t{};
      t.put = put;
      return t;
    }();
    Dict() { methods = &kMethods; }
  } registry, xtra;
  MoaId classId{}, interfaceId{};
  MoaDict* askedFor = nullptr;
  MoaError result = MOA_OK;
  static MoaError registryDict(MoaCache* c, MoaDict* xtraDict, const MoaId* cls, const MoaId* iface, MoaDict** out) {
    auto* me = static_cast<Registry*>(c);
    me->askedFor = xtraDict;
    me->classId = *cls;
    me->interfaceId = *iface;
    // On failure out is left unwritten, so the caller has to check the result before using the
    // dictionary.
    if (me->result != MOA_OK) return me->result;
    *out = &me->registry;
    return MOA_OK;
  }
  static inline const MoaCacheMethods kMethods = [] {
    MoaCacheMethods t{};
    t.registryDict = registryDict;
    return t;
  }();
  Registry() { methods = &kMethods; }
};

TEST(HostAbi, RegisterPutsTheMessageTable) {
  Host host;
  Host::Object* o = host.create();
  auto* reg = host.interfaceOf<MoaRegister>(o, MOA_ID_REGISTER);
  ASSERT_TRUE(reg);

  Registry cache;
  EXPECT_EQ(reg->methods->registerXtra(reg, &cache, &cache.xtra), MOA_OK);
  EXPECT_EQ(cache.askedFor, &cache.xtra);
  EXPECT_TRUE(hostfix::sameId(cache.classId, QBX_CLASS_ID));
  EXPECT_TRUE(hostfix::sameId(cache.interfaceId, MOA_ID_DRXLINGO));
  EXPECT_EQ(cache.registry.key, "msgTable");
  EXPECT_EQ(cache.registry.type, MOA_DICT_TEXT);
  EXPECT_EQ(cache.registry.size, 0);
  EXPECT_EQ(cache.registry.text,
            "xtra Quillbox\nnew object me\nforget object me\ngetv object me --> any\n"
            "setv object me, any object\n-- QBXtra --\n*Quillbox * -- Quillbox entry call\n");

  // The result is that of the last host call made.
  Registry refusingCache;
  // The cache refuses first, so the empty key below shows that put was not reached. In the second
  // case the cache succeeds and the dictionary's own code has to come through unchanged.
  refusingCache.result = 0x80049999u;
  EXPECT_EQ(reg->methods->registerXtra(reg, &refusingCache, &refusingCache.xtra), 0x80049999u);
  EXPECT_EQ(refusingCache.registry.key, "");
  Registry refusingDict;
  refusingDict.registry.result = 0x80048888u;
  EXPECT_EQ(reg->methods->registerXtra(reg, &refusingDict, &refusingDict.xtra), 0x80048888u);

  reg->methods->release(reg);
  host.drop(o);
  EXPECT_TRUE(o->destroyed);
}

TEST(HostAbi, RunTimeEntriesDoNothingHarmful) {
  Library& lib = Library::get();
  auto wep = reinterpret_cast<int32_t (*)(int32_t)>(lib.symbol("WEP"));
  auto stub = reinterpret_cast<int32_t (*)()>(lib.symbol("___EXPORTEDSTUB"));
  ASSERT_TRUE(wep && stub);
  EXPECT_EQ(wep(0), 1);
  EXPECT_EQ(stub(), 0);
  EXPECT_EQ(lib.canUnloadNow(), MOA_OK);
}

TEST(HostAbi, ExportsExactlyTheEntryPoints) {
  const std::set<std::string> expected = {
      "DLLGETCLASSINFO", "DLLGETCLASSFORM", "DLLGETINTERFACE", "DLLGETCLASSOBJECT", "DLLCANUNLOADNOW",
      "MOAEQUALID", "_DLL_XTRAGETCLASSFORM", "_DLL_XTRAGETCLASSINTERFACE", "_DLL_XTRAGCFINFO",
      "_DLL_XTRAGCIINFO", "_MOACREATE_QBXTRA", "_MOADESTROY_QBXTRA", "_BUILD_QBXTRA_IMOADRXLINGO",
      "_MOACREATE_QBXTRA_IMOADRXLINGO", "_MOADESTROY_QBXTRA_IMOADRXLINGO", "_QBXTRA_IMOADRXLINGO_QUERYINTERFACE",
      "_QBXTRA_IMOADRXLINGO_ADDREF", "_QBXTRA_IMOADRXLINGO_RELEASE", "_QBXTRA_CALL", "_BUILD_QBXTRA_IMOAREGISTER",
      "_MOACREATE_QBXTRA_IMOAREGISTER", "_MOADESTROY_QBXTRA_IMOAREGISTER", "_QBXTRA_IMOAREGISTER_QUERYINTERFACE",
      "_QBXTRA_IMOAREGISTER_ADDREF", "_QBXTRA_IMOAREGISTER_RELEASE", "_QBXTRA_IMOAREGISTER_REGISTER", "WEP",
      "___EXPORTEDSTUB"};
  // A set drops duplicates silently, so the count catches a name listed twice above.
  ASSERT_EQ(expected.size(), 28u);
  std::string command = std::string(QBX_NM) + " -D --defined-only --format=posix '" + hostfix::libraryPath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::set<std::string> exported;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    // In the posix format the name comes first and ends at a space, so a line such as "WEP T 1a2b
    // 10" yields "WEP".
    std::string name(line, std::strcspn(line, " \n"));
    exported.insert(name);
  }
  // Checking the exit status first keeps a failed nm run from looking like missing exports. The
  // set comparison that follows fails on an extra symbol as well as on a missing one.
  ASSERT_EQ(pclose(pipe), 0) << command;
  EXPECT_EQ(exported, expected);
}

}  // namespace
