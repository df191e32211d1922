// SPDX-License-Identifier: MIT
// SortedItemCollection: an ItemCollection kept in ascending key order, with
// binary search, refusing or admitting equal keys as AllowDuplicates says.
//
// Slots behind ItemCollection's: CompareKeys (8, supplied by each concrete
// type), ItemKey (9, the item itself by default), FindKey (10). PositionOf and
// Add are replaced. Among equal keys a new item is placed first.
//
// Stream form: ItemCollection's body, then one byte AllowDuplicates as held.
// Loading neither sorts nor checks the order. A body not taken as written is
// reported once the flag has been read (see ItemCollection::LoadFromStream).
#pragma once

#include <cstdint>

#include "collections/item_collection.h"

namespace marvek {

using Key = const void*;

class SortedItemCollection : public ItemCollection {
 public:
  SortedItemCollection() = default;
  SortedItemCollection(std::int16_t capacity, std::int16_t growthStep);

  std::int16_t PositionOf(Item item) override;
  void Add(Item item) override;
  virtual std::int16_t CompareKeys(Key key1, Key key2) = 0;
  virtual Key ItemKey(Item item);
  // found, and the index: the insertion point when not found; with
  // duplicates, the first of the equal keys.
  virtual bool FindKey(Key key, std::int16_t& index);

  void LoadFromStream(Stream& stream);
  void StoreToStream(Stream& stream);

  std::uint8_t AllowDuplicates = 0;
};

StreamableObject* LoadSortedCollection(const ClassInfo* cls, Stream& stream);
void StoreSortedCollection(StreamableObject& object, Stream& stream);

}  // namespace marvek
