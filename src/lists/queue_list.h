// SPDX-License-Identifier: MIT
// QueueList (TypeId 20021): first in, first out; the slots of StackList with
// its own Pop and Peek. Pop removes slot 0 and then compacts, dropping every
// null item still in the list.
#pragma once

#include "lists/stack_list.h"

namespace marvek {

class QueueList : public StackList {
 public:
  QueueList() = default;
  QueueList(std::int16_t capacity, std::int16_t growthStep) : StackList(capacity, growthStep) {}

  Item Pop() override;
  Item Peek() override;
};

}  // namespace marvek
