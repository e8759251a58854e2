// Slot lists: numbered fixed-size slots with a free chain and any number of
// used chains linked through the first two words of every slot.
//
// Header words (as the list keeps them):
//   firstFree  first slot on the free chain; == capacity when none is free
//   capacity   number of slots
//   slotSize   nominal bytes per slot (decides the 65,535-byte block limit)
//   growth     slots added when the list is full
// Slot word 0 (next): next free slot on the free chain (last points at
// capacity), or the next slot of a used chain / -1. Word 1 (prev): previous
// slot of a used chain / -1.
//
// Slots are addressed by number. Storage is a deque, so growing the list does
// not move slots already handed out; code still names slots by number, since
// that is what scripts and the session block see.
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <type_traits>

#include "command/errors.h"

namespace qbx {

// A list block may not pass 65,535 bytes: header (8) plus capacity x slotSize.
constexpr int32_t kSlotListByteLimit = 65535;

template <class T>  // T starts with int16_t next, prev
struct SlotList {
  int16_t firstFree = 0;
  int16_t capacity = 0;
  int16_t slotSize = 0;
  int16_t growth = 0;
  std::deque<T> slots;

  T& operator[](int16_t i) { return slots[static_cast<size_t>(i)]; }
  const T& operator[](int16_t i) const { return slots[static_cast<size_t>(i)]; }
  bool valid(int16_t i) const { return i >= 0 && i < capacity; }
};

// Builds a list with all slots on the free chain in ascending order. Values of
// 0 or less are taken as 1. Returns nullptr with -900 when the block would
// pass the byte limit.
template <class T>
SlotList<T>* createSlotList(int16_t capacity, int16_t slotSize, int16_t growth) {
  if (capacity <= 0) capacity = 1;
  if (slotSize <= 0) slotSize = 1;
  if (growth <= 0) growth = 1;
  if (8 + int32_t(capacity) * slotSize > kSlotListByteLimit) {
    setError(kErrNoMemory);
    return nullptr;
  }
  auto* list = new (std::nothrow) SlotList<T>();
  if (!list) {
    setError(kErrNoMemory);
    return nullptr;
  }
  list->capacity = capacity;
  list->slotSize = slotSize;
  list->growth = growth;
  list->slots.resize(static_cast<size_t>(capacity));
  for (int16_t i = 0; i < capacity; ++i) list->slots[i].next = static_cast<int16_t>(i + 1);
  list->firstFree = 0;
  return list;
}

template <class T>
void freeSlotList(SlotList<T>* list) {
  delete list;
}

// Takes the first free slot (growing the list when none is free) and links it
// as a chain of its own (after < 0) or directly after slot `after`. Bytes past
// the two link words are zeroed. -1 with -900 when the list cannot grow.
template <class T>
int16_t allocSlot(SlotList<T>& list, int16_t after) {
  if (list.firstFree >= list.capacity) {
    int32_t newCapacity = int32_t(list.capacity) + list.growth;
    if (newCapacity > INT16_MAX || 8 + newCapacity * list.slotSize > kSlotListByteLimit) {
      setError(kErrNoMemory);
      return -1;
    }
    list.slots.resize(static_cast<size_t>(newCapacity));
    for (int32_t k = list.capacity; k < newCapacity; ++k)
      list.slots[static_cast<size_t>(k)].next = static_cast<int16_t>(k + 1);
    list.capacity = static_cast<int16_t>(newCapacity);
  }
  int16_t slot = list.firstFree;
  list.firstFree = list[slot].next;
  // Cleared in place: a node slot is over 500 bytes, and a path takes one
  // at every level of every search.
  T& fresh = list[slot];
  if constexpr (std::is_trivially_copyable_v<T>) std::memset(static_cast<void*>(&fresh), 0, sizeof(T));
  else fresh = T{};
  if (after < 0) {
    fresh.next = -1;
    fresh.prev = -1;
  } else {
    fresh.prev = after;
    fresh.next = list[after].next;
    list[after].next = slot;
  }
  if (fresh.next >= 0) list[fresh.next].prev = slot;
  return slot;
}

// Unlinks the slot and puts it at the front of the free chain. Returns its
// prev when that is 0 or more, else its next (possibly -1). A number outside
// the list sets -950 and returns -2.
template <class T>
int16_t releaseSlot(SlotList<T>& list, int16_t slot) {
  if (!list.valid(slot)) {
    setError(kErrInternal);
    return -2;
  }
  T& s = list[slot];
  int16_t next = s.next, prev = s.prev;
  if (next >= 0 && list.valid(next)) list[next].prev = prev;
  if (prev >= 0 && list.valid(prev)) list[prev].next = next;
  s.next = list.firstFree;
  list.firstFree = slot;
  return prev >= 0 ? prev : next;
}

// Releases every slot of the chain that holds `slot`, whichever slot it is.
template <class T>
void releaseChain(SlotList<T>& list, int16_t slot) {
  while (slot >= 0) slot = releaseSlot(list, slot);
}

}  // namespace qbx
