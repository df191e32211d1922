// SPDX-License-Identifier: MIT
#include "resources/resource_index.h"

#include "formats/coding.h"

namespace marvek {

ResourceIndex::~ResourceIndex() { DisposeAll(); }

void ResourceIndex::Create(std::int16_t capacity, std::int16_t growthStep) {
  DisposeAll();
  SetCapacity(0);
  GrowthStep = growthStep;
  AllowDuplicates = 0;
  SetCapacity(capacity);
}

void ResourceIndex::DisposeItem(Item item) { FreeResourceIndexEntry(static_cast<ResourceIndexEntry*>(item)); }

Item ResourceIndex::ReadItem(Stream& stream) {
  std::uint8_t position[4];
  std::uint8_t size[4];
  std::uint8_t length = 0;
  stream.Read(position, sizeof position);
  stream.Read(size, sizeof size);
  stream.Read(&length, 1);
  ResourceIndexEntry* entry = AllocateResourceIndexEntry(length);
  SetEntryItemPosition(entry, GetInt32(position));
  SetEntryItemSize(entry, GetInt32(size));
  if (length != 0) stream.Read(EntryKey(entry) + 1, length);
  return entry;
}

void ResourceIndex::WriteItem(Stream& stream, Item item) {
  auto* entry = static_cast<const ResourceIndexEntry*>(item);
  stream.Write(entry, static_cast<std::uint16_t>(EntryBytes(entry)));
}

Key ResourceIndex::ItemKey(Item item) { return EntryKey(static_cast<const ResourceIndexEntry*>(item)); }

}  // namespace marvek
