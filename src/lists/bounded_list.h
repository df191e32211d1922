// SPDX-License-Identifier: MIT
// BoundedList (TypeId 20022): a list whose Add first destroys the oldest item
// when ItemCount equals MaxCount. MaxCount is not part of the stream form; a
// list made by Create or by a load has MaxCount 0 until its owner sets it.
#pragma once

#include <cstdint>

#include "collections/item_collection.h"

namespace marvek {

class BoundedList : public ItemCollection {
 public:
  BoundedList() = default;
  BoundedList(std::int16_t capacity, std::int16_t growthStep) : ItemCollection(capacity, growthStep) {}

  void Add(Item item) override;

  std::int16_t MaxCount = 0;
};

}  // namespace marvek
