/*
 * Keeps strings as heap blocks of a length byte and its characters, with null standing for the
 * empty string.
 */
#include "util/string_list.h"

#include <cstring>

#include "runtime/heap.h"

namespace marvek {

HeapString MakeHeapString(const std::uint8_t* s) {
  if (s == nullptr || s[0] == 0) return nullptr;
  std::size_t size = s[0] + 1u;
  auto* block = static_cast<HeapString>(Allocate(size));
  std::memcpy(block, s, size);
  return block;
}

void FreeHeapString(HeapString p) {
  if (p == nullptr) return;
  // The size is recomputed from the length byte, which therefore must not change while the block
  // lives.
  Release(p, p[0] + 1u);
}

StringList::~StringList() { DisposeAll(); }

void StringList::DisposeItem(Item item) { FreeHeapString(static_cast<HeapString>(item)); }

Item StringList::ReadItem(Stream& stream) { return stream.ReadCountedString(); }

void StringList::WriteItem(Stream& stream, Item item) {
  stream.WriteCountedString(static_cast<const std::uint8_t*>(item));
}

}  // namespace marvek
