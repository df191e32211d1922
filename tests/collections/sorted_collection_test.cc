// SPDX-License-Identifier: MIT
#include "collections/sorted_collection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/heap.h"
#include "collections/sorted_string_collection.h"
#include "collections/sorted_zstring_collection.h"
#include "collections/zstring.h"
#include "lists/string_list.h"
#include "support/byte_string.h"
#include "support/memory_stream.h"
#include "support/registered_types.h"

namespace marvek {
namespace {

using testing::ByteString;
using testing::HexDump;
using testing::MemoryStream;

// The block belongs to the caller until a collection accepts it. An empty text gives a null
// reference, not an empty string, so tests that need an empty key build a CountedString instead.
HeapString Heap(const std::string& text) { return MakeHeapString(CountedString<255>(text)); }

// Allocates the text plus one byte for the NUL, which is the size FreeZString works out again from
// the length. A text with a NUL inside would break that match.
char* ZHeap(const std::string& text) {
  auto* block = static_cast<char*>(Allocate(text.size() + 1));
  std::memcpy(block, text.c_str(), text.size() + 1);
  return block;
}

std::vector<std::string> Texts(SortedStringCollection& c) {
  std::vector<std::string> texts;
  c.ForEachItem([&](Item item) { texts.emplace_back(CountedView(static_cast<HeapString>(item))); });
  return texts;
}

// Shows a null item as "<null>", so that it stays distinct from an empty string.
std::vector<std::string> Texts(SortedZStringCollection& c) {
  std::vector<std::string> texts;
  c.ForEachItem([&](Item item) { texts.emplace_back(item ? static_cast<const char*>(item) : "<null>"); });
  return texts;
}

// The flag has to be set before the first Add, which consults it. Without duplicates the keys must
// be distinct, because a refused string would stay with the caller and nothing here would free it.
// The caller deletes the returned set.
SortedStringCollection* SetOf(std::initializer_list<const char*> keys, bool duplicates = false) {
  auto* c = new SortedStringCollection(10, 10);
  c->AllowDuplicates = duplicates ? 1 : 0;
  for (const char* k : keys) c->Add(Heap(k));
  return c;
}

// --- the two string orders -------------------------------------------------

TEST(CountedStringOrder, ComparesBytesThenLengths) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"AB", "ABC", -1}, {"ABC", "AC", 'B' - 'C'}, {"AB", "AC", -1},       {"B", "b", -32},
      {"b", "B", 32},    {"ABC", "ABC", 0},        {"ABC", "AB", 1},       {"", "A", -1},
      {"", "", 0},       {"\xFF", "\x01", 254},    {"\x01", "\xFF", -254},
  };
  for (const Case& k : cases) {
    HeapString a = Heap(k.a);
    HeapString b = Heap(k.b);
    CountedString<255> ca(k.a), cb(k.b);
    // Non-null counted strings of any capacity, the empty one included.
    EXPECT_EQ(CompareCountedStrings(ca.Counted(), cb.Counted()), k.result) << k.a << " vs " << k.b;
    // An empty text has a null reference, which follows the separate rule for nulls, so the
    // table's results do not apply to it.
    if (a != nullptr && b != nullptr) {
      EXPECT_EQ(CompareCountedStrings(a, b), k.result);
    }
    FreeHeapString(a);
    FreeHeapString(b);
  }
}

// The extremes come from the lengths: 255 - 0 = 255 and its negative. The equal pair differs in
// neither bytes nor length over the full 255 characters.
TEST(CountedStringOrder, LongestStringsStayInRange) {
  CountedString<255> a(std::string(255, 'A'));
  CountedString<255> b(std::string(255, 'A'));
  EXPECT_EQ(CompareCountedStrings(a.Counted(), b.Counted()), 0);
  CountedString<255> c("");
  EXPECT_EQ(CompareCountedStrings(a.Counted(), c.Counted()), 255);
  EXPECT_EQ(CompareCountedStrings(c.Counted(), a.Counted()), -255);
}

// Null ranks even below the empty string, so the two are different keys. Apart from the equal pair
// just the sign is checked, so the size of the result is left open.
TEST(CountedStringOrder, NullSortsBeforeEveryStringAndEqualsNull) {
  CountedString<4> empty("");
  CountedString<4> a("A");
  EXPECT_EQ(CompareCountedStrings(nullptr, nullptr), 0);
  EXPECT_LT(CompareCountedStrings(nullptr, empty.Counted()), 0);
  EXPECT_GT(CompareCountedStrings(empty.Counted(), nullptr), 0);
  EXPECT_LT(CompareCountedStrings(nullptr, a.Counted()), 0);
  EXPECT_GT(CompareCountedStrings(a.Counted(), nullptr), 0);
}

// The terminating NUL takes part as a byte of value 0. "AB" against "ABC" therefore gives 0 - 67 =
// -67, where the counted order gives -1 for the same texts.
TEST(ZStringOrder, ComparesThroughTheNul) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"AB", "ABC", -67}, {"ABC", "AB", 67}, {"ABC", "ABC", 0}, {"B", "b", -32},
      {"", "", 0},        {"", "A", -65},    {"\xFF", "", 255}, {"A", "\xFF", 'A' - 255},
  };
  for (const Case& k : cases) EXPECT_EQ(CompareZStrings(k.a, k.b), k.result) << k.a << " vs " << k.b;
}

TEST(ZStringHelpers, LengthAndFreeUseTheBlockSize) {
  EXPECT_EQ(ZStringLength(""), 0u);
  EXPECT_EQ(ZStringLength("Txt"), 3u);
  HeapCounts before = CurrentHeapCounts();
  char* z = ZHeap("Txt");
  FreeZString(z);  // a wrong size would end the run with 204
  FreeZString(nullptr);
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

// --- FindKey ---------------------------------------------------------------

struct FindCase {
  const char* key;
  bool found;
  // The position of the key if it is found, otherwise the position where it would have to be
  // inserted to keep the order.
  std::int16_t index;
};

// With A, C, E held, B belongs at 1 and D at 2, while Z belongs at 3, the item count. The small a
// also belongs at 3 because its byte value is above that of the capitals.
TEST(SortedFindKey, WithoutDuplicates) {
  SortedStringCollection* c = SetOf({"E", "A", "C"});
  EXPECT_EQ(Texts(*c), (std::vector<std::string>{"A", "C", "E"}));
  const FindCase cases[] = {{"A", true, 0},  {"C", true, 1},  {"E", true, 2}, {"B", false, 1},
                            {"D", false, 2}, {"Z", false, 3}, {"", false, 0}, {"a", false, 3}};
  for (const FindCase& k : cases) {
    CountedString<8> key(k.key);  // not a HeapString: the empty key is not null
    // A value that no search can return, so the check below also proves that FindKey wrote the
    // index when the key was not found.
    std::int16_t index = -99;
    EXPECT_EQ(c->FindKey(key.Counted(), index), k.found) << k.key;
    EXPECT_EQ(index, k.index) << k.key;
  }
  delete c;
}

TEST(SortedFindKey, EmptyCollection) {
  // With capacity 0 there is no array, and the search must still answer with insert position 0.
  SortedStringCollection c(0, 4);
  CountedString<8> key("A");
  std::int16_t index = -99;
  EXPECT_FALSE(c.FindKey(key.Counted(), index));
  EXPECT_EQ(index, 0);
}

// The three Bs occupy 1 to 3 and the lowest of these is returned. "BB" sorts behind them and
// before C, so its insert position is 4.
TEST(SortedFindKey, WithDuplicatesFindsTheFirstOfTheEqualKeys) {
  SortedStringCollection* c = SetOf({"A", "B", "B", "B", "C"}, true);
  const FindCase cases[] = {
      {"A", true, 0}, {"B", true, 1}, {"C", true, 4}, {"BB", false, 4}, {"D", false, 5}};
  for (const FindCase& k : cases) {
    CountedString<8> key(k.key);
    std::int16_t index = -99;
    EXPECT_EQ(c->FindKey(key.Counted(), index), k.found) << k.key;
    EXPECT_EQ(index, k.index) << k.key;
  }
  delete c;
}

// The Cs fill 1 to 7. A halving search meets a C on its first probe, near the middle, and has to
// keep going left to arrive at 1.
TEST(SortedFindKey, RunOfEqualKeysLongerThanHalfTheSet) {
  SortedStringCollection* c = SetOf({"A", "C", "C", "C", "C", "C", "C", "C"}, true);
  CountedString<8> key("C");
  std::int16_t index = -99;
  EXPECT_TRUE(c->FindKey(key.Counted(), index));
  EXPECT_EQ(index, 1);
  delete c;
}

// --- Add, PositionOf, Remove ----------------------------------------------

TEST(SortedAdd, DuplicateGoesBeforeItsEquals) {
  SortedStringCollection* c = SetOf({"A", "B", "B", "B", "C"}, true);
  HeapString newest = Heap("B");
  c->Add(newest);
  // Compares the reference, because the four Bs look the same as text. Index 1 is the first
  // position of the run, the one FindKey reports for an equal key.
  EXPECT_EQ(c->ItemAt(1), newest);
  EXPECT_EQ(Texts(*c), (std::vector<std::string>{"A", "B", "B", "B", "B", "C"}));
  delete c;
}

TEST(SortedAdd, RefusedItemStaysWithTheCaller) {
  SortedStringCollection* c = SetOf({"A", "B", "C"});
  HeapString held = static_cast<HeapString>(c->ItemAt(1));
  HeapString other = Heap("B");
  // Taken after the second B exists, so an unchanged block count means the refused string was
  // neither freed nor copied.
  HeapCounts before = CurrentHeapCounts();
  c->Add(other);
  EXPECT_EQ(c->ItemCount, 3);
  EXPECT_EQ(c->ItemAt(1), held);
  // Neither taken nor released: the block is still live, the caller frees it.
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CountedView(other), "B");
  FreeHeapString(other);
  delete c;
}

TEST(SortedAdd, GrowsAndOverflowsAsTheBaseCollection) {
  SortedStringCollection c(1, 1);
  c.Add(Heap("B"));
  c.Add(Heap("A"));
  EXPECT_EQ(c.Capacity, 2);
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"A", "B"}));
  // The three keys are distinct on purpose: a repeated one would be refused without needing a
  // slot. With two slots and a step of 0, the third ends the child process with 214.
  EXPECT_EXIT(
      {
        SortedStringCollection full(2, 0);
        full.Add(Heap("A"));
        full.Add(Heap("B"));
        full.Add(Heap("C"));
      },
      ::testing::ExitedWithCode(214), "");
}

TEST(SortedPositionOf, WithoutDuplicatesMatchesByKey) {
  SortedStringCollection* c = SetOf({"A", "B", "C"});
  HeapString other = Heap("B");
  EXPECT_EQ(c->PositionOf(other), 1);
  EXPECT_EQ(c->PositionOf(c->ItemAt(2)), 2);
  HeapString missing = Heap("BB");
  EXPECT_EQ(c->PositionOf(missing), -1);
  // Remove by a different object with the same key drops the held item.
  HeapString held = static_cast<HeapString>(c->ItemAt(1));
  c->Remove(other);
  EXPECT_EQ(Texts(*c), (std::vector<std::string>{"A", "C"}));
  FreeHeapString(held);
  FreeHeapString(other);
  FreeHeapString(missing);
  delete c;
}

// Equal keys alone are not a match when duplicates are allowed: the search has to go through the
// run of Bs until it meets the same reference. A B from outside the set therefore gives -1.
TEST(SortedPositionOf, WithDuplicatesMatchesTheVeryReference) {
  SortedStringCollection* c = SetOf({"A", "B", "B", "B", "C"}, true);
  Item third = c->ItemAt(3);
  EXPECT_EQ(c->PositionOf(third), 3);
  EXPECT_EQ(c->PositionOf(c->ItemAt(1)), 1);
  HeapString stranger = Heap("B");
  EXPECT_EQ(c->PositionOf(stranger), -1);
  // Runs in a child process, so the failed Remove does not touch this process's set and the test
  // can go on using it.
  EXPECT_EXIT(c->Remove(stranger), ::testing::ExitedWithCode(213), "");
  c->Remove(third);
  EXPECT_EQ(c->ItemCount, 4);
  FreeHeapString(static_cast<HeapString>(third));
  FreeHeapString(stranger);
  delete c;
}

// The items end up as null, A, B. The empty string sorts above null and below A, so it is not
// found and its insert position is 1.
TEST(SortedNull, NullItemsSortFirstAndAreFound) {
  SortedStringCollection c(4, 4);
  c.Add(Heap("B"));
  c.Add(nullptr);
  c.Add(Heap("A"));
  c.Add(nullptr);  // refused: a null is already held
  EXPECT_EQ(c.ItemCount, 3);
  EXPECT_EQ(c.ItemAt(0), nullptr);
  EXPECT_EQ(c.PositionOf(nullptr), 0);
  CountedString<4> empty("");
  std::int16_t index = -1;
  EXPECT_FALSE(c.FindKey(empty.Counted(), index));
  EXPECT_EQ(index, 1);
  c.Remove(nullptr);
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"A", "B"}));
}

TEST(SortedZString, KeepsZStringOrderAndNullFirst) {
  HeapCounts before = CurrentHeapCounts();
  {
    SortedZStringCollection c(2, 2);
    c.Add(ZHeap("ABC"));
    c.Add(ZHeap("AB"));
    c.Add(ZHeap("B"));
    c.Add(nullptr);
    c.Add(ZHeap("AC"));
    // Same text as a held string but a separate block. The set refuses it, so the test has to free
    // it before the heap counts are compared.
    char* again = ZHeap("AB");
    c.Add(again);  // refused
    // "AB" comes before "ABC" because its NUL is lower than the C. The five held items also take
    // the array from 2 slots to 6, so growth has to preserve that order.
    EXPECT_EQ(Texts(c), (std::vector<std::string>{"<null>", "AB", "ABC", "AC", "B"}));
    FreeZString(again);
  }
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

// --- stream forms ----------------------------------------------------------

class SortedStream : public ::testing::Test {
 protected:
  void SetUp() override { testing::EnsureTypesRegistered(); }
};

TEST_F(SortedStream, StringSetRecordAndBack) {
  SortedStringCollection* c = SetOf({"B", "A"});
  MemoryStream out;
  out.PutObject(c);
  // The strings are written in sorted order although B was added first. The byte for
  // AllowDuplicates comes last, behind the items.
  EXPECT_EQ(HexDump(out.Bytes()), "33 00 02 00 0A 00 0A 00 01 41 01 42 00");
  delete c;

  HeapCounts before = CurrentHeapCounts();
  MemoryStream in(out.Bytes());
  StreamableObject* object = in.GetObject();
  EXPECT_EQ(in.Status, Ok);
  auto* loaded = dynamic_cast<SortedStringCollection*>(object);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Texts(*loaded), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(loaded->Capacity, 10);
  EXPECT_EQ(loaded->GrowthStep, 10);
  EXPECT_EQ(loaded->AllowDuplicates, 0);
  // The read position equals the size of the record, so loading used up all of it, the trailing
  // flag byte included.
  EXPECT_EQ(in.Position(), static_cast<std::int32_t>(out.Bytes().size()));
  delete loaded;
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

TEST_F(SortedStream, ZStringSetRecordAndBack) {
  auto* c = new SortedZStringCollection(10, 10);
  c->Add(ZHeap("B"));
  c->Add(ZHeap("A"));
  MemoryStream out;
  out.PutObject(c);
  // These strings carry a 16-bit length in front and no NUL behind, whereas the counted strings
  // above have a single length byte. The terminator must therefore be put back when loading.
  EXPECT_EQ(HexDump(out.Bytes()), "45 00 02 00 0A 00 0A 00 01 00 41 01 00 42 00");
  delete c;

  HeapCounts before = CurrentHeapCounts();
  MemoryStream in(out.Bytes());
  auto* loaded = dynamic_cast<SortedZStringCollection*>(in.GetObject());
  EXPECT_EQ(in.Status, Ok);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Texts(*loaded), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(loaded->Capacity, 10);
  EXPECT_EQ(loaded->GrowthStep, 10);
  EXPECT_EQ(loaded->AllowDuplicates, 0);
  delete loaded;
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

TEST_F(SortedStream, AllowDuplicatesByteIsKeptAsHeld) {
  MemoryStream in(ByteString({0x33, 0x00, 0x02, 0x00, 0x04, 0x00, 0x04, 0x00, 0x01, 0x42, 0x01, 0x42, 0x07}));
  auto* loaded = dynamic_cast<SortedStringCollection*>(in.GetObject());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->AllowDuplicates, 7);
  // It counts as true: another B is admitted, before the others.
  HeapString b = Heap("B");
  loaded->Add(b);
  EXPECT_EQ(loaded->ItemCount, 3);
  EXPECT_EQ(loaded->ItemAt(0), b);
  MemoryStream out;
  out.PutObject(loaded);
  // The byte goes out as 7 again instead of being reduced to 1, so a record keeps its flag through
  // a load and a store.
  EXPECT_EQ(static_cast<unsigned char>(out.Bytes().back()), 0x07);
  delete loaded;
}

TEST_F(SortedStream, CutShortGivesNullItemsAndFlagFalse) {
  // The count is 3, but the bytes end right after the second string's length of 2. That string and
  // the third come back as null, and the flag, which was not reached, is 0.
  MemoryStream in(ByteString({0x45, 0x00, 0x03, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x41, 0x02, 0x00}));
  HeapCounts before = CurrentHeapCounts();
  auto* loaded = dynamic_cast<SortedZStringCollection*>(in.GetObject());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(in.Status, ShortRead);
  EXPECT_EQ(Texts(*loaded), (std::vector<std::string>{"A", "<null>", "<null>"}));
  EXPECT_EQ(loaded->AllowDuplicates, 0);
  delete loaded;  // the cut string's block was released with its own size
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

TEST_F(SortedStream, StoredZStringWithANulIsKeptUpToIt) {
  // "A\0B" stored with length 3: held as "A" in a block of two bytes, so its
  // release by the length up to the NUL is exact.
  MemoryStream in(
      ByteString({0x45, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00, 0x41, 0x00, 0x42, 0x00}));
  HeapCounts before = CurrentHeapCounts();
  auto* loaded = dynamic_cast<SortedZStringCollection*>(in.GetObject());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(in.Status, Ok);
  // The text shows the cut at the NUL; the heap comparison after the delete shows that the size of
  // the block agrees with it.
  EXPECT_EQ(Texts(*loaded), std::vector<std::string>{"A"});
  delete loaded;
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

TEST_F(SortedStream, MalformedBodyStillReadsTheFlagThenReports) {
  // Count 2 above capacity 1: enlarged, both items and the flag are read,
  // and Status tells the body was not taken as written.
  MemoryStream in(ByteString({0x33, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x41, 0x01, 0x42, 0x01}));
  auto* loaded = dynamic_cast<SortedStringCollection*>(in.GetObject());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(in.Status, ShortRead);
  EXPECT_EQ(Texts(*loaded), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(loaded->Capacity, 2);
  // The flag lies behind the items and still arrives as 1. The error thus has to be reported after
  // it is read, since a stream already in error would not deliver it.
  EXPECT_EQ(loaded->AllowDuplicates, 1);
  delete loaded;
}

TEST(SortedDestroy, EachSetReleasesEveryBlockItMade) {
  HeapCounts before = CurrentHeapCounts();
  // The strings differ in length, so releasing one with another's size would show in the byte
  // count. The set is handed straight to delete because nothing else refers to it.
  delete SetOf({"A", "BB", "CCC", "DDDD"});
  // With room for one item and a step of 1, the second Add replaces the array, so the outgrown
  // array is covered by the final counts too.
  auto* z = new SortedZStringCollection(1, 1);
  z->Add(ZHeap("A"));
  z->Add(ZHeap("BBBBBBBB"));
  delete z;
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

}  // namespace
}  // namespace marvek
