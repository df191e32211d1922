// SPDX-License-Identifier: MIT
// Registers the collection types 50 (ItemCollection), 51
// (SortedStringCollection) and 69 (SortedZStringCollection), in this order.
#pragma once

namespace marvek {

void RegisterCollectionTypes();

}  // namespace marvek
