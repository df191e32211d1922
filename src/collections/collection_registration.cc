// SPDX-License-Identifier: MIT
#include "collections/collection_registration.h"

#include "collections/item_collection.h"
#include "collections/sorted_string_collection.h"
#include "collections/sorted_zstring_collection.h"
#include "streams/type_registry.h"

namespace marvek {
namespace {

StreamTypeRecord itemCollectionRecord{50, nullptr, LoadItemCollection, StoreItemCollection, nullptr};
StreamTypeRecord sortedStringRecord{51, nullptr, LoadSortedCollection, StoreSortedCollection, nullptr};
StreamTypeRecord sortedZStringRecord{69, nullptr, LoadSortedCollection, StoreSortedCollection, nullptr};

}  // namespace

void RegisterCollectionTypes() {
  // The class links are set here rather than at static initialisation, so the
  // records are complete whatever the order of initialisation.
  itemCollectionRecord.ClassLink = ClassOf<ItemCollection>("ItemCollection");
  sortedStringRecord.ClassLink = ClassOf<SortedStringCollection>("SortedStringCollection");
  sortedZStringRecord.ClassLink = ClassOf<SortedZStringCollection>("SortedZStringCollection");
  RegisterStreamType(&itemCollectionRecord);
  RegisterStreamType(&sortedStringRecord);
  RegisterStreamType(&sortedZStringRecord);
}

}  // namespace marvek
