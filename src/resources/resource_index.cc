// SPDX-License-Identifier: MIT
#include "resources/resource_index.h"

#include <cstdint>
#include <cstring>

#include "base/heap.h"

namespace marvek {

// Keeps two kinds of entry side by side: those lying inside one taken block, and those that are
// heap blocks of their own. ItemArray points at both alike, and InBlock tells them apart by
// address when an entry is disposed of. Entries therefore go before the block: with block_ already
// cleared, DisposeItem would free addresses inside it one by one.
ResourceIndex::~ResourceIndex() {
  DisposeAll();
  ReleaseBlock();
}

void ResourceIndex::Create(std::int16_t capacity, std::int16_t growthStep) {
  DisposeAll();
  SetCapacity(0);
  ReleaseBlock();
  GrowthStep = growthStep;
  AllowDuplicates = 0;
  SetCapacity(capacity);
}

void ResourceIndex::TakeEntries(std::uint8_t* block, std::size_t blockBytes, std::size_t entriesAt,
                                const formats::IndexCounts& counts, std::uint8_t allowDuplicates,
                                const std::uint32_t* offsets) {
  // Create drops the old entries and the old block, so block must not be the one already held.
  // Capacity has to cover Count, since the loop below writes ItemArray directly.
  Create(0, counts.GrowthStep);
  block_ = block;
  blockBytes_ = blockBytes;
  AllowDuplicates = allowDuplicates;
  SetCapacity(counts.Capacity);
  std::uint8_t* entries = block + entriesAt;
  for (std::int16_t i = 0; i < counts.Count; ++i) ItemArray[i] = entries + offsets[i];
  ItemCount = counts.Count;
}

void ResourceIndex::ReleaseBlock() {
  if (block_ != nullptr) Release(block_, blockBytes_);
  block_ = nullptr;
  blockBytes_ = 0;
}

bool ResourceIndex::InBlock(Item item) const {
  auto at = reinterpret_cast<std::uintptr_t>(item);
  auto from = reinterpret_cast<std::uintptr_t>(block_);
  // The end is exclusive: a block of 100 bytes at 1000 holds 1099 but not 1100.
  return block_ != nullptr && at >= from && at < from + blockBytes_;
}

void ResourceIndex::DisposeItem(Item item) {
  if (!InBlock(item)) FreeResourceIndexEntry(static_cast<ResourceIndexEntry*>(item));
}

Item ResourceIndex::ReadItem(Stream& stream) {
  // ItemPosition and ItemSize are copied as they stand: the entry holds
  // them in the stream's form.
  std::uint8_t fields[2 * sizeof(std::int32_t)];
  std::uint8_t length = 0;
  stream.Read(fields, 4);
  stream.Read(fields + 4, 4);
  stream.Read(&length, 1);
  ResourceIndexEntry* entry = AllocateResourceIndexEntry(length);
  std::memcpy(entry, fields, sizeof fields);
  if (length != 0) stream.Read(EntryKey(entry) + 1, length);
  return entry;
}

void ResourceIndex::WriteItem(Stream& stream, Item item) {
  auto* entry = static_cast<const ResourceIndexEntry*>(item);
  // At most 9 + 255 = 264 bytes, so the cast loses nothing.
  stream.Write(entry, static_cast<std::uint16_t>(EntryBytes(entry)));
}

void ResourceIndex::StoreInRuns(Stream& stream) {
  StoreCounts(stream);
  const std::uint8_t* run = nullptr;
  std::size_t runBytes = 0;
  for (std::int16_t i = 0; i < ItemCount; ++i) {
    const auto* entry = static_cast<const ResourceIndexEntry*>(ItemArray[i]);
    std::size_t bytes = EntryBytes(entry);
    // Keys of 3 and 5 bytes make entries of 12 and 14; side by side in memory they go out as one
    // write of 26.
    if (run != nullptr && run + runBytes == entry) {
      runBytes += bytes;
      continue;
    }
    if (run != nullptr) stream.WriteBytes(run, runBytes);
    run = entry;
    runBytes = bytes;
  }
  // The last run is still pending after the loop; an empty index has none.
  if (run != nullptr) stream.WriteBytes(run, runBytes);
  stream.Write(&AllowDuplicates, 1);
}

Key ResourceIndex::ItemKey(Item item) { return EntryKey(static_cast<const ResourceIndexEntry*>(item)); }

}  // namespace marvek
