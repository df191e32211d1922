// SPDX-License-Identifier: MIT
#include "collections/sorted_collection.h"

namespace marvek {

// Keeps items in key order by sending searches and insertions through FindKey's binary search. Add
// inserts at the index FindKey gives, and PositionOf starts from it. The search trusts the
// existing order, so an InsertAt or ReplaceAt that breaks it makes later lookups unreliable.
SortedItemCollection::SortedItemCollection(std::int16_t capacity, std::int16_t growthStep)
    : ItemCollection(capacity, growthStep) {
  AllowDuplicates = 0;
}

Key SortedItemCollection::ItemKey(Item item) { return item; }

bool SortedItemCollection::FindKey(Key key, std::int16_t& index) {
  bool found = false;
  int lo = 0;
  int hi = ItemCount - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    std::int16_t c = CompareKeys(ItemKey(ItemArray[mid]), key);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      // Without duplicates, lo = mid ends the loop at the match. With them the search goes on to
      // the left: for keys 3 5 5 5 8 and key 5, mid is 2, 0, then 1, and lo ends at 1, the first
      // 5.
      if (c == 0) {
        found = true;
        if (AllowDuplicates == 0) lo = mid;
      }
    }
  }
  index = static_cast<std::int16_t>(lo);
  return found;
}

std::int16_t SortedItemCollection::PositionOf(Item item) {
  std::int16_t i = 0;
  if (!FindKey(ItemKey(item), i)) return -1;
  // FindKey gives only the first equal key, so the item itself is then sought by pointer.
  if (AllowDuplicates != 0) {
    while (i < ItemCount && ItemArray[i] != item) ++i;
  }
  return i < ItemCount ? i : static_cast<std::int16_t>(-1);
}

void SortedItemCollection::Add(Item item) {
  std::int16_t i = 0;
  bool found = FindKey(ItemKey(item), i);
  // A refused item stays with the caller: neither inserted nor released.
  if (!found || AllowDuplicates != 0) InsertAt(i, item);
}

void SortedItemCollection::LoadFromStream(Stream& stream) {
  bool asWritten = LoadBody(stream);
  stream.Read(&AllowDuplicates, 1);
  if (!asWritten) ReportMalformedBody(stream);
}

void SortedItemCollection::StoreToStream(Stream& stream) {
  ItemCollection::StoreToStream(stream);
  stream.Write(&AllowDuplicates, 1);
}

// The cast is unchecked: cls must make a type derived from SortedItemCollection.
StreamableObject* LoadSortedCollection(const ClassInfo* cls, Stream& stream) {
  StreamableObject* object = cls->MakeBlank();
  static_cast<SortedItemCollection*>(object)->LoadFromStream(stream);
  return object;
}

void StoreSortedCollection(StreamableObject& object, Stream& stream) {
  static_cast<SortedItemCollection&>(object).StoreToStream(stream);
}

}  // namespace marvek
