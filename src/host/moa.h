/* The host's component interfaces as the Quillbox Xtra uses them, and the
 * entry points the Xtra exports. Plain C, so that a host written in C can
 * include it as well as the library and its tests.
 *
 * Every interface is a pointer to a record whose first member points at a
 * method table. Methods are called with the interface itself as the first
 * argument and are numbered from 0 by their position in the table; methods
 * 0 to 2 of every interface are query, add-reference and release. Table
 * positions the Xtra never calls are kept as reserved entries, so that each
 * named method sits at its number. Each side calls a method through the table
 * type of the interface it has in hand (HostValuesMethods for HostValues,
 * MoaUnknownMethods only for an interface known by no other type): the
 * methods are defined for that type, and a call through another function
 * type is undefined even where the layouts match.
 *
 * Addresses are the width of the platform; every other width is fixed.
 */
#ifndef QBX_HOST_MOA_H
#define QBX_HOST_MOA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Identifiers and result codes ------------------------------------ */

/* A 16-byte identifier, compared as four 32-bit words. */
typedef struct MoaId {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} MoaId;

#define MOA_ID(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
  { d1, d2, d3, { b0, b1, b2, b3, b4, b5, b6, b7 } }

/* Result codes given to the host. 0 is success; any other value is a failure. */
typedef uint32_t MoaError;
#define MOA_OK ((MoaError)0)
#define MOA_E_OUT_OF_MEMORY ((MoaError)0x80040002u)
#define MOA_E_OBJECTS_ALIVE ((MoaError)0x80040003u)
#define MOA_E_NO_INTERFACE ((MoaError)0x80040004u)
#define MOA_E_NO_CLASS ((MoaError)0x80040005u)

/* The class of the Xtra and its two interfaces. */
static const MoaId QBX_CLASS_ID =
    MOA_ID(0x5B3C1E27u, 0x8D40u, 0x4A6Fu, 0x9E, 0x12, 0x3C, 0x7D, 0x5A, 0x0B, 0x8F, 0x41);
static const MoaId MOA_ID_DRXLINGO =
    MOA_ID(0xAC401FB6u, 0x0001u, 0xF9B0u, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
static const MoaId MOA_ID_REGISTER =
    MOA_ID(0xAC3E7803u, 0x0002u, 0x8FE5u, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
/* Named by the class entry of the class information list. */
static const MoaId MOA_ID_CLASS_FACTORY =
    MOA_ID(0x00000001u, 0x0000u, 0x0000u, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

/* The host interfaces an Xtra object asks for when it is created, in order. */
static const MoaId MOA_ID_HOST_1 =
    MOA_ID(0xAB9D9921u, 0x7F02u, 0x2F99u, 0x48, 0x7F, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
static const MoaId MOA_ID_HOST_2 =
    MOA_ID(0x3A698C20u, 0x39C3u, 0x101Cu, 0x9A, 0x9F, 0x00, 0x00, 0xC0, 0xDD, 0xAA, 0x4B);
static const MoaId MOA_ID_HOST_3 =
    MOA_ID(0xACC7E2B8u, 0x000Au, 0xB4D0u, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
static const MoaId MOA_ID_HOST_VALUES =
    MOA_ID(0xAC96CF89u, 0x0045u, 0x5879u, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB);
static const MoaId MOA_ID_HOST_5 =
    MOA_ID(0xAC96CF98u, 0x0045u, 0x5C0Bu, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB);
static const MoaId MOA_ID_HOST_SCRIPTING =
    MOA_ID(0xAC401B78u, 0x0000u, 0xFA7Du, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
static const MoaId MOA_ID_HOST_7 =
    MOA_ID(0xAC96CFC0u, 0x0045u, 0x6597u, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB);

/* A table position the Xtra never calls. */
typedef void (*MoaReserved)(void);

/* ---- Host values ------------------------------------------------------ */

/* An 8-byte script value. Only the host looks into it; it may count
 * references, so whoever is handed one by a method that makes or fetches a
 * value owns one reference and releases it. */
typedef struct MoaValue {
  uint32_t words[2];
} MoaValue;

/* A symbol: the host's number for a name. */
typedef int32_t MoaSymbol;

/* Type codes of method 10 of HostValues. The Xtra relies on 1, 3 and 6;
 * the others are this definition's choice. */
#define MOA_TYPE_VOID 0
#define MOA_TYPE_INTEGER 1
#define MOA_TYPE_SYMBOL 2
#define MOA_TYPE_STRING 3
#define MOA_TYPE_OBJECT 4
#define MOA_TYPE_LIST 5
#define MOA_TYPE_FLOAT 6

/* ---- The plain interface ---------------------------------------------- */

typedef struct MoaUnknown MoaUnknown;
typedef struct MoaUnknownMethods {
  MoaError (*queryInterface)(MoaUnknown* self, const MoaId* interfaceId, void** out); /* 0 */
  uint32_t (*addRef)(MoaUnknown* self);                                               /* 1 */
  uint32_t (*release)(MoaUnknown* self);                                              /* 2 */
} MoaUnknownMethods;
struct MoaUnknown {
  const MoaUnknownMethods* methods;
};

/* ---- The host callback and allocator of an object --------------------- */

/* Method 0 hands out the host interface named by the identifier, with one
 * reference that the asker releases; a failure leaves nothing to release. */
typedef struct MoaCallback MoaCallback;
typedef struct MoaCallbackMethods {
  MoaError (*queryInterface)(MoaCallback* self, const MoaId* interfaceId, void** out); /* 0 */
  uint32_t (*addRef)(MoaCallback* self);                                               /* 1 */
  uint32_t (*release)(MoaCallback* self);                                              /* 2 */
} MoaCallbackMethods;
struct MoaCallback {
  const MoaCallbackMethods* methods;
};

typedef struct MoaAllocator MoaAllocator;
typedef struct MoaAllocatorMethods {
  MoaError (*queryInterface)(MoaAllocator* self, const MoaId* interfaceId, void** out); /* 0 */
  uint32_t (*addRef)(MoaAllocator* self);                                               /* 1 */
  uint32_t (*release)(MoaAllocator* self);                                              /* 2 */
  void* (*allocate)(MoaAllocator* self, uint32_t size);  /* 3: null when out of memory */
  void (*free)(MoaAllocator* self, void* block);         /* 4 */
} MoaAllocatorMethods;
struct MoaAllocator {
  const MoaAllocatorMethods* methods;
};

/* ---- Objects ---------------------------------------------------------- */

/* The header the host puts at the start of every object it creates for a
 * class. The methods are the object's own query, add-reference and release,
 * which the host implements; hostData is the host's own. The host allocates
 * an object zero-filled with the instance size the class declares. */
typedef struct MoaObject MoaObject;
typedef struct MoaObjectMethods {
  MoaError (*queryInterface)(MoaObject* self, const MoaId* interfaceId, void** out); /* 0 */
  uint32_t (*addRef)(MoaObject* self);                                               /* 1 */
  uint32_t (*release)(MoaObject* self);                                              /* 2 */
} MoaObjectMethods;
struct MoaObject {
  const MoaObjectMethods* methods;
  MoaCallback* callback;
  MoaAllocator* allocator;
  void* hostData;
};

typedef MoaError (*MoaCreateProc)(MoaObject* object);
typedef MoaError (*MoaDestroyProc)(MoaObject* object);
/* Makes an interface object for the owner, with one reference. */
typedef MoaError (*MoaBuildProc)(MoaObject* owner, void** outInterface);

/* ---- The class information list --------------------------------------- */

/* One 40-byte entry; the list ends with an entry whose two IDs are zero. */
typedef struct MoaClassInfoEntry {
  MoaId classId;
  uint32_t classVersion;
  MoaId interfaceId;
  uint32_t interfaceVersion;
} MoaClassInfoEntry;

/* Callbacks of the class walk; a non-zero result stops the walk. */
typedef int32_t (*MoaClassCallback)(const MoaId* classId, uint32_t classVersion, int32_t instanceSize,
                                    MoaCreateProc create, MoaDestroyProc destroy, void* context);
typedef int32_t (*MoaInterfaceCallback)(const MoaId* classId, uint32_t classVersion, const MoaId* interfaceId,
                                        uint32_t interfaceVersion, MoaBuildProc build, void* context);

/* Contexts of the exported walk callbacks. */
typedef struct MoaClassFormContext {
  int32_t instanceSize;
  MoaCreateProc create;
  MoaDestroyProc destroy;
  int32_t found;
} MoaClassFormContext;
typedef struct MoaClassInterfaceContext {
  const MoaId* interfaceId; /* the interface looked for */
  MoaBuildProc build;       /* set when found */
} MoaClassInterfaceContext;
typedef struct MoaClassInfoContext {
  int32_t count;
  MoaClassInfoEntry* next; /* null: count only */
} MoaClassInfoContext;

/* ---- HostValues -------------------------------------------------------- */

/* Texts: method 16 gives the length of a value's text form without its
 * terminator; method 17 copies at most `size` characters of it and a zero
 * byte, so the buffer holds size + 1 bytes. */
typedef struct HostValues HostValues;
typedef struct HostValuesMethods {
  MoaError (*queryInterface)(HostValues* self, const MoaId* interfaceId, void** out); /* 0 */
  uint32_t (*addRef)(HostValues* self);                                               /* 1 */
  uint32_t (*release)(HostValues* self);                                              /* 2 */
  MoaReserved reserved3[5];                                                           /* 3-7 */
  MoaError (*nameToSymbol)(HostValues* self, const char* name, MoaSymbol* out);       /* 8 */
  MoaReserved reserved9;                                                              /* 9 */
  MoaError (*valueType)(HostValues* self, const MoaValue* value, int32_t* type);      /* 10 */
  MoaError (*addValueRef)(HostValues* self, const MoaValue* value);                   /* 11 */
  MoaError (*releaseValue)(HostValues* self, MoaValue* value);                        /* 12 */
  MoaError (*valueToInteger)(HostValues* self, const MoaValue* value, int32_t* out);  /* 13 */
  MoaReserved reserved14;                                                             /* 14 */
  MoaError (*valueToFloat)(HostValues* self, const MoaValue* value, double* out);     /* 15 */
  MoaError (*textLength)(HostValues* self, const MoaValue* value, int32_t* length);   /* 16 */
  MoaError (*copyText)(HostValues* self, const MoaValue* value, char* buffer, int32_t size); /* 17 */
  MoaReserved reserved18[4];                                                          /* 18-21 */
  MoaError (*integerToValue)(HostValues* self, int32_t number, MoaValue* out);        /* 22 */
  MoaReserved reserved23[2];                                                          /* 23-24 */
  MoaError (*textToString)(HostValues* self, const char* text, MoaValue* out);        /* 25 */
} HostValuesMethods;
struct HostValues {
  const HostValuesMethods* methods;
};

/* ---- HostScripting ----------------------------------------------------- */

/* Method 6 hands out an interface (with one reference) that a Call holds
 * for its duration. Method 9 writes the full path of a named host file,
 * zero-terminated within `size` bytes. Method 13 gives the value of a global
 * with one reference; method 14 makes the global hold its own reference to
 * the value. */
typedef struct HostScripting HostScripting;
typedef struct HostScriptingMethods {
  MoaError (*queryInterface)(HostScripting* self, const MoaId* interfaceId, void** out); /* 0 */
  uint32_t (*addRef)(HostScripting* self);                                               /* 1 */
  uint32_t (*release)(HostScripting* self);                                              /* 2 */
  MoaReserved reserved3[3];                                                              /* 3-5 */
  MoaError (*callInterface)(HostScripting* self, MoaUnknown** out);                      /* 6 */
  MoaReserved reserved7[2];                                                              /* 7-8 */
  MoaError (*hostFilePath)(HostScripting* self, const char* fileName, char* buffer, int32_t size); /* 9 */
  MoaReserved reserved10[3];                                                             /* 10-12 */
  MoaError (*globalValue)(HostScripting* self, MoaSymbol name, MoaValue* out);           /* 13 */
  MoaError (*setGlobal)(HostScripting* self, MoaSymbol name, const MoaValue* value);     /* 14 */
} HostScriptingMethods;
struct HostScripting {
  const HostScriptingMethods* methods;
};

/* ---- Registration: the cache and its dictionaries ---------------------- */

/* Dictionary entry types. */
#define MOA_DICT_TEXT 9 /* a zero-terminated text; size 0 means measure it */

typedef struct MoaDict MoaDict;
typedef struct MoaDictMethods {
  MoaError (*queryInterface)(MoaDict* self, const MoaId* interfaceId, void** out); /* 0 */
  uint32_t (*addRef)(MoaDict* self);                                               /* 1 */
  uint32_t (*release)(MoaDict* self);                                              /* 2 */
  MoaReserved reserved3[3];                                                        /* 3-5 */
  MoaError (*put)(MoaDict* self, int32_t type, const void* data, int32_t size, const char* key); /* 6 */
} MoaDictMethods;
struct MoaDict {
  const MoaDictMethods* methods;
};

/* Method 7 gives the registry dictionary of a class's interface inside an
 * Xtra's dictionary; the cache keeps it, so the caller does not release it. */
typedef struct MoaCache MoaCache;
typedef struct MoaCacheMethods {
  MoaError (*queryInterface)(MoaCache* self, const MoaId* interfaceId, void** out); /* 0 */
  uint32_t (*addRef)(MoaCache* self);                                               /* 1 */
  uint32_t (*release)(MoaCache* self);                                              /* 2 */
  MoaReserved reserved3[4];                                                         /* 3-6 */
  MoaError (*registryDict)(MoaCache* self, MoaDict* xtraDict, const MoaId* classId, const MoaId* interfaceId,
                           MoaDict** out);                                          /* 7 */
} MoaCacheMethods;
struct MoaCache {
  const MoaCacheMethods* methods;
};

/* ---- The Xtra's interfaces --------------------------------------------- */

/* The host's record of one script call of the Xtra. */
typedef struct MoaCallRecord {
  uint32_t hostWords[2]; /* the host's own */
  int32_t selector;      /* position of the called method in the message table, from 0 */
  MoaValue result;       /* the value given back to the script */
  int32_t argCount;
  MoaValue* args;        /* argCount values */
} MoaCallRecord;

typedef struct MoaDrxLingo MoaDrxLingo;
typedef struct MoaDrxLingoMethods {
  MoaError (*queryInterface)(MoaDrxLingo* self, const MoaId* interfaceId, void** out); /* 0 */
  uint32_t (*addRef)(MoaDrxLingo* self);                                               /* 1 */
  uint32_t (*release)(MoaDrxLingo* self);                                              /* 2 */
  MoaError (*call)(MoaDrxLingo* self, MoaCallRecord* record);                          /* 3 */
} MoaDrxLingoMethods;
struct MoaDrxLingo {
  const MoaDrxLingoMethods* methods;
};

typedef struct MoaRegister MoaRegister;
typedef struct MoaRegisterMethods {
  MoaError (*queryInterface)(MoaRegister* self, const MoaId* interfaceId, void** out); /* 0 */
  uint32_t (*addRef)(MoaRegister* self);                                               /* 1 */
  uint32_t (*release)(MoaRegister* self);                                              /* 2 */
  MoaError (*registerXtra)(MoaRegister* self, MoaCache* cache, MoaDict* xtraDict);     /* 3 */
} MoaRegisterMethods;
struct MoaRegister {
  const MoaRegisterMethods* methods;
};

/* ---- Exported entry points, as a host finds them by name ------------- */

typedef MoaError (*MoaGetClassInfoProc)(MoaAllocator* allocator, MoaClassInfoEntry** outList);
typedef MoaError (*MoaGetClassFormProc)(const MoaId* classId, int32_t* instanceSize, MoaCreateProc* create,
                                        MoaDestroyProc* destroy);
typedef MoaError (*MoaGetInterfaceProc)(MoaObject* object, const MoaId* classId, const MoaId* interfaceId,
                                        void** outInterface);
typedef MoaError (*MoaGetClassObjectProc)(const MoaId* classId, const MoaId* interfaceId, void** out);
typedef MoaError (*MoaCanUnloadNowProc)(void);
typedef int32_t (*MoaEqualIdProc)(const MoaId* a, const MoaId* b);

/* The handlers of the message table the Xtra registers, in selector order. */
#define QBX_SELECTOR_NEW 0
#define QBX_SELECTOR_FORGET 1
#define QBX_SELECTOR_GETV 2
#define QBX_SELECTOR_SETV 3
#define QBX_SELECTOR_QUILLBOX 4

#ifdef __cplusplus
} /* extern "C" */
#define QBX_MOA_ASSERT(cond) static_assert(cond, #cond)
#else
#define QBX_MOA_ASSERT(cond) _Static_assert(cond, #cond)
#endif

/* Layouts the host and the Xtra must agree on. */
#define QBX_MOA_SLOT(table, method, n) QBX_MOA_ASSERT(offsetof(table, method) == (n) * sizeof(void (*)(void)))
QBX_MOA_ASSERT(sizeof(MoaId) == 16);
QBX_MOA_ASSERT(sizeof(MoaValue) == 8);
QBX_MOA_ASSERT(sizeof(MoaClassInfoEntry) == 40);
QBX_MOA_ASSERT(offsetof(MoaCallRecord, selector) == 8);
QBX_MOA_ASSERT(offsetof(MoaCallRecord, result) == 12);
QBX_MOA_ASSERT(offsetof(MoaCallRecord, argCount) == 20);
QBX_MOA_SLOT(MoaAllocatorMethods, allocate, 3);
QBX_MOA_SLOT(MoaAllocatorMethods, free, 4);
QBX_MOA_SLOT(HostValuesMethods, nameToSymbol, 8);
QBX_MOA_SLOT(HostValuesMethods, valueType, 10);
QBX_MOA_SLOT(HostValuesMethods, addValueRef, 11);
QBX_MOA_SLOT(HostValuesMethods, releaseValue, 12);
QBX_MOA_SLOT(HostValuesMethods, valueToInteger, 13);
QBX_MOA_SLOT(HostValuesMethods, valueToFloat, 15);
QBX_MOA_SLOT(HostValuesMethods, textLength, 16);
QBX_MOA_SLOT(HostValuesMethods, copyText, 17);
QBX_MOA_SLOT(HostValuesMethods, integerToValue, 22);
QBX_MOA_SLOT(HostValuesMethods, textToString, 25);
QBX_MOA_SLOT(HostScriptingMethods, callInterface, 6);
QBX_MOA_SLOT(HostScriptingMethods, hostFilePath, 9);
QBX_MOA_SLOT(HostScriptingMethods, globalValue, 13);
QBX_MOA_SLOT(HostScriptingMethods, setGlobal, 14);
QBX_MOA_SLOT(MoaDictMethods, put, 6);
QBX_MOA_SLOT(MoaCacheMethods, registryDict, 7);
QBX_MOA_SLOT(MoaDrxLingoMethods, call, 3);
QBX_MOA_SLOT(MoaRegisterMethods, registerXtra, 3);
#undef QBX_MOA_SLOT

#endif /* QBX_HOST_MOA_H */
