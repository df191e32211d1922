// SPDX-License-Identifier: MIT
#include "collections/item_collection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/heap.h"
#include "lists/string_list.h"
#include "support/byte_string.h"
#include "support/memory_stream.h"
#include "support/registered_types.h"

namespace marvek {
namespace {

using testing::ByteString;
using testing::HexDump;
using testing::MemoryStream;

// Distinct item references that are never dereferenced.
Item Ref(std::uintptr_t n) { return reinterpret_cast<Item>(n * 16); }

// Copies the references in slot order through ForEachItem, nulls included. Two such copies compare
// equal when count, order and references agree, which is how the tests show that a refused call
// left the collection alone.
std::vector<Item> ItemsOf(ItemCollection& c) {
  std::vector<Item> items;
  c.ForEachItem([&](Item item) { items.push_back(item); });
  return items;
}

// Holds stand-in references that it never destroys.
class PlainCollection : public ItemCollection {
 public:
  PlainCollection(std::int16_t capacity, std::int16_t growthStep) : ItemCollection(capacity, growthStep) {}
  ~PlainCollection() override { DisposeAll(); }
  // A Ref value is just a number cast to a pointer, not an object, so deleting it would be
  // undefined behaviour.
  void DisposeItem(Item) override {}
};

// Records collection errors instead of ending the run, so a refused call can
// be shown to leave the collection unchanged.
class RecordingCollection : public PlainCollection {
 public:
  RecordingCollection(std::int16_t capacity, std::int16_t growthStep)
      : PlainCollection(capacity, growthStep) {}
  // Stores the report and returns, so the refused call runs to its end and the test can look at
  // the state it leaves. A PlainCollection given the same call ends the process, with 213 for a
  // bad index and 214 for an overflow.
  void ReportError(std::int16_t code, std::int16_t detail) override {
    codes.push_back(code);
    details.push_back(detail);
  }
  // Holds one entry per report, in order. Comparing the whole vector with a single element proves
  // both the code and that it was reported exactly once.
  std::vector<std::int16_t> codes;
  std::vector<std::int16_t> details;
};

// An item that counts its destructions.
class Tracked : public StreamableObject {
 public:
  // The counter is borrowed and may be shared by several objects, so it has to outlive them. The
  // tests declare it ahead of the collection that owns the items.
  explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
  ~Tracked() override { ++*destroyed_; }

 private:
  int* destroyed_ = nullptr;
};

// Adds Ref(1) to Ref(n). Counting starts at 1 because Ref(0) would be a null reference. A second
// call starts at 1 again, so the collection then holds repeated references; Fill(c, 3) twice gives
// 1 2 3 1 2 3.
void Fill(ItemCollection& c, int n) {
  for (int i = 0; i < n; ++i) c.Add(Ref(static_cast<std::uintptr_t>(i + 1)));
}

TEST(ItemCollectionCreate, SetsFieldsAndAllocatesExactlyOneArray) {
  HeapCounts before = CurrentHeapCounts();
  {
    // The inner scope makes the destructor run before the last snapshot is taken, so that snapshot
    // shows whether the array was given back.
    PlainCollection c(10, 10);
    EXPECT_EQ(c.Capacity, 10);
    EXPECT_EQ(c.ItemCount, 0);
    EXPECT_EQ(c.GrowthStep, 10);
    EXPECT_NE(c.ItemArray, nullptr);
    HeapCounts during = CurrentHeapCounts();
    // The collection itself is in automatic storage, so the one new block is the item array: 10
    // slots, which is 80 bytes with 8-byte pointers.
    EXPECT_EQ(during.LiveBlocks - before.LiveBlocks, 1u);
    EXPECT_EQ(during.LiveBytes - before.LiveBytes, 10 * sizeof(Item));
  }
  HeapCounts after = CurrentHeapCounts();
  EXPECT_EQ(after.LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(after.LiveBytes, before.LiveBytes);
}

// A request below 0 becomes 0 and one above 16380 becomes 16380, while the two limits themselves
// pass unchanged.
TEST(ItemCollectionCreate, CapacityIsCutIntoRange) {
  struct Case {
    std::int16_t asked;
    std::int16_t capacity;
  } cases[] = {{0, 0}, {-1, 0}, {-32768, 0}, {16380, 16380}, {16381, 16380}, {32767, 16380}};
  for (const Case& k : cases) {
    PlainCollection c(k.asked, 4);
    EXPECT_EQ(c.Capacity, k.capacity) << "asked " << k.asked;
    // Compares two truth values, so it checks both directions: capacity 0 has no array, and a
    // capacity above 0 has one.
    EXPECT_EQ(c.ItemArray == nullptr, k.capacity == 0) << "asked " << k.asked;
  }
}

TEST(ItemCollectionGrowth, GrowsByTheStepOnly) {
  PlainCollection c(10, 10);
  Fill(c, 10);
  EXPECT_EQ(c.Capacity, 10);
  // The tenth item still fitted. The eleventh finds 10 of 10 slots taken, so the array grows by 10
  // before the item is stored.
  c.Add(Ref(11));
  EXPECT_EQ(c.Capacity, 20);
  Fill(c, 10);  // 21 items: never doubling, always the step
  EXPECT_EQ(c.Capacity, 30);
  EXPECT_EQ(c.ItemCount, 21);
  // The item added at index 10 is still there after the later growth from 20 to 30, so that growth
  // carried the existing references over.
  EXPECT_EQ(c.ItemAt(10), Ref(11));
}

TEST(ItemCollectionGrowth, FirstAddOfAnEmptyCollectionAllocatesTheStep) {
  PlainCollection c(0, 8);
  EXPECT_EQ(c.ItemArray, nullptr);
  // Taken after construction. With capacity 0 the collection owns no array yet, so the difference
  // below is the new array of 8 slots alone.
  HeapCounts before = CurrentHeapCounts();
  c.Add(Ref(1));
  EXPECT_EQ(c.Capacity, 8);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes - before.LiveBytes, 8 * sizeof(Item));
}

// The full step would lead to 16375 + 10 = 16385, so the growth is cut to 16380. One item caused
// it and four more fit, which brings the count to exactly 16380 without an overflow.
TEST(ItemCollectionGrowth, LastGrowthIsCutToMaxCapacity) {
  PlainCollection c(16375, 10);
  Fill(c, 16375);
  c.Add(Ref(1));
  EXPECT_EQ(c.Capacity, 16380);
  Fill(c, 4);
  EXPECT_EQ(c.ItemCount, 16380);
  EXPECT_EQ(c.Capacity, 16380);
}

// Seven items make the array move twice: the third item takes the capacity from 2 to 5 and the
// sixth from 5 to 8. Comparing the whole sequence shows that neither move lost or swapped a
// reference.
TEST(ItemCollectionGrowth, GrowthKeepsItemsInOrder) {
  PlainCollection c(2, 3);
  Fill(c, 7);
  std::vector<Item> expected;
  for (int i = 1; i <= 7; ++i) expected.push_back(Ref(static_cast<std::uintptr_t>(i)));
  EXPECT_EQ(ItemsOf(c), expected);
  EXPECT_EQ(c.Capacity, 8);
}

// Overflow cases: each fills the collection and then adds once more.
struct OverflowCase {
  // Becomes the last part of the test's name, so it has to be unique within the table and made of
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // Also the number of items put in first, so the collection is exactly full when the extra one
  // arrives.
  std::int16_t capacity;
  std::int16_t growthStep;
};

// Both tests below run on each row: one checks the exit code of the normal error path, the other
// checks the state when the error is recorded instead.
class ItemCollectionOverflow : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(ItemCollectionOverflow, EndsTheRunWith214) {
  const OverflowCase& k = GetParam();
  // The block runs in a child process, so the exit does not end the test program. If the last Add
  // returned normally, the child would not leave with 214 and the test would fail.
  EXPECT_EXIT(
      {
        PlainCollection c(k.capacity, k.growthStep);
        Fill(c, c.Capacity);
        c.Add(Ref(1));
      },
      ::testing::ExitedWithCode(214), "");
}

TEST_P(ItemCollectionOverflow, RefusedInsertChangesNothing) {
  const OverflowCase& k = GetParam();
  RecordingCollection c(k.capacity, k.growthStep);
  Fill(c, c.Capacity);
  std::vector<Item> before = ItemsOf(c);
  std::int16_t capacity = c.Capacity;
  // Inserting at 0 would move all the items up by one. An insert that shifted before checking for
  // room would therefore show up in the comparison below.
  c.InsertAt(0, Ref(99));
  EXPECT_EQ(c.codes, std::vector<std::int16_t>{CollectionOverflow});
  // The detail is the item count at the refusal. Reading ItemCount afterwards gives the same
  // number because nothing was inserted; for ZeroStep it is 5.
  EXPECT_EQ(c.details, std::vector<std::int16_t>{c.ItemCount});
  EXPECT_EQ(ItemsOf(c), before);
  EXPECT_EQ(c.Capacity, capacity);
}

// The rows block growth in different ways: a step that is not positive, the maximum already
// reached despite a usable step, and a sum outside 16 bits. For the last one, 10 + 32767 = 32777
// reads as -32759 in a signed 16-bit value.
INSTANTIATE_TEST_SUITE_P(Cases, ItemCollectionOverflow,
                         ::testing::Values(OverflowCase{"ZeroStep", 5, 0},
                                           OverflowCase{"NegativeStep", 5, -3},
                                           OverflowCase{"FullAtMax", 16380, 10},
                                           // 10 + 32767 wraps to a negative request: nothing grows.
                                           OverflowCase{"WrappingStep", 10, 32767}),
                         [](const auto& info) { return std::string(info.param.name); });

// Index failures: each is a call on a collection of three items.
struct IndexCase {
  const char* name;
  // Passed to the call and also expected back as the error detail. RemoveNotHeld ignores it as an
  // argument and has -1 here just for that comparison.
  std::int16_t index;
  // A plain function pointer is enough because the lambdas in the table capture nothing. A case
  // that needed a capture would not convert to this type.
  void (*call)(ItemCollection& c, std::int16_t index);
};

// With three items, reading, deleting and replacing accept 0 to 2, so 3 is the first bad index.
// InsertAt also accepts 3, which appends, so its first bad index is 4. Both ends of the range are
// tried for most of the calls.
const IndexCase kIndexCases[] = {
    {"ItemAtMinusOne", -1, [](ItemCollection& c, std::int16_t i) { c.ItemAt(i); }},
    {"ItemAtCount", 3, [](ItemCollection& c, std::int16_t i) { c.ItemAt(i); }},
    {"DeleteAtCount", 3, [](ItemCollection& c, std::int16_t i) { c.DeleteAt(i); }},
    {"DeleteAtMinusOne", -1, [](ItemCollection& c, std::int16_t i) { c.DeleteAt(i); }},
    {"ReplaceAtCount", 3, [](ItemCollection& c, std::int16_t i) { c.ReplaceAt(i, Ref(9)); }},
    {"InsertAtCountPlusOne", 4, [](ItemCollection& c, std::int16_t i) { c.InsertAt(i, Ref(9)); }},
    {"InsertAtMinusOne", -1, [](ItemCollection& c, std::int16_t i) { c.InsertAt(i, Ref(9)); }},
    // Remove of an item not held: PositionOf gives -1.
    {"RemoveNotHeld", -1, [](ItemCollection& c, std::int16_t) { c.Remove(Ref(9)); }},
};

class ItemCollectionIndex : public ::testing::TestWithParam<IndexCase> {};

// Capacity 10 leaves room for more items, so an insert in the table can fail on its index alone
// and not with the overflow code 214.
TEST_P(ItemCollectionIndex, EndsTheRunWith213) {
  const IndexCase& k = GetParam();
  EXPECT_EXIT(
      {
        PlainCollection c(10, 10);
        Fill(c, 3);
        k.call(c, k.index);
      },
      ::testing::ExitedWithCode(213), "");
}

TEST_P(ItemCollectionIndex, ReportsTheIndexAndChangesNothing) {
  const IndexCase& k = GetParam();
  RecordingCollection c(10, 10);
  Fill(c, 3);
  std::vector<Item> before = ItemsOf(c);
  k.call(c, k.index);
  EXPECT_EQ(c.codes, std::vector<std::int16_t>{IndexOutOfRange});
  // The detail is the index as it was asked for, not one cut into range. For RemoveNotHeld it is
  // the -1 that the search for Ref(9) gave.
  EXPECT_EQ(c.details, std::vector<std::int16_t>{k.index});
  EXPECT_EQ(ItemsOf(c), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ItemCollectionIndex, ::testing::ValuesIn(kIndexCases),
                         [](const auto& info) { return std::string(info.param.name); });

// This needs the recording type: in a PlainCollection the bad index ends the run, so there would
// be no return value to look at.
TEST(ItemCollectionIndex, ItemAtOfARefusedIndexReturnsNull) {
  RecordingCollection c(10, 10);
  Fill(c, 3);
  EXPECT_EQ(c.ItemAt(3), nullptr);
}

// Indexes refer to the state after the preceding step, which the trailing notes trace. Changing or
// moving one call shifts the meaning of those below it.
TEST(ItemCollectionEdit, InsertDeleteReplaceKeepOrder) {
  PlainCollection c(10, 10);
  Fill(c, 3);             // 1 2 3
  c.InsertAt(3, Ref(4));  // appends: 1 2 3 4
  c.InsertAt(0, Ref(5));  // prepends: 5 1 2 3 4
  c.InsertAt(2, Ref(6));  // 5 1 6 2 3 4
  EXPECT_EQ(ItemsOf(c), (std::vector<Item>{Ref(5), Ref(1), Ref(6), Ref(2), Ref(3), Ref(4)}));
  c.DeleteAt(0);  // 1 6 2 3 4
  c.DeleteAt(4);  // 1 6 2 3
  c.DeleteAt(1);  // 1 2 3
  EXPECT_EQ(ItemsOf(c), (std::vector<Item>{Ref(1), Ref(2), Ref(3)}));
  c.ReplaceAt(1, Ref(7));
  EXPECT_EQ(ItemsOf(c), (std::vector<Item>{Ref(1), Ref(7), Ref(3)}));
  EXPECT_EQ(c.Capacity, 10);  // never shrinks by itself
}

// Null is an ordinary value here: it can be held several times and searched for like other
// references. The repeated Ref(1) and null show that the lowest matching index is returned, and a
// reference not held gives -1.
TEST(ItemCollectionEdit, PositionOfComparesReferencesAndFindsTheFirst) {
  PlainCollection c(10, 10);
  c.Add(Ref(1));
  c.Add(nullptr);
  c.Add(Ref(2));
  c.Add(Ref(1));
  c.Add(nullptr);
  EXPECT_EQ(c.PositionOf(Ref(1)), 0);
  EXPECT_EQ(c.PositionOf(nullptr), 1);
  EXPECT_EQ(c.PositionOf(Ref(2)), 2);
  EXPECT_EQ(c.PositionOf(Ref(3)), -1);
  // Drops the match at index 0 and leaves the later Ref(1), which moves from index 3 to 2 as the
  // gap closes.
  c.Remove(Ref(1));
  EXPECT_EQ(ItemsOf(c), (std::vector<Item>{nullptr, Ref(2), Ref(1), nullptr}));
}

// A request below the item count is raised to that count, so asking for 0 with five items held
// gives 5. A request above the maximum is cut to it, so 20000 gives 16380.
TEST(ItemCollectionCapacity, SetCapacityNeverDropsItems) {
  PlainCollection c(10, 10);
  Fill(c, 5);
  std::vector<Item> items = ItemsOf(c);
  HeapCounts before = CurrentHeapCounts();
  c.SetCapacity(0);
  EXPECT_EQ(c.Capacity, 5);
  EXPECT_EQ(ItemsOf(c), items);
  // The operands are swapped compared with the growth tests because memory goes down here. Going
  // from 10 slots to 5 gives back the size of five references.
  EXPECT_EQ(before.LiveBytes - CurrentHeapCounts().LiveBytes, 5 * sizeof(Item));
  c.SetCapacity(20000);
  EXPECT_EQ(c.Capacity, 16380);
  EXPECT_EQ(ItemsOf(c), items);
}

TEST(ItemCollectionCapacity, SameCapacityAllocatesNothing) {
  PlainCollection c(10, 10);
  // Keeps the address so the test can tell an untouched array from one replaced by a new block of
  // the same size, which the block count alone would not show.
  Item* array = c.ItemArray;
  HeapCounts before = CurrentHeapCounts();
  c.SetCapacity(10);
  EXPECT_EQ(c.ItemArray, array);
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
}

// The slots 1, null, 2, null close up to 1, 2. The count falls from 4 to 2 while the array keeps
// its 10 slots.
TEST(ItemCollectionCompact, DropsNullsKeepingOrderAndCapacity) {
  PlainCollection c(10, 10);
  c.Add(Ref(1));
  c.Add(nullptr);
  c.Add(Ref(2));
  c.Add(nullptr);
  c.Compact();
  EXPECT_EQ(ItemsOf(c), (std::vector<Item>{Ref(1), Ref(2)}));
  EXPECT_EQ(c.Capacity, 10);
  // Capacity 0 means ItemArray is null, so Compact has to manage with no array and nothing to
  // move.
  PlainCollection empty(0, 0);
  empty.Compact();
  EXPECT_EQ(empty.ItemCount, 0);
}

TEST(ItemCollectionDispose, DisposeAllDestroysItemsAndKeepsTheArray) {
  int destroyed = 0;
  ItemCollection c(10, 10);
  for (int i = 0; i < 3; ++i) c.Add(new Tracked(&destroyed));
  c.Add(nullptr);
  Item* array = c.ItemArray;
  c.DisposeAll();
  // Four slots were filled but three objects destroyed, so the null slot was passed over.
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(c.ItemCount, 0);
  EXPECT_EQ(c.Capacity, 10);
  EXPECT_EQ(c.ItemArray, array);
}

TEST(ItemCollectionDispose, RemoveAndDisposeDestroysOnlyThatItem) {
  int destroyed = 0;
  ItemCollection c(10, 10);
  auto* a = new Tracked(&destroyed);
  auto* b = new Tracked(&destroyed);
  c.Add(a);
  c.Add(b);
  c.RemoveAndDispose(a);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(ItemsOf(c), std::vector<Item>{b});
  // DeleteAt, Remove and ReplaceAt leave the item to the caller.
  c.Remove(b);
  // Remove took the reference out without destroying the object, so the count is still 1 and the
  // test must delete b itself to avoid a leak.
  EXPECT_EQ(destroyed, 1);
  delete b;
}

TEST(ItemCollectionDispose, DestructionReleasesEverythingItMade) {
  HeapCounts before = CurrentHeapCounts();
  int destroyed = 0;
  // Six slots are filled from a capacity of 2, so the array grows to 4 and then to 6. The final
  // comparison thus covers the two outgrown arrays as well as the last array, the items and the
  // collection object.
  auto* c = new ItemCollection(2, 2);
  for (int i = 0; i < 5; ++i) c->Add(new Tracked(&destroyed));
  c->Add(nullptr);
  delete c;
  EXPECT_EQ(destroyed, 5);
  HeapCounts after = CurrentHeapCounts();
  EXPECT_EQ(after.LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(after.LiveBytes, before.LiveBytes);
}

// Types that replace DisposeItem and have no destructor of their own: the
// items owned by a heap object still reach that DisposeItem, whatever
// pointer it is deleted through.
class CountingDisposal : public ItemCollection {
 public:
  CountingDisposal() = default;
  CountingDisposal(std::int16_t capacity, std::int16_t growthStep) : ItemCollection(capacity, growthStep) {}
  // Counts first and then releases, so the counter shows how often this override was reached while
  // the heap counts show that the strings were freed.
  void DisposeItem(Item item) override {
    ++*disposed;
    FreeHeapString(static_cast<HeapString>(item));
  }
  // Dereferenced without a check, so it must be set before an item can be disposed of.
  // HoldingStrings does that ahead of its first Add.
  int* disposed = nullptr;
};

class CountingStringList : public StringList {
 public:
  CountingStringList(std::int16_t capacity, std::int16_t growthStep) : StringList(capacity, growthStep) {}
  void DisposeItem(Item item) override {
    ++*disposed;
    // The qualified name calls the base version directly. An unqualified call would come back to
    // this override and recurse without end.
    StringList::DisposeItem(item);
  }
  int* disposed = nullptr;
};

// A collection that is not the first base of its type: its part does not
// start where the object's block does.
struct SomethingFirst {
  virtual ~SomethingFirst() = default;
  // Gives the first base real size, so the collection part starts well inside the object: 32 bytes
  // in with 8-byte pointers and longs.
  long Padding[3] = {1, 2, 3};
};
// The compiler cannot see that the collection's delete finds the whole
// object's block itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
class SecondBase : public SomethingFirst, public CountingDisposal {
 public:
  SecondBase() : CountingDisposal(4, 4) {}
  // Makes the object reach beyond its collection part. Neither the start nor the size of that part
  // then matches the block that has to be released.
  long More[5] = {};
};
#pragma GCC diagnostic pop

// Returns the pointer with its exact type, so the caller decides which type the object is deleted
// through. The strings belong to the collection once added.
template <class Collection>
Collection* HoldingStrings(Collection* collection, int* disposed, int n) {
  collection->disposed = disposed;
  for (int i = 0; i < n; ++i) collection->Add(MakeHeapString(LongString("line " + std::to_string(i))));
  return collection;
}

// The same check is repeated with different static types at the delete. The counter goes back to 0
// before each new object, so each expectation counts the strings of a single delete.
TEST(ItemCollectionDispose, ADerivedTypeWithoutDestructorDisposesThroughItsOwnDisposeItem) {
  testing::EnsureTypesRegistered();
  HeapCounts before = CurrentHeapCounts();
  int disposed = 0;
  delete HoldingStrings(new CountingDisposal(2, 2), &disposed, 5);
  EXPECT_EQ(disposed, 5) << "deleted as itself";
  disposed = 0;
  ItemCollection* asBase = HoldingStrings(new CountingDisposal(2, 2), &disposed, 3);
  delete asBase;
  EXPECT_EQ(disposed, 3) << "deleted as an ItemCollection";
  disposed = 0;
  StringList* asList = HoldingStrings(new CountingStringList(10, 10), &disposed, 4);
  delete asList;
  EXPECT_EQ(disposed, 4) << "derived from StringList, deleted as a StringList";
  disposed = 0;
  StreamableObject* asObject = HoldingStrings(new CountingStringList(10, 10), &disposed, 2);
  delete asObject;
  EXPECT_EQ(disposed, 2) << "deleted as a StreamableObject";
  disposed = 0;
  // Here the pointer addresses the whole object while the collection sits behind the first base.
  // Six strings in a capacity of 4 also force one growth before the object goes.
  delete HoldingStrings(new SecondBase(), &disposed, 6);
  EXPECT_EQ(disposed, 6) << "a collection that is a second base";
  // Every string, array and object block went back with its own size.
  HeapCounts after = CurrentHeapCounts();
  EXPECT_EQ(after.LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(after.LiveBytes, before.LiveBytes);
}

// The outer collection sees its two items as plain references. The total of 3 + 2 = 5 is reached
// when both inner collections dispose of their strings through their own overrides.
TEST(ItemCollectionDispose, ANestedDerivedCollectionIsDisposedByItsOwnType) {
  HeapCounts before = CurrentHeapCounts();
  int disposed = 0;
  auto* outer = new ItemCollection(2, 2);
  outer->Add(HoldingStrings(new CountingDisposal(2, 2), &disposed, 3));
  outer->Add(HoldingStrings(new CountingStringList(2, 2), &disposed, 2));
  delete outer;  // each inner one goes through ItemCollection's DisposeItem
  EXPECT_EQ(disposed, 5);
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
}

TEST(ItemCollectionDispose, TheSystemsOwnListsAreDestroyedAsBefore) {
  HeapCounts before = CurrentHeapCounts();
  auto* list = new StringList(10, 10);
  // Twelve strings exceed the capacity of 10, so the list has grown once before it is deleted.
  for (int i = 0; i < 12; ++i) list->Add(MakeHeapString(LongString("x")));
  delete list;
  {
    // Automatic storage takes the other way out: the destructor runs at the end of the scope and
    // there is no heap block of the object itself to release.
    StringList local(10, 10);
    local.Add(MakeHeapString(LongString("kept in automatic storage")));
  }
  HeapCounts after = CurrentHeapCounts();
  EXPECT_EQ(after.LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(after.LiveBytes, before.LiveBytes);
}

// The empty walk must make no call. After the fill, three of four slots are used and three
// references come back, so the walk is bounded by ItemCount and not by Capacity.
TEST(ItemCollectionForEach, VisitsEverySlotInOrder) {
  PlainCollection c(4, 4);
  int calls = 0;
  c.ForEachItem([&](Item) { ++calls; });
  EXPECT_EQ(calls, 0);
  Fill(c, 3);
  EXPECT_EQ(ItemsOf(c), (std::vector<Item>{Ref(1), Ref(2), Ref(3)}));
}

// --- stream form -----------------------------------------------------------

class ItemCollectionStream : public ::testing::Test {
 protected:
  // Runs before each test of the suite, so the registration call has to tolerate being repeated in
  // one process. The object records in these tests carry type ids.
  void SetUp() override { testing::EnsureTypesRegistered(); }
};

TEST_F(ItemCollectionStream, BodyOfAnEmptyCreate10x10) {
  ItemCollection c(10, 10);
  MemoryStream out;
  c.StoreToStream(out);
  // The body is count 0, capacity 10 and step 10, each as a 16-bit value with the low byte first.
  // StoreToStream writes the body alone, without the type id that PutObject puts in front.
  EXPECT_EQ(HexDump(out.Bytes()), "00 00 0A 00 0A 00");
  EXPECT_EQ(out.Writes(), 1);  // the header goes in one transfer

  MemoryStream in(out.Bytes());
  ItemCollection loaded;
  loaded.LoadFromStream(in);
  EXPECT_EQ(in.Status, Ok);
  EXPECT_EQ(loaded.ItemCount, 0);
  EXPECT_EQ(loaded.Capacity, 10);
  EXPECT_EQ(loaded.GrowthStep, 10);
  // The array is allocated from the stored capacity even though there is no item to put into it.
  EXPECT_NE(loaded.ItemArray, nullptr);
}

TEST_F(ItemCollectionStream, ItemsAreObjectRecordsAndNullIsTypeIdZero) {
  auto* c = new ItemCollection(4, 2);
  auto* line = new StringList(10, 10);
  CountedString<10> text("C");
  line->Add(MakeHeapString(text));
  c->Add(line);
  c->Add(nullptr);
  MemoryStream out;
  out.PutObject(c);
  // PutObject writes the type id and then the body: count 2, capacity 4, step 2. The nested list
  // follows as a complete record of its own, with its own id and header, and the null item ends
  // the bytes as a lone id of zero.
  EXPECT_EQ(HexDump(out.Bytes()), "32 00 02 00 04 00 02 00 37 4E 01 00 0A 00 0A 00 01 43 00 00");

  // Taken while the original is still alive, so the later comparison measures just what loading
  // allocates. The original is deleted after that comparison for the same reason.
  HeapCounts before = CurrentHeapCounts();
  MemoryStream in(out.Bytes());
  StreamableObject* object = in.GetObject();
  EXPECT_EQ(in.Status, Ok);
  auto* loaded = dynamic_cast<ItemCollection*>(object);
  ASSERT_NE(loaded, nullptr);
  // The dynamic_cast above would also accept a derived type. Comparing typeid shows that exactly
  // an ItemCollection was made.
  EXPECT_EQ(typeid(*loaded), typeid(ItemCollection));
  EXPECT_EQ(loaded->ItemCount, 2);
  EXPECT_EQ(loaded->Capacity, 4);
  EXPECT_EQ(loaded->GrowthStep, 2);
  // An item carries no type, so it is first taken as a StreamableObject, and the checked cast then
  // establishes what it really is.
  auto* nested = dynamic_cast<StringList*>(static_cast<StreamableObject*>(loaded->ItemAt(0)));
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(CountedView(static_cast<HeapString>(nested->ItemAt(0))), "C");
  EXPECT_EQ(loaded->ItemAt(1), nullptr);
  delete loaded;
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
  delete c;
}

TEST_F(ItemCollectionStream, StreamAlreadyInErrorGivesAnEmptyCollection) {
  MemoryStream in(ByteString({0x02, 0x00, 0x0A, 0x00, 0x0A, 0x00}));
  // Sets the error before the load. The bytes ask for two items, yet none of the header is used,
  // and the first error and its detail stay in the stream.
  in.ReportError(OsFailure, 5);
  ItemCollection loaded;
  loaded.LoadFromStream(in);
  EXPECT_EQ(loaded.ItemCount, 0);
  EXPECT_EQ(loaded.Capacity, 0);
  EXPECT_EQ(loaded.GrowthStep, 0);
  EXPECT_EQ(loaded.ItemArray, nullptr);
  EXPECT_EQ(in.Status, OsFailure);
  EXPECT_EQ(in.ErrorDetail, 5);
}

// Loading replaces the old contents, so the string "AB" and the array of 10 slots must be released
// on the way. The body then brings one string and a capacity of 2.
TEST_F(ItemCollectionStream, LoadingOverAUsedCollectionLosesNoBlock) {
  HeapCounts before = CurrentHeapCounts();
  {
    StringList list(10, 10);
    CountedString<10> text("AB");
    list.Add(MakeHeapString(text));
    MemoryStream in(ByteString({0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x01, 0x43}));
    list.LoadFromStream(in);
    EXPECT_EQ(in.Status, Ok);
    // An assertion rather than an expectation, because ItemAt(0) on an empty list would end the
    // whole run.
    ASSERT_EQ(list.ItemCount, 1);
    EXPECT_EQ(CountedView(static_cast<HeapString>(list.ItemAt(0))), "C");
    EXPECT_EQ(list.Capacity, 2);
  }
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

// Bodies the system never writes. None may place an item outside the array;
// each leaves the stream in ShortRead, so the caller can tell that the body
// was not taken as written.
struct HostileCase {
  const char* name;
  // Begins directly with the count, without a type id, since the test calls LoadFromStream itself.
  std::string body;
  std::int16_t count;              // ItemCount after the load
  std::int16_t capacity;           // Capacity after the load
  std::vector<std::string> lines;  // the items read, "" for null
};

// Two strings, A and B, each as a length byte followed by its character. A case with a count of 2
// uses up exactly these four bytes.
const std::string kTwoLines = ByteString({0x01, 0x41, 0x01, 0x42});

class ItemCollectionHostileBody : public ::testing::TestWithParam<HostileCase> {};

TEST_P(ItemCollectionHostileBody, LoadsSafelyAndStatusTells) {
  const HostileCase& k = GetParam();
  HeapCounts before = CurrentHeapCounts();
  {
    MemoryStream in(k.body);
    StringList list;
    list.LoadFromStream(in);
    // Holds for each case, including those where both strings arrive intact: a header that had to
    // be corrected is reported in the same way as missing bytes.
    EXPECT_EQ(in.Status, ShortRead);
    EXPECT_EQ(list.ItemCount, k.count);
    EXPECT_EQ(list.Capacity, k.capacity);
    EXPECT_LE(list.ItemCount, list.Capacity);
    EXPECT_LE(list.Capacity, MaxCapacity);
    std::vector<std::string> lines;
    // A null item and an empty string both come out as "" here, so the comparison cannot tell them
    // apart.
    list.ForEachItem([&](Item item) { lines.emplace_back(CountedView(static_cast<HeapString>(item))); });
    EXPECT_EQ(lines, k.lines);
    // The loaded list works on: it can grow and be destroyed.
    if (list.ItemCount < list.Capacity || (list.GrowthStep > 0 && list.ItemCount < MaxCapacity)) {
      // The condition around this call keeps out lists without a free slot that cannot grow.
      // CountAboveMax, for example, already holds 16380 of 16380, and one more Add would end the
      // run.
      list.Add(nullptr);
      EXPECT_EQ(list.ItemAt(k.count), nullptr);
    }
  }
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

// The header values are signed 16-bit numbers, low byte first: FF FF is -1, F6 FF is -10 and FF 7F
// is 32767. In CutInsideAString the second string announces three characters but one is present;
// it comes back with length 3 and zero bytes, without the partial B.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItemCollectionHostileBody,
    ::testing::Values(
        HostileCase{"NegativeCount", ByteString({0xFF, 0xFF, 0x0A, 0x00, 0x0A, 0x00}) + kTwoLines, 0, 10, {}},
        HostileCase{"MostNegativeCount", ByteString({0x00, 0x80, 0x04, 0x00, 0x0A, 0x00}), 0, 4, {}},
        // The array is enlarged to the count, and every item is read.
        HostileCase{"CountAboveCapacity",
                    ByteString({0x02, 0x00, 0x01, 0x00, 0x0A, 0x00}) + kTwoLines,
                    2,
                    2,
                    {"A", "B"}},
        HostileCase{"CountWithoutCapacity",
                    ByteString({0x02, 0x00, 0x00, 0x00, 0x0A, 0x00}) + kTwoLines,
                    2,
                    2,
                    {"A", "B"}},
        HostileCase{"NegativeCapacity",
                    ByteString({0x02, 0x00, 0xF6, 0xFF, 0x0A, 0x00}) + kTwoLines,
                    2,
                    2,
                    {"A", "B"}},
        HostileCase{"CapacityAboveMax",
                    ByteString({0x02, 0x00, 0xFF, 0x7F, 0x0A, 0x00}) + kTwoLines,
                    2,
                    16380,
                    {"A", "B"}},
        // A count above MaxCapacity: the array holds MaxCapacity, the rest is
        // not read (the body here is cut short as well, so all read null).
        HostileCase{"CountAboveMax", ByteString({0x00, 0x7F, 0x00, 0x7F, 0x0A, 0x00}) + kTwoLines, 16380,
                    16380,
                    [] {
                      std::vector<std::string> lines(16380);
                      lines[0] = "A";
                      lines[1] = "B";
                      return lines;
                    }()},
        // Cut short: the items behind the failure come back null.
        HostileCase{
            "CutShort", ByteString({0x03, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x01, 0x41}), 3, 10, {"A", "", ""}},
        HostileCase{"CutInsideAString",
                    ByteString({0x02, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x01, 0x41, 0x03, 0x42}),
                    2,
                    10,
                    {"A", std::string(3, '\0')}},
        HostileCase{"CutInsideTheHeader", ByteString({0x02, 0x00, 0x0A}), 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ItemCollectionStream, MalformedBodyKeepsAnEarlierStreamError) {
  // Count 3 above capacity 1, and the device fails behind the first item:
  // Status keeps the device error rather than the report of the body.
  MemoryStream in(ByteString({0x03, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x01, 0x41, 0x01, 0x42, 0x01, 0x43}));
  // Eight bytes cover the six of the header and the two of the first string. The next read fails,
  // so A is held and the two slots behind it stay null, while the count remains 3.
  in.FailReadsAfter(8);
  StringList list;
  list.LoadFromStream(in);
  EXPECT_EQ(in.Status, OsFailure);
  EXPECT_EQ(in.ErrorDetail, 5);
  ASSERT_EQ(list.ItemCount, 3);
  EXPECT_EQ(CountedView(static_cast<HeapString>(list.ItemAt(0))), "A");
  EXPECT_EQ(list.ItemAt(1), nullptr);
  EXPECT_EQ(list.ItemAt(2), nullptr);
}

TEST_F(ItemCollectionStream, CountAboveMaxLeavesTheRestUnread) {
  // 16381 items stored with a capacity above the maximum: 16380 are read,
  // and the stream is in error before the last one.
  std::string body = ByteString({0x3D, 0x40, 0x3D, 0x40, 0x0A, 0x00});
  // The stored count is 16381, and each string takes two bytes. Reading 16380 of them leaves
  // exactly the last two bytes in the stream.
  for (int i = 0; i < 16381; ++i) body += ByteString({0x01, 0x58});
  MemoryStream in(body);
  StringList list;
  list.LoadFromStream(in);
  EXPECT_EQ(list.ItemCount, 16380);
  EXPECT_EQ(in.Status, ShortRead);
  // The last slot holds a real string, so the reading went on up to the maximum instead of
  // stopping when the count was found too large.
  EXPECT_EQ(CountedView(static_cast<HeapString>(list.ItemAt(16379))), "X");
}

}  // namespace
}  // namespace marvek
