// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/heap.h"
#include "collections/collection_registration.h"
#include "lists/bounded_list.h"
#include "lists/list_registration.h"
#include "lists/object_holder.h"
#include "lists/queue_list.h"
#include "lists/stack_list.h"
#include "lists/string_list.h"
#include "streams/type_registry.h"
#include "support/byte_string.h"
#include "support/heap_balanced_test.h"
#include "support/memory_stream.h"
#include "support/registered_types.h"

namespace marvek {
namespace {

using testing::ByteString;
using testing::HexDump;
using testing::MemoryStream;

// An item that records its destruction in a shared log.
class Named : public StreamableObject {
 public:
  // The log is written to from the destructor, so the string must outlive every Named that points
  // at it.
  Named(char name, std::string* log) : name_(name), log_(log) {}
  // One letter is appended per destruction, so the log shows which items died, in what order, and
  // whether one died twice.
  ~Named() override { log_->push_back(name_); }
  char name_ = 0;
  // Borrowed from the fixture and not freed here.
  std::string* log_ = nullptr;
};

class ListTypesTest : public testing::HeapBalancedTest {
 protected:
  // The new item belongs to the list or holder it is handed to. Once popped, it belongs to the
  // test again, which must delete it.
  Named* Make(char name) { return new Named(name, &destroyed_); }
  // Item is an untyped pointer, so the cast is right only for items that came from Make. Null
  // gives '-', which keeps an empty place visible in a string of names.
  static char NameOf(Item item) { return item ? static_cast<Named*>(item)->name_ : '-'; }
  // Walks the items without removing them, so a test can compare the whole contents with one
  // string: a list holding B, C and D gives "BCD".
  static std::string Names(ItemCollection& c) {
    std::string names;
    c.ForEachItem([&](Item item) { names.push_back(NameOf(item)); });
    return names;
  }
  // A fixture member rather than a local of the test, because lists local to a test body still log
  // their items' destruction as the body ends.
  std::string destroyed_;
};

// --- stack and queue -------------------------------------------------------

TEST_F(ListTypesTest, EmptyStackAndQueuePopAndPeekNull) {
  StackList stack(4, 4);
  QueueList queue(4, 4);
  // The cast to the base lets one loop check both kinds through the same calls. Popping an empty
  // list must leave the count at 0 and the capacity untouched.
  for (StackList* list : {&stack, static_cast<StackList*>(&queue)}) {
    EXPECT_EQ(list->Pop(), nullptr);
    EXPECT_EQ(list->Peek(), nullptr);
    EXPECT_EQ(list->ItemCount, 0);
    EXPECT_EQ(list->Capacity, 4);
  }
}

TEST_F(ListTypesTest, StackIsLastInFirstOut) {
  // Room for two with a growth step of two, so the third push has to enlarge the array from 2 to 4
  // slots, which the capacity check below confirms.
  StackList stack(2, 2);
  Named* a = Make('A');
  Named* b = Make('B');
  Named* c = Make('C');
  stack.Push(a);
  stack.Push(b);
  stack.Push(c);
  // Peek leaves the item in place: the count is still 3 afterwards.
  EXPECT_EQ(stack.Peek(), c);
  EXPECT_EQ(stack.ItemCount, 3);
  std::string popped;
  for (int i = 0; i < 3; ++i) {
    Item item = stack.Pop();
    popped.push_back(NameOf(item));
    delete static_cast<Named*>(item);  // the caller owns a popped item
  }
  EXPECT_EQ(popped, "CBA");
  EXPECT_EQ(stack.Capacity, 4);
  // Three pushes and three pops leave the stack empty, so a further pop gives null and does not
  // end the run.
  EXPECT_EQ(stack.Pop(), nullptr);
}

TEST_F(ListTypesTest, QueueIsFirstInFirstOut) {
  // The third push goes past the initial two slots, so the order has to survive the array growing.
  QueueList queue(2, 2);
  queue.Push(Make('A'));
  queue.Push(Make('B'));
  queue.Push(Make('C'));
  EXPECT_EQ(NameOf(queue.Peek()), 'A');
  std::string popped;
  for (int i = 0; i < 3; ++i) {
    Item item = queue.Pop();
    popped.push_back(NameOf(item));
    delete static_cast<Named*>(item);
  }
  EXPECT_EQ(popped, "ABC");
  // The log matches the order of the deletes in the loop, so no item was destroyed by the queue
  // itself while popping.
  EXPECT_EQ(destroyed_, "ABC");
}

// Pop takes the head and also discards the nulls that follow it. From A, null, B the first pop
// returns A and leaves just B, so the second pop returns B and not null.
TEST_F(ListTypesTest, QueuePopDropsNullsBehindTheHead) {
  QueueList queue(4, 4);
  queue.Push(Make('A'));
  queue.Push(nullptr);
  queue.Push(Make('B'));
  Item a = queue.Pop();
  EXPECT_EQ(NameOf(a), 'A');
  EXPECT_EQ(Names(queue), "B");
  delete static_cast<Named*>(a);
  Item b = queue.Pop();
  EXPECT_EQ(NameOf(b), 'B');
  EXPECT_EQ(queue.ItemCount, 0);
  delete static_cast<Named*>(b);
}

// A null at the head is an item like another: Peek and Pop return null although the count is 2. A
// null result therefore does not prove the queue empty, and a caller has to look at ItemCount.
// Popping that null must leave A in place and alive.
TEST_F(ListTypesTest, QueueWithNullAtTheHead) {
  QueueList queue(4, 4);
  queue.Push(nullptr);
  queue.Push(Make('A'));
  EXPECT_EQ(queue.Peek(), nullptr);
  EXPECT_EQ(queue.ItemCount, 2);
  EXPECT_EQ(queue.Pop(), nullptr);
  EXPECT_EQ(Names(queue), "A");
  EXPECT_EQ(destroyed_, "");
}

// --- bounded list ----------------------------------------------------------

TEST_F(ListTypesTest, BoundedListDropsAndDestroysTheOldest) {
  // The constructor sets capacity and growth step only. MaxCount starts at 0 and has to be set
  // before the first Add.
  BoundedList list(2, 2);
  EXPECT_EQ(list.MaxCount, 0);
  list.MaxCount = 3;
  list.Add(Make('A'));
  list.Add(Make('B'));
  list.Add(Make('C'));
  EXPECT_EQ(destroyed_, "");
  // The count equals MaxCount here, 3 and 3, so the oldest item, A, is destroyed and D is
  // appended. The count stays at 3, and the next Add drops B in the same way.
  list.Add(Make('D'));
  EXPECT_EQ(destroyed_, "A");
  EXPECT_EQ(Names(list), "BCD");
  list.Add(Make('E'));
  EXPECT_EQ(destroyed_, "AB");
  EXPECT_EQ(Names(list), "CDE");
}

// Dropping is triggered by the count being equal to MaxCount, not by its being above it. With
// three items and the maximum lowered to 2, the next Add finds 3 against 2, drops nothing and
// makes the count 4.
TEST_F(ListTypesTest, BoundedListAboveItsMaximumGrowsOn) {
  BoundedList list(2, 2);
  list.MaxCount = 3;
  list.Add(Make('A'));
  list.Add(Make('B'));
  list.Add(Make('C'));
  list.MaxCount = 2;  // lowered: only equality drops
  list.Add(Make('D'));
  EXPECT_EQ(Names(list), "ABCD");
  EXPECT_EQ(destroyed_, "");
}

// With MaxCount left at 0, an empty list already has a count equal to its maximum, so the first
// Add tries to drop an oldest item that does not exist. The death test runs this in a child
// process, whose exit code is checked.
TEST(ListTypesDeath, BoundedListWithMaxCountZeroEndsTheRunWith213) {
  EXPECT_EXIT(
      {
        BoundedList list(4, 4);
        list.Add(nullptr);
      },
      ::testing::ExitedWithCode(213), "");
}

TEST_F(ListTypesTest, BoundedListFromTheStreamHasMaxCountZero) {
  // The record is the type id, low byte first (0x4E36 is 20022), then count 0, capacity 4 and
  // growth step 4, two bytes each.
  MemoryStream in(ByteString({0x36, 0x4E, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00}));
  auto* loaded = dynamic_cast<BoundedList*>(in.GetObject());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(in.Status, Ok);
  // A loaded list comes back with the maximum at 0, so a caller must set MaxCount again before
  // adding to it.
  EXPECT_EQ(loaded->MaxCount, 0);
  EXPECT_EQ(loaded->Capacity, 4);
  MemoryStream out;
  out.PutObject(loaded);
  EXPECT_EQ(out.Bytes(), in.Bytes());  // MaxCount is not part of the body
  delete loaded;
}

// --- object holder ---------------------------------------------------------

TEST_F(ListTypesTest, HolderDestroysItsObjectWhateverOmitObjectSays) {
  // OmitObject affects what is written, not ownership. Each of the three values must still lead to
  // the held object being destroyed, one H per round.
  for (std::uint8_t omit : {0, 1, 2}) {
    auto* holder = new ObjectHolder();
    EXPECT_EQ(holder->OmitObject, 0);
    EXPECT_EQ(holder->HeldObject, nullptr);
    holder->OmitObject = omit;
    holder->HeldObject = Make('H');
    delete holder;
  }
  EXPECT_EQ(destroyed_, "HHH");
  delete new ObjectHolder();  // an empty holder destroys nothing
  EXPECT_EQ(destroyed_, "HHH");
}

// The one byte waiting in the stream would set OmitObject to 1 if it were read. Because the error
// is reported before loading, the holder must come out with 0 and null instead.
TEST_F(ListTypesTest, HolderOnAStreamInErrorReadsEmpty) {
  MemoryStream in(ByteString({0x01}));
  in.ReportError(OsFailure, 2);
  ObjectHolder holder;
  holder.LoadFromStream(in);
  EXPECT_EQ(holder.OmitObject, 0);
  EXPECT_EQ(holder.HeldObject, nullptr);
}

// --- the example records, written and read back ----------------------------

// Builds an object; checks that an object read back equals it.
struct RecordCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. The caller owns
  // the object returned.
  StreamableObject* (*build)();
  std::string record;
  // Returns void because the ASSERT macros need that. A failed ASSERT leaves only this function,
  // and the calling test still goes on to delete the object.
  void (*check)(StreamableObject* loaded);
};

StringList* EmptyStringList() { return new StringList(10, 10); }

// The table stores the builders without calling them, so no listed object exists until a test
// runs. Numbers in a record are two bytes, low byte first. The two-line list reads: id 20023,
// count 2, capacity 10, growth step 10, then each string as a length byte and its characters, 02
// 41 42 and 01 43.
const RecordCase kRecords[] = {
    {"StringListTwoLines",
     [] {
       auto* list = new StringList(10, 10);
       list->Add(MakeHeapString(CountedString<4>("AB")));
       list->Add(MakeHeapString(CountedString<4>("C")));
       // The cast fixes the lambda's return type. Returning a StringList pointer would not convert
       // to the function pointer type in RecordCase.
       return static_cast<StreamableObject*>(list);
     },
     ByteString({0x37, 0x4E, 0x02, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x02, 0x41, 0x42, 0x01, 0x43}),
     [](StreamableObject* o) {
       auto* list = dynamic_cast<StringList*>(o);
       ASSERT_NE(list, nullptr);
       ASSERT_EQ(list->ItemCount, 2);
       EXPECT_EQ(CountedView(static_cast<HeapString>(list->ItemAt(0))), "AB");
       EXPECT_EQ(CountedView(static_cast<HeapString>(list->ItemAt(1))), "C");
       EXPECT_EQ(list->Capacity, 10);
       EXPECT_EQ(list->GrowthStep, 10);
     }},
    {"EmptyStringList", [] { return static_cast<StreamableObject*>(EmptyStringList()); },
     ByteString({0x37, 0x4E, 0x00, 0x00, 0x0A, 0x00, 0x0A, 0x00}),
     [](StreamableObject* o) {
       auto* list = dynamic_cast<StringList*>(o);
       ASSERT_NE(list, nullptr);
       EXPECT_EQ(list->ItemCount, 0);
       EXPECT_EQ(list->Capacity, 10);
       EXPECT_EQ(list->GrowthStep, 10);
     }},
    {"EmptyStack", [] { return static_cast<StreamableObject*>(new StackList(4, 4)); },
     ByteString({0x34, 0x4E, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00}),
     [](StreamableObject* o) {
       auto* stack = dynamic_cast<StackList*>(o);
       ASSERT_NE(stack, nullptr);
       // A queue is also a StackList, so the dynamic_cast above would accept one. Comparing the
       // exact type rules that out.
       EXPECT_EQ(typeid(*o), typeid(StackList));
       EXPECT_EQ(stack->ItemCount, 0);
       EXPECT_EQ(stack->Capacity, 4);
       EXPECT_EQ(stack->GrowthStep, 4);
     }},
    {"QueueHoldingAnEmptyStringList",
     [] {
       // Items of a queue are written as whole records with their own type id, unlike the bare
       // strings of a string list. The 8 bytes of the queue are followed by the 8 bytes of the
       // empty list.
       auto* queue = new QueueList(10, 10);
       queue->Push(EmptyStringList());
       return static_cast<StreamableObject*>(queue);
     },
     ByteString(
         {0x35, 0x4E, 0x01, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x37, 0x4E, 0x00, 0x00, 0x0A, 0x00, 0x0A, 0x00}),
     [](StreamableObject* o) {
       auto* queue = dynamic_cast<QueueList*>(o);
       ASSERT_NE(queue, nullptr);
       ASSERT_EQ(queue->ItemCount, 1);
       EXPECT_EQ(queue->Capacity, 10);
       // Items are untyped, and dynamic_cast needs a class pointer, so the static_cast to the
       // common base has to come first.
       auto* inner = dynamic_cast<StringList*>(static_cast<StreamableObject*>(queue->Peek()));
       ASSERT_NE(inner, nullptr);
       EXPECT_EQ(inner->ItemCount, 0);
       EXPECT_EQ(inner->Capacity, 10);
       EXPECT_EQ(inner->GrowthStep, 10);
     }},
    {"HolderWithoutObject", [] { return static_cast<StreamableObject*>(new ObjectHolder()); },
     ByteString({0x38, 0x4E, 0x00, 0x00, 0x00}),
     [](StreamableObject* o) {
       auto* holder = dynamic_cast<ObjectHolder*>(o);
       ASSERT_NE(holder, nullptr);
       EXPECT_EQ(holder->OmitObject, 0);
       EXPECT_EQ(holder->HeldObject, nullptr);
     }},
    {"HolderOmitting",
     [] {
       auto* holder = new ObjectHolder();
       // With the flag at 1 the record ends right behind it, 3 bytes in all. Reading it back gives
       // a null object, although the original held a list.
       holder->OmitObject = 1;
       holder->HeldObject = EmptyStringList();  // owned, never written
       return static_cast<StreamableObject*>(holder);
     },
     ByteString({0x38, 0x4E, 0x01}),
     [](StreamableObject* o) {
       auto* holder = dynamic_cast<ObjectHolder*>(o);
       ASSERT_NE(holder, nullptr);
       EXPECT_EQ(holder->OmitObject, 1);
       EXPECT_EQ(holder->HeldObject, nullptr);
     }},
    {"HolderOfAStringList",
     [] {
       auto* holder = new ObjectHolder();
       auto* list = new StringList(10, 10);
       list->Add(MakeHeapString(CountedString<4>("C")));
       holder->HeldObject = list;
       return static_cast<StreamableObject*>(holder);
     },
     ByteString({0x38, 0x4E, 0x00, 0x37, 0x4E, 0x01, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x01, 0x43}),
     [](StreamableObject* o) {
       auto* holder = dynamic_cast<ObjectHolder*>(o);
       ASSERT_NE(holder, nullptr);
       EXPECT_EQ(holder->OmitObject, 0);
       auto* list = dynamic_cast<StringList*>(holder->HeldObject);
       ASSERT_NE(list, nullptr);
       ASSERT_EQ(list->ItemCount, 1);
       EXPECT_EQ(CountedView(static_cast<HeapString>(list->ItemAt(0))), "C");
     }},
};

class ListRecords : public ::testing::TestWithParam<RecordCase> {
 protected:
  // GetObject has to find the classes by their type ids, so registration comes before any record
  // is read. This call may be repeated for each test, unlike RegisterListTypes itself.
  void SetUp() override { testing::EnsureTypesRegistered(); }
};

TEST_P(ListRecords, WrittenByteForByteAndReadBack) {
  const RecordCase& k = GetParam();
  // Taken by hand, since this fixture does not derive from HeapBalancedTest, and after SetUp, so
  // registration cannot count as a leak.
  HeapCounts before = CurrentHeapCounts();
  StreamableObject* original = k.build();
  MemoryStream out;
  out.PutObject(original);
  EXPECT_EQ(out.Status, Ok);
  EXPECT_EQ(HexDump(out.Bytes()), HexDump(k.record));
  delete original;

  MemoryStream in(k.record);
  StreamableObject* loaded = in.GetObject();
  EXPECT_EQ(in.Status, Ok);
  // Reading must stop exactly at the end of the record: 13 bytes for the two-line list, 3 for the
  // omitting holder.
  EXPECT_EQ(in.Position(), static_cast<std::int32_t>(k.record.size()));
  k.check(loaded);
  // Written again, the loaded object gives the same record.
  MemoryStream again;
  // This also holds for the omitting holder: its object is gone after loading, but the flag is
  // still 1, so the same 3 bytes result.
  again.PutObject(loaded);
  EXPECT_EQ(HexDump(again.Bytes()), HexDump(k.record));
  delete loaded;
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

INSTANTIATE_TEST_SUITE_P(Examples, ListRecords, ::testing::ValuesIn(kRecords),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListTypesTest, StackOfMixedItemsReadBackInOrder) {
  // One slot and a step of one make each later push enlarge the array.
  auto* stack = new StackList(1, 1);
  stack->Push(EmptyStringList());
  stack->Push(nullptr);
  stack->Push(new ObjectHolder());
  MemoryStream out;
  out.PutObject(stack);
  delete stack;
  MemoryStream in(out.Bytes());
  auto* loaded = dynamic_cast<StackList*>(in.GetObject());
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->ItemCount, 3);
  EXPECT_NE(dynamic_cast<ObjectHolder*>(static_cast<StreamableObject*>(loaded->Peek())), nullptr);
  // Index 0 is the bottom of the stack and Peek looks at the last index. The null in the middle
  // keeps its place through writing and reading, so the positions of the others do not shift.
  EXPECT_EQ(loaded->ItemAt(1), nullptr);
  EXPECT_NE(dynamic_cast<StringList*>(static_cast<StreamableObject*>(loaded->ItemAt(0))), nullptr);
  delete loaded;
}

// Each kind of list, destroyed, releases exactly the blocks it made, each
// with its own size (a wrong size would end the run with 204).
TEST_F(ListTypesTest, DestroyingEachKindReleasesEverything) {
  struct Case {
    const char* name;
    // The log is passed in because a lambda that captured it could not be stored as a function
    // pointer.
    StreamableObject* (*build)(std::string* log);
  } cases[] = {
      {"StackList",
       [](std::string* log) -> StreamableObject* {
         auto* list = new StackList(1, 1);
         // Odd values of i push a Named, so 1 and 3 give two S in the log and the other three
         // pushes are null. The string list added next leaves no letter and is covered by the heap
         // counts alone.
         for (int i = 0; i < 5; ++i) list->Push(i % 2 ? new Named('S', log) : nullptr);
         list->Push(EmptyStringList());
         return list;
       }},
      {"QueueList",
       [](std::string* log) -> StreamableObject* {
         auto* list = new QueueList(2, 3);
         // Nulls at 0, 3 and 6 leave four Named items, hence four Q.
         for (int i = 0; i < 7; ++i) list->Push(i % 3 ? new Named('Q', log) : nullptr);
         return list;
       }},
      {"BoundedList",
       [](std::string* log) -> StreamableObject* {
         auto* list = new BoundedList(1, 1);
         list->MaxCount = 3;
         // The first three fill the list and the next three each drop one, so three B are logged
         // while building and three on destruction.
         for (int i = 0; i < 6; ++i) list->Add(new Named('B', log));
         return list;
       }},
      {"StringList",
       [](std::string*) -> StreamableObject* {
         auto* list = new StringList(1, 2);
         // Lengths run from 0 to 160 in steps of 20, so blocks of different sizes must be
         // released. The empty first string becomes a null item and takes no block.
         for (int i = 0; i < 9; ++i) list->Add(MakeHeapString(CountedString<255>(std::string(i * 20, 'x'))));
         return list;
       }},
      {"ObjectHolder",
       [](std::string* log) -> StreamableObject* {
         auto* inner = new ObjectHolder();
         // The omit flag on the inner holder must not save its object from destruction: deleting
         // the outer holder reaches the Named two levels down.
         inner->OmitObject = 1;
         inner->HeldObject = new Named('H', log);
         auto* outer = new ObjectHolder();
         outer->HeldObject = inner;
         return outer;
       }},
  };
  for (const Case& k : cases) {
    HeapCounts before = CurrentHeapCounts();
    StreamableObject* list = k.build(&destroyed_);
    HeapCounts built = CurrentHeapCounts();
    // More than one new block is required, so a builder that made only the bare object would not
    // pass as a test of releasing contents.
    EXPECT_GT(built.LiveBlocks, before.LiveBlocks + 1) << k.name;
    delete list;
    HeapCounts after = CurrentHeapCounts();
    EXPECT_EQ(after.LiveBlocks, before.LiveBlocks) << k.name;
    EXPECT_EQ(after.LiveBytes, before.LiveBytes) << k.name;
  }
  // Every item the lists held was destroyed once; the bounded list dropped
  // three of its six on the way.
  EXPECT_EQ(destroyed_,
            "SS"
            "QQQQ"
            "BBBBBB"
            "H");
}

TEST(ListRegistrationDeath, RegisteringTheListTypesTwiceEndsTheRunWith212) {
  EXPECT_EXIT(
      {
        testing::EnsureTypesRegistered();
        RegisterListTypes();
      },
      ::testing::ExitedWithCode(212), "");
  EXPECT_EXIT(
      {
        testing::EnsureTypesRegistered();
        RegisterCollectionTypes();
      },
      ::testing::ExitedWithCode(212), "");
}

TEST(ListRegistration, ChainOrderAfterStartUp) {
  testing::EnsureTypesRegistered();
  std::vector<std::uint16_t> ids;
  for (const StreamTypeRecord* r = FirstTypeRecord(); r != nullptr; r = r->NextRecord)
    ids.push_back(r->TypeId);
  // The whole chain is compared in order, so a type added, removed or registered at another point
  // needs this list changed as well.
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{20024, 20023, 20022, 20021, 20020, 69, 51, 50}));
  for (const StreamTypeRecord* r = FirstTypeRecord(); r != nullptr; r = r->NextRecord) {
    ASSERT_NE(r->ClassLink, nullptr);
    // Each record's class must be able to make an object of exactly the type it names. The object
    // belongs to the caller, hence the delete.
    StreamableObject* blank = r->ClassLink->MakeBlank();
    EXPECT_EQ(typeid(*blank), *r->ClassLink->Type) << r->ClassLink->Name;
    delete blank;
  }
}

}  // namespace
}  // namespace marvek
