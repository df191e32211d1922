// SPDX-License-Identifier: MIT
// Blocks come from the C library's allocator; the heap adds the table of
// live blocks (address -> size) that checks each release, the counts and
// the limits. The table is open addressing with linear probing, never more
// than half full, so a search always meets an empty slot and ends; its
// slots come from the C library too, never from the heap itself.
#include "base/heap.h"

#include <cstdint>
#include <cstdlib>

#include "base/run_end.h"

namespace marvek {
namespace {

constexpr int kOutOfMemory = 203;
constexpr int kInvalidRelease = 204;

struct Slot {
  std::uintptr_t Address;  // 0: empty
  std::size_t Size;
};

class LiveBlocks {
 public:
  // False when the table had to grow and memory could not be had.
  bool Insert(std::uintptr_t address, std::size_t size) {
    if ((used_ + 1) * 2 > capacity_ && !Grow()) return false;
    Place(address, size);
    ++used_;
    return true;
  }

  // The slot of a live block, or null; a search looks at most at every slot.
  Slot* Find(std::uintptr_t address) {
    if (capacity_ == 0) return nullptr;
    std::size_t i = Home(address);
    for (std::size_t looked = 0; looked < capacity_ && slots_[i].Address != 0; ++looked) {
      if (slots_[i].Address == address) return &slots_[i];
      i = Next(i);
    }
    return nullptr;
  }

  // Empties the slot and moves back the later entries of its run, so that
  // every entry stays reachable from its home slot.
  void Remove(Slot* slot) {
    auto hole = static_cast<std::size_t>(slot - slots_);
    slots_[hole].Address = 0;
    --used_;
    for (std::size_t i = Next(hole); slots_[i].Address != 0; i = Next(i)) {
      std::size_t home = Home(slots_[i].Address);
      // The entry may fill the hole unless its home lies after the hole,
      // up to the entry itself (cyclically).
      bool homeBetween = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (homeBetween) continue;
      slots_[hole] = slots_[i];
      slots_[i].Address = 0;
      hole = i;
    }
  }

 private:
  std::size_t Home(std::uintptr_t address) const {
    // Blocks made one after another lie one after another, and so do their
    // slots; the higher bits spread blocks of whole pages.
    std::uintptr_t mixed = (address >> 4) ^ (address >> 12) ^ (address >> 24);
    return static_cast<std::size_t>(mixed) & (capacity_ - 1);
  }
  std::size_t Next(std::size_t i) const { return (i + 1) & (capacity_ - 1); }

  void Place(std::uintptr_t address, std::size_t size) {
    std::size_t i = Home(address);
    while (slots_[i].Address != 0) i = Next(i);
    slots_[i] = {address, size};
  }

  bool Grow() {
    std::size_t capacity = capacity_ == 0 ? 1024 : capacity_ * 2;
    auto* slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
    if (slots == nullptr) return false;
    Slot* old = slots_;
    std::size_t oldCapacity = capacity_;
    slots_ = slots;
    capacity_ = capacity;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
      if (old[i].Address != 0) Place(old[i].Address, old[i].Size);
    }
    std::free(old);
    return true;
  }

  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

LiveBlocks live;
HeapCounts counts;
std::size_t limit = 0;
std::size_t allocationsLeft = SIZE_MAX;

std::uintptr_t AddressOf(const void* block) { return reinterpret_cast<std::uintptr_t>(block); }

// The checks every new allocation passes: the injected limits.
bool WithinLimits(std::size_t more) {
  if (allocationsLeft == 0) return false;
  if (allocationsLeft != SIZE_MAX) --allocationsLeft;
  return limit == 0 || (counts.LiveBytes <= limit && more <= limit - counts.LiveBytes);
}

Slot& LiveBlock(void* block, std::size_t size, std::uintptr_t caller) {
  Slot* slot = live.Find(AddressOf(block));
  if (block == nullptr || slot == nullptr || slot->Size != size) RunFailureAt(kInvalidRelease, caller);
  return *slot;
}

void* AllocateFor(std::size_t size, std::uintptr_t caller) {
  if (!WithinLimits(size)) RunFailureAt(kOutOfMemory, caller);
  // A block of no bytes is still a block of its own.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) RunFailureAt(kOutOfMemory, caller);
  if (!live.Insert(AddressOf(block), size)) {
    std::free(block);
    RunFailureAt(kOutOfMemory, caller);
  }
  ++counts.LiveBlocks;
  counts.LiveBytes += size;
  return block;
}

}  // namespace

void* Allocate(std::size_t size) { return AllocateFor(size, FailureCaller()); }

void Release(void* block, std::size_t size) {
  live.Remove(&LiveBlock(block, size, FailureCaller()));
  std::free(block);
  --counts.LiveBlocks;
  counts.LiveBytes -= size;
}

void* Resize(void* block, std::size_t size, std::size_t newSize) {
  std::uintptr_t caller = FailureCaller();
  Slot& slot = LiveBlock(block, size, caller);
  if (newSize > size && !WithinLimits(newSize - size)) RunFailureAt(kOutOfMemory, caller);
  void* resized = std::realloc(block, newSize == 0 ? 1 : newSize);
  if (resized == nullptr) RunFailureAt(kOutOfMemory, caller);
  if (resized == block) {
    slot.Size = newSize;
  } else {
    // The removal frees a slot, so the insert never needs to grow.
    live.Remove(&slot);
    live.Insert(AddressOf(resized), newSize);
  }
  counts.LiveBytes = counts.LiveBytes - size + newSize;
  return resized;
}

HeapCounts CurrentHeapCounts() { return counts; }

void SetHeapLimit(std::size_t bytes) { limit = bytes; }

void SetHeapAllocationLimit(std::size_t count) { allocationsLeft = count; }

}  // namespace marvek
