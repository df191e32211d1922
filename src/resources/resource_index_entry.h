// SPDX-License-Identifier: MIT
// ResourceIndexEntry: one entry of a resource file's index, a single heap
// block laid out exactly as it stands in the stream:
//   offset 0  ItemPosition  signed 32-bit LE, relative to the part's base
//   offset 4  ItemSize      signed 32-bit LE, TypeId and body of the record
//   offset 8  Key           counted string: length byte L, then L bytes
// The block is exactly 9 + L bytes, so an entry is written in one transfer
// and released with the size its own length byte gives; that byte never
// changes after the entry is made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/resource_part.h"

namespace marvek {

// An entry is referenced by the address of its first byte.
using ResourceIndexEntry = std::uint8_t;

// The bytes of an entry whose key is keyLength bytes long: 9 + keyLength.
inline std::size_t EntryBytesForKey(std::uint8_t keyLength) {
  return static_cast<std::size_t>(formats::kEntryLeastBytes) + keyLength;
}
std::size_t EntryBytes(const ResourceIndexEntry* entry);

// A new entry of 9 + keyLength bytes: position and size 0, the length byte
// set, the key's characters left to the caller.
ResourceIndexEntry* AllocateResourceIndexEntry(std::uint8_t keyLength);
// A new entry holding a copy of the counted string key (length byte first).
ResourceIndexEntry* MakeResourceIndexEntry(const std::uint8_t* key);
// Releases the entry's 9 + L bytes; nothing for null.
void FreeResourceIndexEntry(ResourceIndexEntry* entry);

std::int32_t EntryItemPosition(const ResourceIndexEntry* entry);
void SetEntryItemPosition(ResourceIndexEntry* entry, std::int32_t position);
std::int32_t EntryItemSize(const ResourceIndexEntry* entry);
void SetEntryItemSize(ResourceIndexEntry* entry, std::int32_t size);
// The key: the counted string that begins at the entry's ninth byte.
inline const std::uint8_t* EntryKey(const ResourceIndexEntry* entry) {
  return entry + formats::kEntryKeyOffset;
}
inline std::uint8_t* EntryKey(ResourceIndexEntry* entry) { return entry + formats::kEntryKeyOffset; }

}  // namespace marvek
