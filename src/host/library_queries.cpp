// What the host asks of the library before it makes any object: the class
// information list, the class form, interfaces by identifier, and whether
// the library may be unloaded. All of them walk the one class the library
// offers with enumerateClass and a callback.
#include <cstring>

#include "host/entry_points.h"
#include "host/xtra.h"

namespace {

constexpr uint32_t kClassVersion = 1;
constexpr uint32_t kInterfaceVersion = 1;
constexpr int32_t kInstanceSize = static_cast<int32_t>(sizeof(qbx::QbXtra));

bool sameId(const MoaId* a, const MoaId* b) {
  uint32_t wa[4], wb[4];
  std::memcpy(wa, a, sizeof wa);
  std::memcpy(wb, b, sizeof wb);
  return wa[0] == wb[0] && wa[1] == wb[1] && wa[2] == wb[2] && wa[3] == wb[3];
}

// Offers the class and then each of its interfaces to the callbacks given;
// the first non-zero callback result ends the walk and is its result.
int32_t enumerateClass(const MoaId* classId, MoaClassCallback classCallback, MoaInterfaceCallback interfaceCallback,
                       void* context) {
  if (classId && !sameId(classId, &QBX_CLASS_ID)) return 0;
  if (classCallback) {
    int32_t r = classCallback(&QBX_CLASS_ID, kClassVersion, kInstanceSize, _MOACREATE_QBXTRA, _MOADESTROY_QBXTRA,
                              context);
    if (r != 0) return r;
  }
  if (interfaceCallback) {
    int32_t r = interfaceCallback(&QBX_CLASS_ID, kClassVersion, &MOA_ID_DRXLINGO, kInterfaceVersion,
                                  _BUILD_QBXTRA_IMOADRXLINGO, context);
    if (r != 0) return r;
    return interfaceCallback(&QBX_CLASS_ID, kClassVersion, &MOA_ID_REGISTER, kInterfaceVersion,
                             _BUILD_QBXTRA_IMOAREGISTER, context);
  }
  return 0;
}

void fillEntry(MoaClassInfoContext* info, const MoaId* classId, uint32_t classVersion, const MoaId* interfaceId,
               uint32_t interfaceVersion) {
  ++info->count;
  if (!info->next) return;
  info->next->classId = *classId;
  info->next->classVersion = classVersion;
  info->next->interfaceId = *interfaceId;
  info->next->interfaceVersion = interfaceVersion;
  ++info->next;
}

}  // namespace

int32_t _DLL_XTRAGETCLASSFORM(const MoaId*, uint32_t, int32_t instanceSize, MoaCreateProc create,
                              MoaDestroyProc destroy, void* context) {
  auto* form = static_cast<MoaClassFormContext*>(context);
  form->instanceSize = instanceSize;
  form->create = create;
  form->destroy = destroy;
  form->found = 1;
  return 1;
}

int32_t _DLL_XTRAGETCLASSINTERFACE(const MoaId*, uint32_t, const MoaId* interfaceId, uint32_t, MoaBuildProc build,
                                   void* context) {
  auto* wanted = static_cast<MoaClassInterfaceContext*>(context);
  if (!sameId(interfaceId, wanted->interfaceId)) return 0;
  wanted->build = build;
  return 1;
}

int32_t _DLL_XTRAGCFINFO(const MoaId* classId, uint32_t classVersion, int32_t, MoaCreateProc, MoaDestroyProc,
                         void* context) {
  fillEntry(static_cast<MoaClassInfoContext*>(context), classId, classVersion, &MOA_ID_CLASS_FACTORY,
            kInterfaceVersion);
  return 0;
}

int32_t _DLL_XTRAGCIINFO(const MoaId* classId, uint32_t classVersion, const MoaId* interfaceId,
                         uint32_t interfaceVersion, MoaBuildProc, void* context) {
  fillEntry(static_cast<MoaClassInfoContext*>(context), classId, classVersion, interfaceId, interfaceVersion);
  return 0;
}

MoaError DLLGETCLASSINFO(MoaAllocator* allocator, MoaClassInfoEntry** outList) {
  if (!outList) return MOA_E_OUT_OF_MEMORY;
  *outList = nullptr;
  MoaClassInfoContext info{0, nullptr};
  enumerateClass(nullptr, _DLL_XTRAGCFINFO, _DLL_XTRAGCIINFO, &info);

  uint32_t bytes = static_cast<uint32_t>(info.count + 1) * sizeof(MoaClassInfoEntry);
  void* block = allocator ? allocator->methods->allocate(allocator, bytes) : nullptr;
  if (!block) return MOA_E_OUT_OF_MEMORY;

  auto* list = static_cast<MoaClassInfoEntry*>(block);
  info = MoaClassInfoContext{0, list};
  enumerateClass(nullptr, _DLL_XTRAGCFINFO, _DLL_XTRAGCIINFO, &info);
  // The entry after the last ends the list; the host reads nothing of it
  // but its IDs, and gets no stray bytes either.
  std::memset(info.next, 0, sizeof(MoaClassInfoEntry));
  *outList = list;
  return MOA_OK;
}

MoaError DLLGETCLASSFORM(const MoaId* classId, int32_t* instanceSize, MoaCreateProc* create,
                         MoaDestroyProc* destroy) {
  MoaClassFormContext form{0, nullptr, nullptr, 0};
  if (classId) enumerateClass(classId, _DLL_XTRAGETCLASSFORM, nullptr, &form);
  if (!form.found) return MOA_E_NO_CLASS;
  if (instanceSize) *instanceSize = form.instanceSize;
  if (create) *create = form.create;
  if (destroy) *destroy = form.destroy;
  return MOA_OK;
}

MoaError DLLGETINTERFACE(MoaObject* object, const MoaId* classId, const MoaId* interfaceId, void** outInterface) {
  MoaClassInterfaceContext wanted{interfaceId, nullptr};
  if (classId && interfaceId) enumerateClass(classId, nullptr, _DLL_XTRAGETCLASSINTERFACE, &wanted);
  if (!wanted.build) return MOA_E_NO_INTERFACE;
  return wanted.build(object, outInterface);
}

MoaError DLLGETCLASSOBJECT(const MoaId*, const MoaId*, void**) { return MOA_E_NO_CLASS; }

MoaError DLLCANUNLOADNOW(void) { return qbx::liveInterfaceObjects() == 0 ? MOA_OK : MOA_E_OBJECTS_ALIVE; }

int32_t MOAEQUALID(const MoaId* a, const MoaId* b) { return a && b && sameId(a, b) ? 1 : 0; }

// Exit procedure and placeholder export the loader expects; neither holds anything.
int32_t WEP(int32_t) { return 1; }
int32_t ___EXPORTEDSTUB(void) { return 0; }
