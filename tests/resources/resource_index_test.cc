// SPDX-License-Identifier: MIT
#include "resources/resource_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/heap.h"
#include "resources/resource_index_entry.h"
#include "support/byte_string.h"
#include "support/memory_stream.h"
#include "support/resource_layout.h"
#include "support/stored_files.h"

namespace marvek {
namespace {

using testing::ByteString;
using testing::HexDump;
using testing::MemoryStream;

// The one-entry index of the key "Txt" at 12, 14 bytes long, grown once by 8.
const std::string kTxtIndex = ByteString({0x01, 0x00, 0x08, 0x00, 0x08, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x0E,
                                          0x00, 0x00, 0x00, 0x03, 0x54, 0x78, 0x74, 0x00});

// Copies the key's characters into a string of its own, so the result stays valid after the entry
// is freed.
std::string KeyOf(const ResourceIndexEntry* entry) { return std::string(CountedView(EntryKey(entry))); }

// Heap counts give the size of the block, and a copy of its raw memory then shows the field order
// that the stream format relies on.
TEST(ResourceIndexEntryTest, BlockTakesExactlyNinePlusKeyBytesInStreamLayout) {
  // 0 and 255 are the ends of what the one-byte key length can hold.
  for (std::size_t length : {0u, 1u, 3u, 255u}) {
    SCOPED_TRACE(length);
    LongString key(std::string(length, 'k'));
    // Taken after the key is built, so the difference measured below comes from the entry alone.
    HeapCounts before = CurrentHeapCounts();
    ResourceIndexEntry* entry = MakeResourceIndexEntry(key.Counted());
    HeapCounts during = CurrentHeapCounts();
    EXPECT_EQ(during.LiveBlocks - before.LiveBlocks, 1u);
    // 9 is 4 bytes of position, 4 of size and 1 of key length; a 3-character key therefore takes
    // 12 bytes.
    EXPECT_EQ(during.LiveBytes - before.LiveBytes, 9 + length);
    EXPECT_EQ(EntryBytes(entry), 9 + length);

    // Four different bytes make the byte order visible: the low byte 04 has to come first. The
    // size of -2 becomes FE FF FF FF, which shows that the field is signed.
    SetEntryItemPosition(entry, 0x01020304);
    SetEntryItemSize(entry, -2);
    std::string raw(reinterpret_cast<const char*>(entry), EntryBytes(entry));
    EXPECT_EQ(raw.substr(0, 9),
              ByteString({0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, static_cast<int>(length)}));
    EXPECT_EQ(raw.substr(9), std::string(length, 'k'));
    EXPECT_EQ(EntryItemPosition(entry), 0x01020304);
    EXPECT_EQ(EntryItemSize(entry), -2);

    FreeResourceIndexEntry(entry);
    EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
  }
}

TEST(ResourceIndexTest, ExampleBodyReadsBackAndWritesTheSameBytes) {
  MemoryStream in(kTxtIndex);
  ResourceIndex index;
  index.LoadFromStream(in);
  // Asserted, because EntryAt(0) below has a meaning only when the load has produced an entry.
  ASSERT_EQ(in.Status, Ok);
  ASSERT_EQ(index.ItemCount, 1);
  EXPECT_EQ(index.Capacity, 8);
  EXPECT_EQ(index.GrowthStep, 8);
  EXPECT_EQ(index.AllowDuplicates, 0);
  EXPECT_EQ(EntryItemPosition(index.EntryAt(0)), 12);
  EXPECT_EQ(EntryItemSize(index.EntryAt(0)), 14);
  EXPECT_EQ(KeyOf(index.EntryAt(0)), "Txt");
  EXPECT_EQ(EntryBytes(index.EntryAt(0)), 12u);
  // Each entry is read field by field: 4, 4, 1, then the key; 6 and 1 around.
  EXPECT_EQ(in.Reads(), 1 + 4 + 1);

  MemoryStream out;
  index.StoreToStream(out);
  // Compared as hex text, so that a mismatch prints readable bytes instead of control characters.
  EXPECT_EQ(HexDump(out.Bytes()), HexDump(kTxtIndex));
  // Counts, the entry in one write, the flag.
  EXPECT_EQ(out.Writes(), 3);
}

TEST(ResourceIndexTest, KeysSortByteForByteWithTheShorterFirst) {
  ResourceIndex index(0, 8);
  // The insertion order is mixed on purpose. FindKey misses each time and leaves in at the place
  // that keeps the order: "txt", "Txt" and "" each go in at 0, "TXT" at 1, "Txta" at 3 and "Tx" at
  // 2.
  for (const char* key : {"txt", "Txt", "", "TXT", "Txta", "Tx"}) {
    LongString k(key);
    std::int16_t at = -1;
    ASSERT_FALSE(index.FindKey(k.Counted(), at)) << key;
    index.InsertAt(at, MakeResourceIndexEntry(k.Counted()));
  }
  std::vector<std::string> order;
  for (std::int16_t i = 0; i < index.ItemCount; ++i) order.push_back(KeyOf(index.EntryAt(i)));
  // Capitals come first because 'X' is 0x58 and 'x' is 0x78. A key that is the beginning of
  // another precedes it, so "Tx" stands before "Txt" and "" before everything.
  EXPECT_EQ(order, (std::vector<std::string>{"", "TXT", "Tx", "Txt", "Txta", "txt"}));

  LongString txt("Txt");
  std::int16_t at = -1;
  EXPECT_TRUE(index.FindKey(txt.Counted(), at));
  // On a hit, at is the index of the entry itself: "", "TXT" and "Tx" take 0 to 2.
  EXPECT_EQ(at, 3);
}

TEST(ResourceIndexTest, GrowsEightEntriesAtATimeAlsoAfterALoad) {
  ResourceIndex made(0, 8);
  EXPECT_EQ(made.Capacity, 0);
  // An index made with capacity 0 has no array until the first entry arrives.
  EXPECT_EQ(made.ItemArray, nullptr);
  for (int i = 0; i < 9; ++i) {
    LongString key(std::string(1, static_cast<char>('a' + i)));
    made.Add(MakeResourceIndexEntry(key.Counted()));
    // The first key takes Capacity from 0 to 8, keys two to eight fit, and the ninth, at i = 8,
    // adds another step of 8.
    EXPECT_EQ(made.Capacity, i < 8 ? 8 : 16) << "after key " << i + 1;
  }

  // Eight entries with Capacity 8, loaded: the ninth key grows it to 16.
  std::string body = ByteString({0x08, 0x00, 0x08, 0x00, 0x08, 0x00});
  // Each entry is 10 bytes: position 12 + i, size 1, key length 1 and one letter from 'a' to 'h'.
  for (int i = 0; i < 8; ++i) {
    body += testing::Le32(12 + i) + testing::Le32(1);
    body += ByteString({0x01, 'a' + i});
  }
  // The AllowDuplicates flag closes the body; without it the load would end short.
  body += ByteString({0x00});
  MemoryStream in(body);
  ResourceIndex loaded;
  loaded.LoadFromStream(in);
  ASSERT_EQ(in.Status, Ok);
  EXPECT_EQ(loaded.Capacity, 8);
  LongString z("z");
  loaded.Add(MakeResourceIndexEntry(z.Counted()));
  EXPECT_EQ(loaded.Capacity, 16);
  EXPECT_EQ(loaded.ItemCount, 9);
}

TEST(ResourceIndexTest, BodyCutShortGivesZeroEntriesAndShortRead) {
  // The key's length byte says 3 but only "T" is left.
  MemoryStream in(kTxtIndex.substr(0, 16));
  ResourceIndex index;
  index.LoadFromStream(in);
  EXPECT_EQ(in.Status, ShortRead);
  ASSERT_EQ(index.ItemCount, 1);
  // The position was read whole before the cut, so it keeps its value although the load failed.
  EXPECT_EQ(EntryItemPosition(index.EntryAt(0)), 12);
  // The "T" that was still there must not survive: the three key bytes are zeros, not a mix of
  // read and unread ones.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(EntryKey(index.EntryAt(0))) + 1, 3),
            std::string(3, '\0'));
  // Behind the failure every field reads as zero: an empty key of 9 bytes.
  MemoryStream two(ByteString({0x02, 0x00, 0x08, 0x00, 0x08, 0x00}));
  ResourceIndex index2;
  index2.LoadFromStream(two);
  EXPECT_EQ(two.Status, ShortRead);
  ASSERT_EQ(index2.ItemCount, 2);
  EXPECT_EQ(EntryBytes(index2.EntryAt(1)), 9u);
  EXPECT_EQ(EntryItemSize(index2.EntryAt(1)), 0);
}

TEST(ResourceIndexTest, DestructionReleasesEveryEntryAndTheArray) {
  // Taken outside the inner block, so that both indexes are gone when the counts are compared.
  HeapCounts before = CurrentHeapCounts();
  {
    ResourceIndex index(0, 8);
    for (const std::string& key : std::vector<std::string>{"alpha", "b", std::string(255, 'x')}) {
      LongString k(key);
      index.Add(MakeResourceIndexEntry(k.Counted()));
    }
    MemoryStream in(kTxtIndex);
    ResourceIndex loaded;
    loaded.LoadFromStream(in);
    // Shows that the counts do react to the entries; otherwise the equalities below would prove
    // nothing.
    EXPECT_GT(CurrentHeapCounts().LiveBytes, before.LiveBytes);
  }
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

TEST(ResourceIndexTest, CreateEmptiesAUsedIndex) {
  HeapCounts before = CurrentHeapCounts();
  // The growth step of 3 differs from the 8 given to Create, so the check of GrowthStep can tell
  // old from new.
  ResourceIndex index(0, 3);
  LongString k("key");
  index.Add(MakeResourceIndexEntry(k.Counted()));
  index.Create(0, 8);
  EXPECT_EQ(index.ItemCount, 0);
  EXPECT_EQ(index.Capacity, 0);
  EXPECT_EQ(index.GrowthStep, 8);
  EXPECT_EQ(index.AllowDuplicates, 0);
  // The index is still alive here, so the entry and the array must have been released by Create
  // itself, not by the destructor.
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

}  // namespace
}  // namespace marvek
