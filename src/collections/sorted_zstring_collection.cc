// SPDX-License-Identifier: MIT
#include "collections/sorted_zstring_collection.h"

#include <cstring>

#include "base/heap.h"
#include "collections/zstring.h"
#include "formats/coding.h"

namespace marvek {

SortedZStringCollection::~SortedZStringCollection() { DisposeAll(); }

void SortedZStringCollection::DisposeItem(Item item) { FreeZString(static_cast<char*>(item)); }

// A ZString's block is released by the length up to its first NUL, so a
// stored string holding a NUL, or one whose bytes were cut off and read as
// zeros, is kept only up to that NUL, in a block of exactly that size.
Item SortedZStringCollection::ReadItem(Stream& stream) {
  std::uint8_t field[2];
  stream.Read(field, 2);
  std::uint16_t length = GetUint16(field);
  if (length == 0) return nullptr;
  auto* block = static_cast<char*>(Allocate(length + 1u));
  stream.Read(block, length);
  block[length] = '\0';
  std::size_t held = std::strlen(block);
  if (held == length) return block;
  char* exact = nullptr;
  if (held != 0) {
    exact = static_cast<char*>(Allocate(held + 1));
    std::memcpy(exact, block, held + 1);
  }
  Release(block, length + 1u);
  return exact;
}

void SortedZStringCollection::WriteItem(Stream& stream, Item item) {
  stream.WriteZString(static_cast<const char*>(item));
}

std::int16_t SortedZStringCollection::CompareKeys(Key key1, Key key2) {
  auto* a = static_cast<const char*>(key1);
  auto* b = static_cast<const char*>(key2);
  // The null ZString comes before every string; two nulls are equal.
  if (a == nullptr || b == nullptr) return static_cast<std::int16_t>((a != nullptr) - (b != nullptr));
  return CompareZStrings(a, b);
}

}  // namespace marvek
