// Slot lists: the free chain, growth, allocation and release, numbers
// outside the list and the block limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command/errors.h"
#include "table/engine.h"

namespace {

// The two 16-bit links and the 32-bit payload make 8 bytes, the slot size most tests here pass.
// The payload stands for user data, so a test can see growth keep it and allocation clear it.
struct Slot {
  int16_t next, prev;
  int32_t payload;
};

// The slots on the free chain, in chain order.
std::vector<int16_t> freeChain(const qbx::SlotList<Slot>& list) {
  std::vector<int16_t> chain;
  // A number that reaches capacity ends the chain. The size test is there for a chain that loops:
  // with capacity 4 the walk stops at five entries, and the comparison fails instead of the test
  // hanging.
  for (int16_t s = list.firstFree; s < list.capacity && chain.size() <= size_t(list.capacity); s = list[s].next)
    chain.push_back(s);
  return chain;
}

// TearDown frees whatever list points to at the end, so a test that makes a second list must free
// the first itself. lastError is shared by the whole engine and is cleared first, so a code left
// by an earlier test can't be taken for a new one.
class SlotLists : public ::testing::Test {
 protected:
  void SetUp() override { qbx::engine.lastError = 0; }
  void TearDown() override { qbx::freeSlotList(list); }
  qbx::SlotList<Slot>* list = nullptr;
};

}  // namespace

TEST_F(SlotLists, CreatePutsEverySlotOnTheFreeChainInOrder) {
  // Capacity, slot size and growth below 1 are raised to 1 rather than refused.
  list = qbx::createSlotList<Slot>(0, -3, 0);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->capacity, 1);
  EXPECT_EQ(list->slotSize, 1);
  EXPECT_EQ(list->growth, 1);
  qbx::freeSlotList(list);

  list = qbx::createSlotList<Slot>(4, 8, 2);
  EXPECT_EQ(list->firstFree, 0);
  EXPECT_EQ(freeChain(*list), (std::vector<int16_t>{0, 1, 2, 3}));
  EXPECT_EQ((*list)[3].next, 4) << "the last free slot points at capacity";
}

TEST_F(SlotLists, GrowingKeepsSlotsAndTheirContents) {
  list = qbx::createSlotList<Slot>(5, 8, 2);
  int16_t last = -1;
  // Passing the previous slot appends to the chain. Five allocations use up the capacity, so
  // firstFree then equals it, which means the list is full.
  for (int i = 0; i < 5; ++i) {
    last = qbx::allocSlot(*list, last);
    ASSERT_EQ(last, i);
    (*list)[last].payload = 100 + i;
  }
  EXPECT_EQ(list->firstFree, 5);
  // The full list grows by 2, from 5 to 7. Slot 5 is handed out, 6 becomes the first free one, and
  // its next is 7, the new end mark.
  int16_t sixth = qbx::allocSlot(*list, last);
  EXPECT_EQ(sixth, 5);
  EXPECT_EQ(list->capacity, 7);
  EXPECT_EQ(list->firstFree, 6);
  EXPECT_EQ((*list)[6].next, 7);
  for (int16_t i = 0; i < 5; ++i) EXPECT_EQ((*list)[i].payload, 100 + i);
  // The chain runs 0 .. 5 through prev from the newest.
  std::vector<int16_t> walk;
  for (int16_t s = sixth; s >= 0; s = (*list)[s].prev) walk.push_back(s);
  EXPECT_EQ(walk, (std::vector<int16_t>{5, 4, 3, 2, 1, 0}));
}

TEST_F(SlotLists, AllocationInsertsAfterAndZeroesTheSlot) {
  list = qbx::createSlotList<Slot>(4, 8, 2);
  int16_t a = qbx::allocSlot(*list, -1);
  int16_t c = qbx::allocSlot(*list, a);
  (*list)[c].payload = 7;
  qbx::releaseSlot(*list, c);
  int16_t again = qbx::allocSlot(*list, a);
  EXPECT_EQ(again, c) << "a released slot is the first free one";
  EXPECT_EQ((*list)[again].payload, 0);
  int16_t b = qbx::allocSlot(*list, a);  // between a and c
  EXPECT_EQ((*list)[a].next, b);
  EXPECT_EQ((*list)[b].prev, a);
  EXPECT_EQ((*list)[b].next, c);
  EXPECT_EQ((*list)[c].prev, b);
  EXPECT_EQ((*list)[c].next, -1);
}

TEST_F(SlotLists, ReleaseResults) {
  list = qbx::createSlotList<Slot>(5, 8, 2);
  int16_t a = qbx::allocSlot(*list, -1);
  int16_t b = qbx::allocSlot(*list, a);
  EXPECT_EQ(qbx::releaseSlot(*list, a), b) << "head of two: the other slot (its next)";
  EXPECT_EQ((*list)[b].prev, -1);
  EXPECT_EQ(qbx::releaseSlot(*list, b), -1) << "the only slot of a chain";
  EXPECT_EQ(list->firstFree, b);
  EXPECT_EQ((*list)[b].next, a) << "released slots go to the front of the free chain";

  // After the two releases the free chain runs 1, 0, 2, 3, 4, so x, y and z get slots 1, 0 and 2.
  // Order in a chain comes from the links, not from the slot numbers.
  int16_t x = qbx::allocSlot(*list, -1);
  int16_t y = qbx::allocSlot(*list, x);
  int16_t z = qbx::allocSlot(*list, y);
  EXPECT_EQ(qbx::releaseSlot(*list, y), x) << "a middle slot gives its prev";
  EXPECT_EQ((*list)[x].next, z);
  EXPECT_EQ((*list)[z].prev, x);
}

TEST_F(SlotLists, ReleaseChainFromTheMiddle) {
  list = qbx::createSlotList<Slot>(5, 8, 2);
  int16_t last = -1;
  for (int i = 0; i < 4; ++i) last = qbx::allocSlot(*list, last);
  int16_t other = qbx::allocSlot(*list, -1);  // a second chain
  // Slot 2 lies inside the chain 0, 1, 2, 3, so the release has to follow the links both ways.
  // Slot 4 belongs to the other chain and must stay in use.
  qbx::releaseChain(*list, 2);
  std::vector<int16_t> chain = freeChain(*list);
  EXPECT_EQ(chain.size(), 4u);
  for (int16_t s : {0, 1, 2, 3}) EXPECT_NE(std::find(chain.begin(), chain.end(), s), chain.end()) << s;
  EXPECT_EQ(std::find(chain.begin(), chain.end(), other), chain.end()) << "another chain is left alone";
  EXPECT_EQ(qbx::engine.lastError, 0);
}

TEST_F(SlotLists, ANumberOutsideTheListIsInternal) {
  list = qbx::createSlotList<Slot>(5, 8, 2);
  qbx::allocSlot(*list, -1);
  // Valid numbers are 0 to 4 here. The reply -2 keeps a bad number apart from -1, which says that
  // the chain is now empty.
  for (int16_t bad : {int16_t(5), int16_t(-1), int16_t(32767)}) {
    SCOPED_TRACE(bad);
    qbx::engine.lastError = 0;
    int16_t firstFree = list->firstFree;
    EXPECT_EQ(qbx::releaseSlot(*list, bad), -2);
    EXPECT_EQ(qbx::engine.lastError, qbx::kErrInternal);
    EXPECT_EQ(list->firstFree, firstFree);
    EXPECT_EQ(list->capacity, 5);
  }
}

TEST_F(SlotLists, AListNeverPassesTheBlockLimit) {
  // Node slots: 8 + n x 522 bytes stays within 65,535 up to n = 125; grown
  // from 18 by 5 that is 123 slots.
  list = qbx::createSlotList<Slot>(18, qbx::kNodeSlotSize, 5);
  int16_t got = 0;
  while (qbx::allocSlot(*list, -1) >= 0) ++got;
  EXPECT_EQ(got, 123);
  EXPECT_EQ(list->capacity, 123);
  EXPECT_EQ(qbx::engine.lastError, qbx::kErrNoMemory);
  EXPECT_EQ(list->firstFree, 123) << "the failed growth left the list as it was";
  qbx::freeSlotList(list);

  qbx::engine.lastError = 0;
  // Creation obeys the same limit: 8 + 126 x 522 = 65,780 bytes is too much, so no list is made
  // and TearDown gets a null pointer.
  list = qbx::createSlotList<Slot>(126, qbx::kNodeSlotSize, 5);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(qbx::engine.lastError, qbx::kErrNoMemory);
}
