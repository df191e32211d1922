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
//
// An index opened from a file holds its entries where the file's bytes were
// read (TakeEntries): one block for all of them, each entry's bytes in
// place, changed in place by a store. Only an entry added afterwards is a
// block of its own.
#pragma once

#include <cstdint>

#include "collections/sorted_string_collection.h"
#include "formats/part_decoding.h"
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

  // Takes the entries of a part as decoded in block (blockBytes long, the
  // index owns it from now on): counts.Count entries, the i-th at
  // block + entriesAt + offsets[i], in key order. The index keeps the block
  // until it is made anew, takes other entries or is destroyed, also with
  // no entry in it.
  void TakeEntries(std::uint8_t* block, std::size_t blockBytes, std::size_t entriesAt,
                   const formats::IndexCounts& counts, std::uint8_t allowDuplicates,
                   const std::uint32_t* offsets);

  // An entry of the taken block is released with the block.
  void DisposeItem(Item item) override;
  // ItemPosition, ItemSize and the key's length byte, each in a read of its
  // own, then the key's bytes. A failing stream gives zero fields.
  Item ReadItem(Stream& stream) override;
  // The entry's 9 + L bytes in one write.
  void WriteItem(Stream& stream, Item item) override;
  // The same bytes as StoreToStream, the entries that follow each other in
  // memory (those of a taken block, between the ones a store added) in one
  // write each run: for a stream that keeps what it is given in memory.
  void StoreInRuns(Stream& stream);
  Key ItemKey(Item item) override;

  ResourceIndexEntry* EntryAt(std::int16_t index) { return static_cast<ResourceIndexEntry*>(ItemAt(index)); }

 private:
  void ReleaseBlock();
  bool InBlock(Item item) const;

  std::uint8_t* block_ = nullptr;
  std::size_t blockBytes_ = 0;
};

}  // namespace marvek
