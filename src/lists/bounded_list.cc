// SPDX-License-Identifier: MIT
#include "lists/bounded_list.h"

namespace marvek {

void BoundedList::Add(Item item) {
  // Only equality is tested: a list above MaxCount grows on.
  if (ItemCount == MaxCount) RemoveAndDispose(ItemAt(0));
  ItemCollection::Add(item);
}

}  // namespace marvek
