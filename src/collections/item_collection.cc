// SPDX-License-Identifier: MIT
#include "collections/item_collection.h"

#include <cstring>

#include "base/heap.h"
#include "base/run_end.h"
#include "formats/coding.h"

namespace marvek {

ItemCollection::ItemCollection(std::int16_t capacity, std::int16_t growthStep) {
  ItemArray = nullptr;
  ItemCount = 0;
  Capacity = 0;
  GrowthStep = growthStep;
  SetCapacity(capacity);
}

// Virtual calls made here reach ItemCollection's own operations only; a heap
// collection has been emptied by operator delete already, and a derived type
// kept elsewhere empties itself.
ItemCollection::~ItemCollection() {
  DisposeAll();
  ItemCollection::SetCapacity(0);
}

void ItemCollection::operator delete(ItemCollection* collection, std::destroying_delete_t, std::size_t size) {
  // Here the object is still whole, so DisposeItem is the one of its own
  // type; the destructors that follow find it empty.
  // The block starts at the whole object, which need not be where its
  // collection part is.
  void* block = dynamic_cast<void*>(collection);
  collection->DisposeAll();
  collection->~ItemCollection();
  Release(block, size);
}

__attribute__((noinline)) void ItemCollection::ReportError(std::int16_t code, std::int16_t) {
  RunFailureAt(212 - code, FailureCaller());
}

void ItemCollection::DisposeItem(Item item) { delete static_cast<StreamableObject*>(item); }

Item ItemCollection::ReadItem(Stream& stream) { return stream.GetObject(); }

std::int16_t ItemCollection::PositionOf(Item item) {
  for (std::int16_t i = 0; i < ItemCount; ++i) {
    if (ItemArray[i] == item) return i;
  }
  return -1;
}

void ItemCollection::Add(Item item) { InsertAt(ItemCount, item); }

void ItemCollection::WriteItem(Stream& stream, Item item) {
  stream.PutObject(static_cast<StreamableObject*>(item));
}

void ItemCollection::SetCapacity(std::int16_t capacity) {
  std::int16_t k = capacity;
  if (k < ItemCount) k = ItemCount;
  if (k > MaxCapacity) k = MaxCapacity;
  if (k < 0) k = 0;  // only reachable with a broken ItemCount; keeps the array sane
  if (k == Capacity) return;
  std::size_t bytes = static_cast<std::size_t>(k) * sizeof(Item);
  std::size_t heldBytes = static_cast<std::size_t>(Capacity) * sizeof(Item);
  if (Capacity > 0 && k > 0) {
    // The heap grows the array in place or moves it whole; the items stay.
    ItemArray = static_cast<Item*>(Resize(ItemArray, heldBytes, bytes));
  } else if (k > 0) {
    ItemArray = static_cast<Item*>(Allocate(bytes));
  } else {
    Release(ItemArray, heldBytes);
    ItemArray = nullptr;
  }
  Capacity = k;
}

Item ItemCollection::ItemAt(std::int16_t index) {
  if (index < 0 || index >= ItemCount) {
    ReportError(IndexOutOfRange, index);
    return nullptr;
  }
  return ItemArray[index];
}

void ItemCollection::InsertAt(std::int16_t index, Item item) {
  if (index < 0 || index > ItemCount) {
    ReportError(IndexOutOfRange, index);
    return;
  }
  if (ItemCount == Capacity) {
    SetCapacity(Wrap16(static_cast<long>(ItemCount) + GrowthStep));
    if (ItemCount == Capacity) {
      ReportError(CollectionOverflow, ItemCount);
      return;
    }
  }
  if (index < ItemCount) {  // Add, the common case, moves nothing
    std::memmove(ItemArray + index + 1, ItemArray + index,
                 static_cast<std::size_t>(ItemCount - index) * sizeof(Item));
  }
  ItemArray[index] = item;
  ++ItemCount;
}

void ItemCollection::DeleteAt(std::int16_t index) {
  if (index < 0 || index >= ItemCount) {
    ReportError(IndexOutOfRange, index);
    return;
  }
  --ItemCount;
  std::memmove(ItemArray + index, ItemArray + index + 1,
               static_cast<std::size_t>(ItemCount - index) * sizeof(Item));
}

void ItemCollection::ReplaceAt(std::int16_t index, Item item) {
  if (index < 0 || index >= ItemCount) {
    ReportError(IndexOutOfRange, index);
    return;
  }
  ItemArray[index] = item;
}

void ItemCollection::Remove(Item item) { DeleteAt(PositionOf(item)); }

void ItemCollection::RemoveAndDispose(Item item) {
  Remove(item);
  DisposeItem(item);
}

void ItemCollection::DisposeAll() {
  std::int16_t count = ItemCount;
  for (std::int16_t i = 0; i < count; ++i) DisposeItem(ItemAt(i));
  ItemCount = 0;
}

void ItemCollection::Compact() {
  std::int16_t kept = 0;
  for (std::int16_t i = 0; i < ItemCount; ++i) {
    if (ItemArray[i] != nullptr) ItemArray[kept++] = ItemArray[i];
  }
  ItemCount = kept;
}

void ItemCollection::StoreCounts(Stream& stream) const {
  std::uint8_t header[formats::kCountsBytes];
  PutInt16(header + formats::kCountOffset, ItemCount);
  PutInt16(header + formats::kCapacityOffset, Capacity);
  PutInt16(header + formats::kGrowthStepOffset, GrowthStep);
  stream.Write(header, sizeof header);
}

void ItemCollection::StoreToStream(Stream& stream) {
  StoreCounts(stream);
  for (std::int16_t i = 0; i < ItemCount; ++i) WriteItem(stream, ItemArray[i]);
}

bool ItemCollection::LoadBody(Stream& stream) {
  // A collection that already holds something gives it up first, so a load
  // over a used object loses no block.
  DisposeAll();
  SetCapacity(0);

  std::uint8_t header[formats::kCountsBytes];
  stream.Read(header, sizeof header);
  std::int16_t count = GetInt16(header + formats::kCountOffset);
  std::int16_t capacity = GetInt16(header + formats::kCapacityOffset);
  GrowthStep = GetInt16(header + formats::kGrowthStepOffset);
  bool asWritten = formats::CountsFit(count, capacity);

  // Never more items than the array can hold: a count above the stored
  // capacity enlarges the array (up to MaxCapacity), and what lies beyond
  // MaxCapacity, or a negative count, is not read at all.
  std::int16_t placed = count < 0 ? 0 : (count > MaxCapacity ? MaxCapacity : count);
  ItemArray = nullptr;
  ItemCount = 0;
  Capacity = 0;
  SetCapacity(capacity > placed ? capacity : placed);
  if (Capacity < placed) placed = Capacity;
  ItemCount = placed;
  for (std::int16_t i = 0; i < placed; ++i) ItemArray[i] = nullptr;
  for (std::int16_t i = 0; i < placed; ++i) ReplaceAt(i, ReadItem(stream));
  return asWritten;
}

// An error the stream met while the body was read stays what Status shows.
void ItemCollection::ReportMalformedBody(Stream& stream) {
  if (stream.Status == Ok) stream.ReportError(ShortRead, 0);
}

void ItemCollection::LoadFromStream(Stream& stream) {
  if (!LoadBody(stream)) ReportMalformedBody(stream);
}

StreamableObject* LoadItemCollection(const ClassInfo* cls, Stream& stream) {
  StreamableObject* object = cls->MakeBlank();
  static_cast<ItemCollection*>(object)->LoadFromStream(stream);
  return object;
}

void StoreItemCollection(StreamableObject& object, Stream& stream) {
  static_cast<ItemCollection&>(object).StoreToStream(stream);
}

}  // namespace marvek
