// The library's exported entry points: the only symbols a host sees.
#pragma once
#include <cstdint>

#include "host/moa.h"

// Gives every entry point C linkage and default visibility, so a host finds it by its plain name.
// A host first asks the DLLGET queries for the class, then gets create, destroy and build
// procedures from them and uses those on its objects. The queries walk the class through the _DLL_
// callbacks, whose untyped context must be the struct each one casts it to.
#define QBX_EXPORT extern "C" __attribute__((visibility("default")))

// Library queries.
QBX_EXPORT MoaError DLLGETCLASSINFO(MoaAllocator* allocator, MoaClassInfoEntry** outList);
// A null or unknown classId gives MOA_E_NO_CLASS and leaves the outputs untouched; each output may
// be null.
QBX_EXPORT MoaError DLLGETCLASSFORM(const MoaId* classId, int32_t* instanceSize, MoaCreateProc* create,
                                    MoaDestroyProc* destroy);
QBX_EXPORT MoaError DLLGETINTERFACE(MoaObject* object, const MoaId* classId, const MoaId* interfaceId,
                                    void** outInterface);
QBX_EXPORT MoaError DLLGETCLASSOBJECT(const MoaId* classId, const MoaId* interfaceId, void** out);
QBX_EXPORT MoaError DLLCANUNLOADNOW(void);
QBX_EXPORT int32_t MOAEQUALID(const MoaId* a, const MoaId* b);

// Callbacks of the library queries.
QBX_EXPORT int32_t _DLL_XTRAGETCLASSFORM(const MoaId* classId, uint32_t classVersion, int32_t instanceSize,
                                         MoaCreateProc create, MoaDestroyProc destroy, void* context);
// Returns 0 on another identifier so the walk goes on, and 1 on a match to end it.
QBX_EXPORT int32_t _DLL_XTRAGETCLASSINTERFACE(const MoaId* classId, uint32_t classVersion, const MoaId* interfaceId,
                                              uint32_t interfaceVersion, MoaBuildProc build, void* context);
// Runs in two passes, counting and then filling: one class and two interfaces make 3 entries, so 4
// * 40 = 160 bytes with the end entry.
QBX_EXPORT int32_t _DLL_XTRAGCFINFO(const MoaId* classId, uint32_t classVersion, int32_t instanceSize,
                                    MoaCreateProc create, MoaDestroyProc destroy, void* context);
QBX_EXPORT int32_t _DLL_XTRAGCIINFO(const MoaId* classId, uint32_t classVersion, const MoaId* interfaceId,
                                    uint32_t interfaceVersion, MoaBuildProc build, void* context);

// The class.
QBX_EXPORT MoaError _MOACREATE_QBXTRA(MoaObject* object);
// Gives back the stored value before the held interfaces, since releasing it needs HostValues.
QBX_EXPORT MoaError _MOADESTROY_QBXTRA(MoaObject* object);

// IMOADRXLINGO.
QBX_EXPORT MoaError _BUILD_QBXTRA_IMOADRXLINGO(MoaObject* owner, void** outInterface);
QBX_EXPORT MoaError _MOACREATE_QBXTRA_IMOADRXLINGO(MoaDrxLingo* self);
QBX_EXPORT MoaError _MOADESTROY_QBXTRA_IMOADRXLINGO(MoaDrxLingo* self);
QBX_EXPORT MoaError _QBXTRA_IMOADRXLINGO_QUERYINTERFACE(MoaDrxLingo* self, const MoaId* interfaceId, void** out);
QBX_EXPORT uint32_t _QBXTRA_IMOADRXLINGO_ADDREF(MoaDrxLingo* self);
// Owner references go 2 at build, 3 after one add, 2 after one release, 0 after the last.
QBX_EXPORT uint32_t _QBXTRA_IMOADRXLINGO_RELEASE(MoaDrxLingo* self);
QBX_EXPORT MoaError _QBXTRA_CALL(MoaDrxLingo* self, MoaCallRecord* record);

// IMOAREGISTER.
QBX_EXPORT MoaError _BUILD_QBXTRA_IMOAREGISTER(MoaObject* owner, void** outInterface);
QBX_EXPORT MoaError _MOACREATE_QBXTRA_IMOAREGISTER(MoaRegister* self);
QBX_EXPORT MoaError _MOADESTROY_QBXTRA_IMOAREGISTER(MoaRegister* self);
QBX_EXPORT MoaError _QBXTRA_IMOAREGISTER_QUERYINTERFACE(MoaRegister* self, const MoaId* interfaceId, void** out);
QBX_EXPORT uint32_t _QBXTRA_IMOAREGISTER_ADDREF(MoaRegister* self);
QBX_EXPORT uint32_t _QBXTRA_IMOAREGISTER_RELEASE(MoaRegister* self);
QBX_EXPORT MoaError _QBXTRA_IMOAREGISTER_REGISTER(MoaRegister* self, MoaCache* cache, MoaDict* xtraDict);

// Run time.
QBX_EXPORT int32_t WEP(int32_t exitType);
QBX_EXPORT int32_t ___EXPORTEDSTUB(void);
