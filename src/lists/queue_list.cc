// SPDX-License-Identifier: MIT
#include "lists/queue_list.h"

namespace marvek {

Item QueueList::Pop() {
  if (ItemCount <= 0) return nullptr;
  Item item = ItemAt(0);
  DeleteAt(0);
  // Null items never reach the head of the queue again.
  Compact();
  return item;
}

Item QueueList::Peek() {
  if (ItemCount <= 0) return nullptr;
  return ItemAt(0);
}

}  // namespace marvek
