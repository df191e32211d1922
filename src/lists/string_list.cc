// SPDX-License-Identifier: MIT
#include "lists/string_list.h"

namespace marvek {

// Holds heap strings as list items; they are disposed of here because ~ItemCollection would no
// longer reach this class's DisposeItem override.
StringList::~StringList() { DisposeAll(); }

void StringList::DisposeItem(Item item) { FreeHeapString(static_cast<HeapString>(item)); }

Item StringList::ReadItem(Stream& stream) { return stream.ReadCountedString(); }

void StringList::WriteItem(Stream& stream, Item item) {
  stream.WriteCountedString(static_cast<const std::uint8_t*>(item));
}

}  // namespace marvek
