// SPDX-License-Identifier: MIT
// StringList (TypeId 20023): an unsorted ItemCollection of HeapStrings, one
// per text line, in line order. It owns its strings.
//
// Stream form: ItemCollection's body with every item a counted string
// (length byte, bytes; null as the single byte 0). The list of the lines AB
// and C made by Create(10, 10) is the record 37 4E 02 00 0A 00 0A 00 02 41 42
// 01 43.
#pragma once

#include <cstdint>

#include "base/counted_string.h"
#include "base/heap_string.h"
#include "collections/item_collection.h"

namespace marvek {

class StringList : public ItemCollection {
 public:
  StringList() = default;
  StringList(std::int16_t capacity, std::int16_t growthStep) : ItemCollection(capacity, growthStep) {}
  ~StringList() override;

  void DisposeItem(Item item) override;
  Item ReadItem(Stream& stream) override;
  void WriteItem(Stream& stream, Item item) override;
};

}  // namespace marvek
