// SPDX-License-Identifier: MIT
// StackList (TypeId 20020): last in, first out. Items are StreamableObjects
// or null, owned by the list, streamed as object records. Slots behind
// ItemCollection's: Push (8), Pop (9), Peek (10). A popped item passes to
// the caller.
#pragma once

#include "collections/item_collection.h"

namespace marvek {

class StackList : public ItemCollection {
 public:
  StackList() = default;
  StackList(std::int16_t capacity, std::int16_t growthStep) : ItemCollection(capacity, growthStep) {}

  virtual void Push(Item item);
  virtual Item Pop();
  virtual Item Peek();
};

}  // namespace marvek
