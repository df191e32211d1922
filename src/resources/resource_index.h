// SPDX-License-Identifier: MIT
// ResourceIndex: the keys of a resource file with the place and length of
// each item's object record, as ResourceIndexEntry blocks in counted-string
// order (byte for byte, case-sensitive, the shorter first). No duplicates.
//
// It is not a registered type: its body (ItemCount, Capacity, GrowthStep,
// the entries of 9 + L bytes each, AllowDuplicates) is written and read
// directly with StoreToStream and LoadFromStream, never as an object record.
// A new index is Create(0, 8) and grows 8 entries at a time, also after a
// load, since the growth step travels in the stream.
#pragma once

#include <cstdint>

#include "collections/sorted_string_collection.h"
#include "resources/resource_index_entry.h"

namespace marvek {

class ResourceIndex : public SortedStringCollection {
 public:
  // Every field zero; Create or LoadFromStream gives it its contents.
  ResourceIndex() = default;
  ResourceIndex(std::int16_t capacity, std::int16_t growthStep)
      : SortedStringCollection(capacity, growthStep) {}
  // The base destructors cannot reach this type's DisposeItem.
  ~ResourceIndex() override;

  // Makes this index empty, as a new one made with these values: no entries,
  // AllowDuplicates false.
  void Create(std::int16_t capacity, std::int16_t growthStep);

  void DisposeItem(Item item) override;
  // ItemPosition, ItemSize and the key's length byte, each in a read of its
  // own, then the key's bytes. A failing stream gives zero fields.
  Item ReadItem(Stream& stream) override;
  // The entry's 9 + L bytes in one write.
  void WriteItem(Stream& stream, Item item) override;
  Key ItemKey(Item item) override;

  ResourceIndexEntry* EntryAt(std::int16_t index) { return static_cast<ResourceIndexEntry*>(ItemAt(index)); }
};

}  // namespace marvek
