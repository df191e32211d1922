// SPDX-License-Identifier: MIT
// ItemCollection: a growable, index-addressed array of untyped item
// references, the base of every list of the system.
//
// Fields: ItemArray (null while Capacity is 0), ItemCount, Capacity,
// GrowthStep, all signed 16-bit with 0 <= ItemCount <= Capacity <= MaxCapacity.
// Growth is linear, by GrowthStep, in 16-bit arithmetic with wrap-around.
//
// Virtual operations, in slot order: destructor, ReportError, DisposeItem,
// ReadItem, PositionOf, Add, WriteItem, SetCapacity. Every call of them goes
// to the object's own type, also during LoadFromStream and destruction: a
// heap collection (deleted through any base pointer) disposes of its items
// before its destructors run, and its block is released with its own type's
// size. One in static or automatic storage whose type replaces DisposeItem
// calls DisposeAll() itself before it goes, as the base destructor runs
// after the derived part is gone.
//
// Stream form (little-endian): ItemCount, Capacity, GrowthStep (2 bytes each,
// one transfer), then ItemCount items as WriteItem writes them; for the
// collection itself each item is a complete object record. Errors:
// ReportError(IndexOutOfRange, index) and ReportError(CollectionOverflow,
// ItemCount); the default ends the run with failure 212 - code (213, 214).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "formats/object_record.h"
#include "streams/stream.h"
#include "streams/type_registry.h"

namespace marvek {

// The most items a collection holds, as the record format allows.
constexpr std::int16_t MaxCapacity = formats::kMaxCapacity;

enum CollectionError : std::int16_t {
  IndexOutOfRange = -1,
  CollectionOverflow = -2,
};

using Item = void*;

class ItemCollection : public StreamableObject {
 public:
  // Every field zero: the state a loader starts from.
  ItemCollection() = default;
  // Create(capacity, growthStep).
  ItemCollection(std::int16_t capacity, std::int16_t growthStep);
  ~ItemCollection() override;

  // delete: DisposeAll through the object's own DisposeItem, then the
  // destructors, then the release of the block.
  static void operator delete(ItemCollection* collection, std::destroying_delete_t, std::size_t size);
  using StreamableObject::operator delete;

  virtual void ReportError(std::int16_t code, std::int16_t detail);
  virtual void DisposeItem(Item item);
  virtual Item ReadItem(Stream& stream);
  virtual std::int16_t PositionOf(Item item);
  virtual void Add(Item item);
  virtual void WriteItem(Stream& stream, Item item);
  virtual void SetCapacity(std::int16_t capacity);

  Item ItemAt(std::int16_t index);
  void InsertAt(std::int16_t index, Item item);
  void DeleteAt(std::int16_t index);
  void ReplaceAt(std::int16_t index, Item item);
  void Remove(Item item);
  void RemoveAndDispose(Item item);
  void DisposeAll();
  void Compact();
  template <class Action>
  void ForEachItem(Action action) {
    std::int16_t count = ItemCount;
    Item* items = ItemArray;
    for (std::int16_t i = 0; i < count; ++i) action(items[i]);
  }

  // The body of the stream form; the loader and storer of the type's record.
  // A body that cannot be taken as written (ItemCount negative or above
  // Capacity, Capacity negative or above MaxCapacity) is loaded only as far
  // as the array can safely hold it: a negative count places no item, a
  // count above Capacity enlarges the array up to MaxCapacity, items beyond
  // MaxCapacity are not read. The stream is then told with ShortRead
  // (detail 0), as for a body cut short, unless it is in error already.
  void LoadFromStream(Stream& stream);
  void StoreToStream(Stream& stream);
  // The counts that begin the body, in one write.
  void StoreCounts(Stream& stream) const;

  // LoadFromStream without the report: true when the body was taken as
  // written. For derived types that read fields of their own behind the
  // items and report once the whole body is read.
  bool LoadBody(Stream& stream);
  static void ReportMalformedBody(Stream& stream);

  Item* ItemArray = nullptr;
  std::int16_t ItemCount = 0;
  std::int16_t Capacity = 0;
  std::int16_t GrowthStep = 0;
};

// Loader and storer for every type whose body is ItemCollection's.
StreamableObject* LoadItemCollection(const ClassInfo* cls, Stream& stream);
void StoreItemCollection(StreamableObject& object, Stream& stream);

}  // namespace marvek
