// The Xtra's own objects: the QBXtra instance the host allocates, the
// interface objects handed to the host, and what the Call method shares with
// the host services.
#pragma once
#include <cstdint>

#include "command/host_services.h"
#include "host/moa.h"

namespace qbx {

// Positions of the host interfaces an instance holds, in the order they are
// asked for at creation.
enum HeldInterface : int {
  kHeld1, kHeld2, kHeld3, kHeldValues, kHeld5, kHeldScripting, kHeld7, kHeldCount
};

// One instance of the class; the host allocates it with the instance size
// the class form declares and fills the header.
struct QbXtra {
  MoaObject header;
  void* held[kHeldCount];       // host interfaces; null when the host refused one
  MoaUnknown* callInterface;    // handed out by HostScripting for one Call
  MoaValue storedValue;         // kept for getv and setv
  uint32_t holdsValue;          // storedValue carries a reference of the instance
  // Symbols of the globals the engine names, asked of the host once each: the
  // session and flag globals are read and written at every command. A host's
  // symbols stay what they are while the instance holds its HostValues.
  struct KnownSymbol {
    char name[24];              // "" marks a free entry
    MoaSymbol symbol;
    uint32_t used;              // when last asked for, to drop the oldest
  } symbols[8];
  uint32_t symbolClock;
  // The engine globals' symbols, asked for at their first use by the instance.
  MoaSymbol engineSymbols[kEngineGlobals];
  uint8_t knowsEngineSymbol[kEngineGlobals];

  HostValues* values() const { return static_cast<HostValues*>(held[kHeldValues]); }
  HostScripting* scripting() const { return static_cast<HostScripting*>(held[kHeldScripting]); }
};

// One interface of one instance. The host sees its address as the interface.
struct InterfaceObject {
  const void* methods;
  QbXtra* owner;
  uint32_t refCount;
};

// The interface the Call in progress arrived through; null between Calls.
extern InterfaceObject* currentXtra;

// The host services of the Call in progress, acting through currentXtra.
HostServices& xtraServices();

// The value's text form in a new TextHandle; nullptr when no block can be had.
TextHandle* valueText(HostValues* values, const MoaValue& value);
// The same in two steps: the length of the text as the host gives it, then
// the text, its terminator and a spare byte into a block of length + 2 bytes
// (a new TextHandle, or nullptr when no block can be had).
int32_t valueTextLength(HostValues* values, const MoaValue& value);
void copyValueText(HostValues* values, const MoaValue& value, char* block, int32_t length);
TextHandle* valueText(HostValues* values, const MoaValue& value, int32_t length);

// Live interface objects of the library.
int32_t liveInterfaceObjects();

}  // namespace qbx
