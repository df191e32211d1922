// SPDX-License-Identifier: MIT
// SortedZStringCollection (TypeId 69): a sorted set of ZStrings ordered by
// CompareZStrings; a null item sorts before every other string.
#pragma once

#include <cstdint>

#include "collections/sorted_collection.h"

namespace marvek {

class SortedZStringCollection : public SortedItemCollection {
 public:
  SortedZStringCollection() = default;
  SortedZStringCollection(std::int16_t capacity, std::int16_t growthStep)
      : SortedItemCollection(capacity, growthStep) {}
  ~SortedZStringCollection() override;

  void DisposeItem(Item item) override;
  Item ReadItem(Stream& stream) override;
  void WriteItem(Stream& stream, Item item) override;
  std::int16_t CompareKeys(Key key1, Key key2) override;
};

}  // namespace marvek
