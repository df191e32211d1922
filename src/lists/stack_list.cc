// SPDX-License-Identifier: MIT
#include "lists/stack_list.h"

namespace marvek {

// Pop and Peek work at the list's end, index ItemCount - 1; their null means an empty list or a
// stored null item.
void StackList::Push(Item item) { Add(item); }

Item StackList::Pop() {
  if (ItemCount <= 0) return nullptr;
  std::int16_t last = static_cast<std::int16_t>(ItemCount - 1);
  Item item = ItemAt(last);
  DeleteAt(last);
  return item;
}

Item StackList::Peek() {
  if (ItemCount <= 0) return nullptr;
  return ItemAt(static_cast<std::int16_t>(ItemCount - 1));
}

}  // namespace marvek
