// SPDX-License-Identifier: MIT
#include "collections/sorted_string_collection.h"

#include "base/heap_string.h"

namespace marvek {

// Orders counted strings and supplies the item operations that let a sorted collection hold them.
// CompareKeys hands both keys to CompareCountedStrings, while ReadItem and WriteItem leave the
// string form to the stream.
std::int16_t CompareCountedStrings(const std::uint8_t* key1, const std::uint8_t* key2) {
  // The null HeapString comes before every string, the empty counted string
  // included; two nulls are equal.
  if (key1 == nullptr || key2 == nullptr) {
    return static_cast<std::int16_t>((key1 != nullptr) - (key2 != nullptr));
  }
  int m = key1[0] < key2[0] ? key1[0] : key2[0];
  for (int i = 1; i <= m; ++i) {
    // Both bytes widen to int before the subtraction, so the difference keeps its sign and fits 16
    // bits.
    if (key1[i] != key2[i]) return static_cast<std::int16_t>(key1[i] - key2[i]);
  }
  // Reached when the shared part is equal: "ab" against "abc" gives 2 - 3 = -1.
  return static_cast<std::int16_t>(key1[0] - key2[0]);
}

SortedStringCollection::~SortedStringCollection() { DisposeAll(); }

void SortedStringCollection::DisposeItem(Item item) { FreeHeapString(static_cast<HeapString>(item)); }

Item SortedStringCollection::ReadItem(Stream& stream) { return stream.ReadCountedString(); }

void SortedStringCollection::WriteItem(Stream& stream, Item item) {
  stream.WriteCountedString(static_cast<const std::uint8_t*>(item));
}

std::int16_t SortedStringCollection::CompareKeys(Key key1, Key key2) {
  return CompareCountedStrings(static_cast<const std::uint8_t*>(key1),
                               static_cast<const std::uint8_t*>(key2));
}

}  // namespace marvek
