// SPDX-License-Identifier: MIT
// SortedStringCollection (TypeId 51): a sorted set of HeapStrings in
// counted-string order — unsigned bytes compared up to the shorter length,
// then the shorter first; no case folding. A null item (the empty string)
// sorts before every other string and equals only another null.
#pragma once

#include <cstdint>

#include "collections/sorted_collection.h"

namespace marvek {

// Counted-string order of two counted strings (length byte first); the
// result lies in -255..255 and is 0 only for equal strings.
std::int16_t CompareCountedStrings(const std::uint8_t* key1, const std::uint8_t* key2);

class SortedStringCollection : public SortedItemCollection {
 public:
  SortedStringCollection() = default;
  SortedStringCollection(std::int16_t capacity, std::int16_t growthStep)
      : SortedItemCollection(capacity, growthStep) {}
  ~SortedStringCollection() override;

  void DisposeItem(Item item) override;
  Item ReadItem(Stream& stream) override;
  void WriteItem(Stream& stream, Item item) override;
  std::int16_t CompareKeys(Key key1, Key key2) override;
};

}  // namespace marvek
