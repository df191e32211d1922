// SPDX-License-Identifier: MIT
#include "resources/resource_index_entry.h"

#include <cstring>

#include "base/heap.h"
#include "formats/coding.h"

namespace marvek {

// Makes, measures and frees entries as raw bytes, with the size worked out from the key's length
// byte. AllocateResourceIndexEntry sets that byte at once, so EntryBytes and
// FreeResourceIndexEntry work even before the key's characters are filled in. Position and size
// are read and changed in place.
std::size_t EntryBytes(const ResourceIndexEntry* entry) { return EntryBytesForKey(EntryKey(entry)[0]); }

ResourceIndexEntry* AllocateResourceIndexEntry(std::uint8_t keyLength) {
  auto* entry = static_cast<ResourceIndexEntry*>(Allocate(EntryBytesForKey(keyLength)));
  PutInt32(entry + formats::kEntryPositionOffset, 0);
  PutInt32(entry + formats::kEntrySizeOffset, 0);
  entry[formats::kEntryKeyOffset] = keyLength;
  return entry;
}

ResourceIndexEntry* MakeResourceIndexEntry(const std::uint8_t* key) {
  // A null key counts as the empty string and gives an entry of 9 bytes.
  std::uint8_t length = key != nullptr ? key[0] : 0;
  ResourceIndexEntry* entry = AllocateResourceIndexEntry(length);
  if (length != 0) std::memcpy(EntryKey(entry) + 1, key + 1, length);
  return entry;
}

void FreeResourceIndexEntry(ResourceIndexEntry* entry) {
  if (entry != nullptr) Release(entry, EntryBytes(entry));
}

std::int32_t EntryItemPosition(const ResourceIndexEntry* entry) {
  // Entries have no padding between them in a taken block, so this field may be unaligned.
  return GetInt32(entry + formats::kEntryPositionOffset);
}

void SetEntryItemPosition(ResourceIndexEntry* entry, std::int32_t position) {
  PutInt32(entry + formats::kEntryPositionOffset, position);
}

std::int32_t EntryItemSize(const ResourceIndexEntry* entry) {
  return GetInt32(entry + formats::kEntrySizeOffset);
}

void SetEntryItemSize(ResourceIndexEntry* entry, std::int32_t size) {
  PutInt32(entry + formats::kEntrySizeOffset, size);
}

}  // namespace marvek
