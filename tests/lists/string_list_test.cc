// SPDX-License-Identifier: MIT
#include "lists/string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/heap.h"
#include "support/byte_string.h"
#include "support/heap_balanced_test.h"
#include "support/memory_stream.h"
#include "support/registered_types.h"

namespace marvek {
namespace {

using testing::ByteString;
using testing::HexDump;
using testing::MemoryStream;

// Makes a heap string that the receiving list, or the test, must free. Text is limited to 255
// characters by the length byte, and empty text gives null.
HeapString Heap(const std::string& text) { return MakeHeapString(CountedString<255>(text)); }

// Copies each line into a std::string in list order, so the result stays valid after the list is
// deleted. Used here only on a list without null items.
std::vector<std::string> Lines(StringList& list) {
  std::vector<std::string> lines;
  list.ForEachItem([&](Item item) { lines.emplace_back(CountedView(static_cast<HeapString>(item))); });
  return lines;
}

class StringListTest : public testing::HeapBalancedTest {
 protected:
};

TEST_F(StringListTest, MakeHeapStringTakesExactlyLengthPlusOne) {
  CountedString<5> empty("");
  // An empty string is represented by null and takes no heap block, which the unchanged block
  // count confirms.
  EXPECT_EQ(MakeHeapString(empty), nullptr);
  EXPECT_EQ(MakeHeapString(static_cast<const std::uint8_t*>(nullptr)), nullptr);
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before_.LiveBlocks);

  CountedString<5> c("C");
  HeapString h = MakeHeapString(c);
  ASSERT_NE(h, nullptr);
  // The length comes first and the characters follow with no terminator, so "C" takes 2 bytes.
  EXPECT_EQ(h[0], 1);
  EXPECT_EQ(h[1], 0x43);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes - before_.LiveBytes, 2u);
  FreeHeapString(h);
  // Freeing null has to be harmless, because null is what an empty string turns into.
  FreeHeapString(nullptr);

  // A short string held in a large capacity still takes only its own bytes.
  CountedString<255> ab("AB");
  HeapString h2 = MakeHeapString(ab);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes - before_.LiveBytes, 3u);
  FreeHeapString(h2);
}

TEST_F(StringListTest, TwoLinesRecordAndBack) {
  auto* list = new StringList(10, 10);
  list->Add(Heap("AB"));
  list->Add(Heap("C"));
  MemoryStream out;
  out.PutObject(list);
  // Eight bytes of id, count, capacity and growth step come first, then the lines, with no type id
  // in front of each.
  EXPECT_EQ(HexDump(out.Bytes()), "37 4E 02 00 0A 00 0A 00 02 41 42 01 43");
  delete list;

  MemoryStream in(out.Bytes());
  auto* loaded = dynamic_cast<StringList*>(in.GetObject());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(in.Status, Ok);
  EXPECT_EQ(Lines(*loaded), (std::vector<std::string>{"AB", "C"}));
  EXPECT_EQ(loaded->Capacity, 10);
  EXPECT_EQ(loaded->GrowthStep, 10);
  delete loaded;
}

TEST_F(StringListTest, EmptyListRecordAndBack) {
  StringList list(10, 10);
  MemoryStream out;
  out.PutObject(&list);
  EXPECT_EQ(out.Bytes(), ByteString({0x37, 0x4E, 0x00, 0x00, 0x0A, 0x00, 0x0A, 0x00}));
  MemoryStream in(out.Bytes());
  auto* loaded = dynamic_cast<StringList*>(in.GetObject());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->ItemCount, 0);
  EXPECT_EQ(loaded->Capacity, 10);
  EXPECT_EQ(loaded->GrowthStep, 10);
  delete loaded;
}

// The capacity written is the one the array has grown to, not the number of lines. Starting at 10
// with a step of 10, the 11th line raises it to 20 and the 21st to 30.
TEST_F(StringListTest, CapacityWrittenFollowsTheLineCount) {
  struct Case {
    int lines;
    std::int16_t capacity;
  } cases[] = {{10, 10}, {11, 20}, {20, 20}, {21, 30}};
  for (const Case& k : cases) {
    StringList list(10, 10);
    // The fixed part: type id, count, capacity and growth step, two bytes each.
    std::size_t size = 8;
    for (int i = 0; i < k.lines; ++i) {
      // Lengths cycle through 1 to 4. Ten lines hold 23 characters, so with 10 length bytes and
      // the fixed 8 the record has 41 bytes.
      std::string text(static_cast<std::size_t>(i % 4 + 1), 'x');
      list.Add(Heap(text));
      size += 1 + text.size();
    }
    MemoryStream out;
    out.PutObject(&list);
    ASSERT_EQ(out.Bytes().size(), size) << k.lines;  // 8 + n + L1 + ... + Ln
    // Capacity lies behind the id and the count, at offsets 4 and 5. The cases stay below 256, so
    // the high byte is 0.
    EXPECT_EQ(static_cast<unsigned char>(out.Bytes()[4]), k.capacity) << k.lines;
    EXPECT_EQ(out.Bytes()[5], 0);
  }
}

TEST_F(StringListTest, LongestLineAndNullItem) {
  StringList list(2, 2);
  list.Add(Heap(std::string(255, 'Z')));
  list.Add(nullptr);
  MemoryStream out;
  // Called directly, this writes the body without the type id, so the fixed part is 6 bytes. The
  // long line adds 1 + 255 and the null item a single zero byte.
  list.StoreToStream(out);
  ASSERT_EQ(out.Bytes().size(), 6u + 256u + 1u);
  EXPECT_EQ(static_cast<unsigned char>(out.Bytes()[6]), 0xFF);
  EXPECT_EQ(out.Bytes().substr(7, 255), std::string(255, 'Z'));
  EXPECT_EQ(out.Bytes().back(), '\0');

  MemoryStream in(out.Bytes());
  StringList loaded;
  // Fills an existing list from the body alone, with no type lookup. The zero length byte comes
  // back as a null item, not as a string of length 0.
  loaded.LoadFromStream(in);
  EXPECT_EQ(in.Status, Ok);
  ASSERT_EQ(loaded.ItemCount, 2);
  EXPECT_EQ(CountedView(static_cast<HeapString>(loaded.ItemAt(0))), std::string(255, 'Z'));
  EXPECT_EQ(loaded.ItemAt(1), nullptr);
  loaded.DisposeItem(nullptr);  // nothing happens
}

TEST_F(StringListTest, CutShortBodyGivesNullLinesAndStatusTells) {
  // The record promises three lines but ends after "AB". The count stays at 3 with nulls for the
  // missing lines, which look just like empty ones, so only Status reveals the loss.
  MemoryStream in(ByteString({0x37, 0x4E, 0x03, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x02, 0x41, 0x42}));
  auto* loaded = dynamic_cast<StringList*>(in.GetObject());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(in.Status, ShortRead);
  ASSERT_EQ(loaded->ItemCount, 3);
  EXPECT_EQ(CountedView(static_cast<HeapString>(loaded->ItemAt(0))), "AB");
  EXPECT_EQ(loaded->ItemAt(1), nullptr);
  EXPECT_EQ(loaded->ItemAt(2), nullptr);
  delete loaded;
}

TEST_F(StringListTest, DestructionFreesEveryStringThenTheArray) {
  auto* list = new StringList(3, 3);
  std::size_t bytes = 0;
  for (int i = 1; i <= 7; ++i) {
    list->Add(Heap(std::string(static_cast<std::size_t>(i * 10), 'q')));
    bytes += static_cast<std::size_t>(i * 10 + 1);
  }
  // The eighth item takes a slot but no block of its own. The array has grown from 3 to 6 to 9
  // slots, and the strings come to 287 bytes.
  list->Add(nullptr);
  HeapCounts during = CurrentHeapCounts();
  // 7 strings, the array of 9 slots, the list object itself.
  EXPECT_EQ(during.LiveBlocks - before_.LiveBlocks, 9u);
  EXPECT_EQ(during.LiveBytes - before_.LiveBytes, bytes + 9 * sizeof(Item) + sizeof(StringList));
  delete list;
}

TEST_F(StringListTest, OwnershipOfDisposeAndRemove) {
  StringList list(4, 4);
  HeapString a = Heap("A");
  HeapString b = Heap("B");
  HeapString c = Heap("C");
  list.Add(a);
  list.Add(b);
  list.Add(c);
  // Remove and DeleteAt only take the item out of the list. With a gone, b moves down to index 0,
  // which is why the DeleteAt below hits it.
  list.Remove(a);  // left to the caller
  FreeHeapString(a);
  list.DeleteAt(0);  // b, left to the caller
  FreeHeapString(b);
  list.RemoveAndDispose(c);  // freed by the list
  EXPECT_EQ(list.ItemCount, 0);
  list.Add(Heap("D"));
  // Frees the items but keeps the array, so the capacity is still 4.
  list.DisposeAll();
  EXPECT_EQ(list.ItemCount, 0);
  EXPECT_EQ(list.Capacity, 4);
}

TEST(StringListDeath, LineAfterTheMaximumEndsTheRunWith214) {
  EXPECT_EXIT(
      {
        StringList list(10, 10);
        for (int i = 0; i < 16381; ++i) list.Add(nullptr);
      },
      ::testing::ExitedWithCode(214), "");
}

}  // namespace
}  // namespace marvek
