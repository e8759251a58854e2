// The QBXtra instance and its interface objects. An interface object keeps
// two references to its owner while it lives, plus one per reference of its
// own beyond the first, so that the owner outlives every interface the host
// still holds.
#include "host/entry_points.h"
#include "host/xtra.h"

namespace qbx {

namespace {

// Live interface objects of the library; the host may unload it at 0.
int32_t objectCount = 0;

// Asked for at creation, one per held field, in order.
const MoaId* const kHeldIds[kHeldCount] = {
    &MOA_ID_HOST_1, &MOA_ID_HOST_2,         &MOA_ID_HOST_3, &MOA_ID_HOST_VALUES,
    &MOA_ID_HOST_5, &MOA_ID_HOST_SCRIPTING, &MOA_ID_HOST_7,
};

// The Lingo handlers, one method line each, in selector order.
constexpr char kMessageTable[] =
    "xtra Quillbox\n"
    "new object me\n"
    "forget object me\n"
    "getv object me --> any\n"
    "setv object me, any object\n"
    "-- QBXtra --\n"
    "*Quillbox * -- Quillbox entry call\n";

const MoaDrxLingoMethods kDrxLingoMethods = {
    _QBXTRA_IMOADRXLINGO_QUERYINTERFACE,
    _QBXTRA_IMOADRXLINGO_ADDREF,
    _QBXTRA_IMOADRXLINGO_RELEASE,
    _QBXTRA_CALL,
};

const MoaRegisterMethods kRegisterMethods = {
    _QBXTRA_IMOAREGISTER_QUERYINTERFACE,
    _QBXTRA_IMOAREGISTER_ADDREF,
    _QBXTRA_IMOAREGISTER_RELEASE,
    _QBXTRA_IMOAREGISTER_REGISTER,
};

using InterfaceHook = MoaError (*)(InterfaceObject*);

uint32_t addOwnerRef(QbXtra* owner) { return owner->header.methods->addRef(&owner->header); }
void releaseOwner(QbXtra* owner) { owner->header.methods->release(&owner->header); }

MoaError buildInterface(MoaObject* ownerObject, void** outInterface, const void* methods, InterfaceHook create,
                        InterfaceHook destroy);

uint32_t addInterfaceRef(InterfaceObject* self) {
  addOwnerRef(self->owner);
  return ++self->refCount;
}

uint32_t releaseInterface(InterfaceObject* self, InterfaceHook destroy) {
  QbXtra* owner = self->owner;
  uint32_t count = --self->refCount;
  if (count == 0) {
    destroy(self);
    MoaAllocator* allocator = owner->header.allocator;
    allocator->methods->free(allocator, self);
    --objectCount;
    releaseOwner(owner);
  }
  releaseOwner(owner);
  return count;
}

MoaError buildInterface(MoaObject* ownerObject, void** outInterface, const void* methods, InterfaceHook create,
                        InterfaceHook destroy) {
  if (!outInterface) return MOA_E_NO_INTERFACE;
  *outInterface = nullptr;
  auto* owner = reinterpret_cast<QbXtra*>(ownerObject);
  MoaAllocator* allocator = owner ? owner->header.allocator : nullptr;
  void* block = allocator ? allocator->methods->allocate(allocator, sizeof(InterfaceObject)) : nullptr;
  if (!block) return MOA_E_OUT_OF_MEMORY;

  auto* self = static_cast<InterfaceObject*>(block);
  self->methods = methods;
  self->owner = owner;
  self->refCount = 1;
  addOwnerRef(owner);
  addOwnerRef(owner);
  ++objectCount;

  if (MoaError r = create(self); r != MOA_OK) {
    releaseInterface(self, destroy);
    return r;
  }
  *outInterface = self;
  return MOA_OK;
}

InterfaceObject* asObject(void* iface) { return static_cast<InterfaceObject*>(iface); }

MoaError forwardQuery(InterfaceObject* self, const MoaId* interfaceId, void** out) {
  MoaObject* owner = &self->owner->header;
  return owner->methods->queryInterface(owner, interfaceId, out);
}

// Neither interface keeps anything beyond the object itself.
MoaError createDrxLingo(InterfaceObject* self) { return _MOACREATE_QBXTRA_IMOADRXLINGO(reinterpret_cast<MoaDrxLingo*>(self)); }
MoaError destroyDrxLingo(InterfaceObject* self) { return _MOADESTROY_QBXTRA_IMOADRXLINGO(reinterpret_cast<MoaDrxLingo*>(self)); }
MoaError createRegister(InterfaceObject* self) { return _MOACREATE_QBXTRA_IMOAREGISTER(reinterpret_cast<MoaRegister*>(self)); }
MoaError destroyRegister(InterfaceObject* self) { return _MOADESTROY_QBXTRA_IMOAREGISTER(reinterpret_cast<MoaRegister*>(self)); }

}  // namespace

int32_t liveInterfaceObjects() { return objectCount; }

}  // namespace qbx

using qbx::asObject;

MoaError _MOACREATE_QBXTRA(MoaObject* object) {
  auto* xtra = reinterpret_cast<qbx::QbXtra*>(object);
  MoaCallback* callback = object->callback;
  for (int i = 0; i < qbx::kHeldCount; ++i) {
    void* held = nullptr;
    // A refused interface stays null; the Call checks for the ones it uses.
    if (!callback || callback->methods->queryInterface(callback, qbx::kHeldIds[i], &held) != MOA_OK) held = nullptr;
    xtra->held[i] = held;
  }
  xtra->callInterface = nullptr;
  xtra->storedValue = MoaValue{};
  xtra->holdsValue = 0;
  for (auto& known : xtra->symbols) known = {};
  xtra->symbolClock = 0;
  for (int i = 0; i < qbx::kEngineGlobals; ++i) {
    xtra->engineSymbols[i] = 0;
    xtra->knowsEngineSymbol[i] = 0;
  }
  return MOA_OK;
}

MoaError _MOADESTROY_QBXTRA(MoaObject* object) {
  auto* xtra = reinterpret_cast<qbx::QbXtra*>(object);
  // A value a script set and never forgot would otherwise keep its reference forever.
  if (xtra->holdsValue && xtra->values()) {
    xtra->holdsValue = 0;
    xtra->values()->methods->releaseValue(xtra->values(), &xtra->storedValue);
  }
  // Each is released through its own method table type: the host defines
  // HostValues' and HostScripting's release for those interfaces, not for a
  // plain one, and a call through another function type is undefined.
  for (int i = 0; i < qbx::kHeldCount; ++i) {
    void* held = xtra->held[i];
    if (!held) continue;
    xtra->held[i] = nullptr;
    if (i == qbx::kHeldValues) {
      auto* values = static_cast<HostValues*>(held);
      values->methods->release(values);
    } else if (i == qbx::kHeldScripting) {
      auto* scripting = static_cast<HostScripting*>(held);
      scripting->methods->release(scripting);
    } else {
      auto* iface = static_cast<MoaUnknown*>(held);
      iface->methods->release(iface);
    }
  }
  return MOA_OK;
}

MoaError _BUILD_QBXTRA_IMOADRXLINGO(MoaObject* owner, void** outInterface) {
  return qbx::buildInterface(owner, outInterface, &qbx::kDrxLingoMethods, qbx::createDrxLingo, qbx::destroyDrxLingo);
}
MoaError _MOACREATE_QBXTRA_IMOADRXLINGO(MoaDrxLingo*) { return MOA_OK; }
MoaError _MOADESTROY_QBXTRA_IMOADRXLINGO(MoaDrxLingo*) { return MOA_OK; }
MoaError _QBXTRA_IMOADRXLINGO_QUERYINTERFACE(MoaDrxLingo* self, const MoaId* interfaceId, void** out) {
  return qbx::forwardQuery(asObject(self), interfaceId, out);
}
uint32_t _QBXTRA_IMOADRXLINGO_ADDREF(MoaDrxLingo* self) { return qbx::addInterfaceRef(asObject(self)); }
uint32_t _QBXTRA_IMOADRXLINGO_RELEASE(MoaDrxLingo* self) {
  return qbx::releaseInterface(asObject(self), qbx::destroyDrxLingo);
}

MoaError _BUILD_QBXTRA_IMOAREGISTER(MoaObject* owner, void** outInterface) {
  return qbx::buildInterface(owner, outInterface, &qbx::kRegisterMethods, qbx::createRegister, qbx::destroyRegister);
}
MoaError _MOACREATE_QBXTRA_IMOAREGISTER(MoaRegister*) { return MOA_OK; }
MoaError _MOADESTROY_QBXTRA_IMOAREGISTER(MoaRegister*) { return MOA_OK; }
MoaError _QBXTRA_IMOAREGISTER_QUERYINTERFACE(MoaRegister* self, const MoaId* interfaceId, void** out) {
  return qbx::forwardQuery(asObject(self), interfaceId, out);
}
uint32_t _QBXTRA_IMOAREGISTER_ADDREF(MoaRegister* self) { return qbx::addInterfaceRef(asObject(self)); }
uint32_t _QBXTRA_IMOAREGISTER_RELEASE(MoaRegister* self) {
  return qbx::releaseInterface(asObject(self), qbx::destroyRegister);
}

MoaError _QBXTRA_IMOAREGISTER_REGISTER(MoaRegister*, MoaCache* cache, MoaDict* xtraDict) {
  if (!cache) return MOA_E_NO_INTERFACE;
  MoaDict* registry = nullptr;
  MoaError r = cache->methods->registryDict(cache, xtraDict, &QBX_CLASS_ID, &MOA_ID_DRXLINGO, &registry);
  if (r != MOA_OK) return r;
  if (!registry) return MOA_E_NO_INTERFACE;
  return registry->methods->put(registry, MOA_DICT_TEXT, qbx::kMessageTable, 0, "msgTable");
}
