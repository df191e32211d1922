#include "base/heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "base/run_end.h"

namespace marvek {
namespace {

constexpr int kOutOfMemory = 203;
constexpr int kInvalidRelease = 204;

// Memory straight from the host, in whole pages; null when refused.
void* MapPages(std::size_t bytes) {
  void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t RoundToPages(std::size_t bytes) {
  std::size_t page = PageSize();
  return (bytes + page - 1) / page * page;
}

// The table of live blocks: block address -> size, open addressing with
// linear probing, in pages of its own. It doubles when three quarters full.
// It starts with room for the largest text's lines, so that a run rarely
// rehashes; its pages are only touched as entries land on them.
struct Slot {
  std::uintptr_t Address;  // 0: empty
  std::size_t Size;
};

class BlockTable {
 public:
  static constexpr std::size_t kFirstCapacity = 32768;

  // False when the table needed to grow and the host refused the memory.
  bool Insert(std::uintptr_t address, std::size_t size) {
    if ((used_ + 1) * 4 > capacity_ * 3 && !Grow()) return false;
    std::size_t i = Home(address);
    while (slots_[i].Address != 0) i = (i + 1) & (capacity_ - 1);
    slots_[i] = {address, size};
    ++used_;
    return true;
  }

  // The slot of a live block, or null.
  Slot* Find(std::uintptr_t address) {
    if (capacity_ == 0) return nullptr;
    for (std::size_t i = Home(address);; i = (i + 1) & (capacity_ - 1)) {
      if (slots_[i].Address == address) return &slots_[i];
      if (slots_[i].Address == 0) return nullptr;
    }
  }

  // Removes a found slot, moving later entries of its run back so that no
  // search stops short at the hole.
  void Remove(Slot* slot) {
    std::size_t mask = capacity_ - 1;
    std::size_t hole = static_cast<std::size_t>(slot - slots_);
    for (std::size_t next = (hole + 1) & mask; slots_[next].Address != 0; next = (next + 1) & mask) {
      std::size_t home = Home(slots_[next].Address);
      // The entry may fill the hole when its home is not between the hole
      // (exclusive) and its own place (inclusive), cyclically.
      bool homeAfterHole = ((home - hole - 1) & mask) < ((next - hole) & mask);
      if (!homeAfterHole) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole].Address = 0;
    --used_;
  }

 private:
  std::size_t Home(std::uintptr_t address) const {
    return static_cast<std::size_t>((address >> 4) * 0x9E3779B97F4A7C15ull >> 20) & (capacity_ - 1);
  }

  bool Grow() {
    std::size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    auto* slots = static_cast<Slot*>(MapPages(capacity * sizeof(Slot)));
    if (slots == nullptr) return false;
    Slot* old = slots_;
    std::size_t oldCapacity = capacity_;
    slots_ = slots;
    capacity_ = capacity;
    used_ = 0;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
      if (old[i].Address != 0) Insert(old[i].Address, old[i].Size);
    }
    if (old != nullptr) ::munmap(old, oldCapacity * sizeof(Slot));
    return true;
  }

  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

// Small blocks come from size classes of 16 bytes each; a released block
// goes on its class's free list and is handed out again before new memory
// is cut. Larger blocks are whole pages of their own, so that they grow and
// move by remapping their pages.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kLargestSmall = 1024;
constexpr std::size_t kClasses = kLargestSmall / kGrain + 1;
constexpr std::size_t kPieceSize = std::size_t{256} * 1024;

struct FreeBlock {
  FreeBlock* Next;
};

struct Store {
  BlockTable Table;
  FreeBlock* FreeLists[kClasses] = {};
  char* PieceNext = nullptr;  // the uncut rest of the newest piece
  char* PieceEnd = nullptr;
};
Store store;

HeapCounts counts;
std::size_t limit = 0;
std::size_t allocationsLeft = SIZE_MAX;

bool IsSmall(std::size_t size) { return size <= kLargestSmall; }
std::size_t ClassOf(std::size_t size) { return size == 0 ? 1 : (size + kGrain - 1) / kGrain; }
std::size_t LargeSpan(std::size_t size) { return RoundToPages(size); }

void* TakeSmall(std::size_t size) {
  std::size_t cls = ClassOf(size);
  if (FreeBlock* block = store.FreeLists[cls]) {
    store.FreeLists[cls] = block->Next;
    return block;
  }
  std::size_t bytes = cls * kGrain;
  if (static_cast<std::size_t>(store.PieceEnd - store.PieceNext) < bytes) {
    // The rest of the old piece is given to the free lists it fits.
    while (store.PieceEnd - store.PieceNext >= static_cast<std::ptrdiff_t>(kGrain)) {
      std::size_t rest = static_cast<std::size_t>(store.PieceEnd - store.PieceNext);
      std::size_t restClass = (rest < kLargestSmall ? rest : kLargestSmall) / kGrain;
      auto* spare = reinterpret_cast<FreeBlock*>(store.PieceNext);
      spare->Next = store.FreeLists[restClass];
      store.FreeLists[restClass] = spare;
      store.PieceNext += restClass * kGrain;
    }
    auto* piece = static_cast<char*>(MapPages(kPieceSize));
    if (piece == nullptr) return nullptr;
    store.PieceNext = piece;
    store.PieceEnd = piece + kPieceSize;
  }
  void* block = store.PieceNext;
  store.PieceNext += bytes;
  return block;
}

void GiveBackSmall(void* block, std::size_t size) {
  auto* free = static_cast<FreeBlock*>(block);
  std::size_t cls = ClassOf(size);
  free->Next = store.FreeLists[cls];
  store.FreeLists[cls] = free;
}

void* TakeMemory(std::size_t size) { return IsSmall(size) ? TakeSmall(size) : MapPages(LargeSpan(size)); }

void GiveBackMemory(void* block, std::size_t size) {
  if (IsSmall(size)) {
    GiveBackSmall(block, size);
  } else {
    ::munmap(block, LargeSpan(size));
  }
}

// The checks every new allocation passes: the injected limits.
bool WithinLimits(std::size_t more) {
  if (allocationsLeft == 0) return false;
  if (allocationsLeft != SIZE_MAX) --allocationsLeft;
  return limit == 0 || (counts.LiveBytes <= limit && more <= limit - counts.LiveBytes);
}

// The live block's slot, or failure 204 for one the heap cannot accept.
Slot& LiveSlot(void* block, std::size_t size, std::uintptr_t caller) {
  Slot* slot = store.Table.Find(reinterpret_cast<std::uintptr_t>(block));
  if (slot == nullptr || slot->Size != size) RunFailureAt(kInvalidRelease, caller);
  return *slot;
}

void* AllocateFor(std::size_t size, std::uintptr_t caller) {
  if (!WithinLimits(size)) RunFailureAt(kOutOfMemory, caller);
  void* block = TakeMemory(size);
  if (block == nullptr) RunFailureAt(kOutOfMemory, caller);
  if (!store.Table.Insert(reinterpret_cast<std::uintptr_t>(block), size)) {
    RunFailureAt(kOutOfMemory, caller);
  }
  ++counts.LiveBlocks;
  counts.LiveBytes += size;
  return block;
}

void ReleaseFor(void* block, std::size_t size, std::uintptr_t caller) {
  Slot& slot = LiveSlot(block, size, caller);
  store.Table.Remove(&slot);
  --counts.LiveBlocks;
  counts.LiveBytes -= size;
  GiveBackMemory(block, size);
}

// In place when the new size keeps the block's class or pages; the slot's
// size is then the new size. Null when the block has to move.
void* ResizeInPlace(Slot& slot, std::size_t size, std::size_t newSize) {
  bool same = IsSmall(size) ? IsSmall(newSize) && ClassOf(size) == ClassOf(newSize)
                            : !IsSmall(newSize) && LargeSpan(size) == LargeSpan(newSize);
  if (!same) return nullptr;
  slot.Size = newSize;
  return reinterpret_cast<void*>(slot.Address);
}

}  // namespace

void* Allocate(std::size_t size) { return AllocateFor(size, FailureCaller()); }

void Release(void* block, std::size_t size) { ReleaseFor(block, size, FailureCaller()); }

void* Resize(void* block, std::size_t size, std::size_t newSize) {
  std::uintptr_t caller = FailureCaller();
  Slot& slot = LiveSlot(block, size, caller);
  if (newSize > size && !WithinLimits(newSize - size)) RunFailureAt(kOutOfMemory, caller);
  void* moved = ResizeInPlace(slot, size, newSize);
  if (moved == nullptr && !IsSmall(size) && !IsSmall(newSize)) {
    // Pages move by remapping, not by copying their bytes.
    moved = ::mremap(block, LargeSpan(size), LargeSpan(newSize), MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) RunFailureAt(kOutOfMemory, caller);
    store.Table.Remove(&slot);
    // The removal left a free slot, so this insert never needs to grow.
    store.Table.Insert(reinterpret_cast<std::uintptr_t>(moved), newSize);
  }
  if (moved == nullptr) {
    // Between a small block and pages of its own: a new block and one copy.
    void* fresh = TakeMemory(newSize);
    if (fresh == nullptr) RunFailureAt(kOutOfMemory, caller);
    std::memcpy(fresh, block, size < newSize ? size : newSize);
    store.Table.Remove(&slot);
    store.Table.Insert(reinterpret_cast<std::uintptr_t>(fresh), newSize);
    GiveBackMemory(block, size);
    moved = fresh;
  }
  counts.LiveBytes = counts.LiveBytes - size + newSize;
  return moved;
}

HeapCounts CurrentHeapCounts() { return counts; }

void SetHeapLimit(std::size_t bytes) { limit = bytes; }

void SetHeapAllocationLimit(std::size_t count) { allocationsLeft = count; }

}  // namespace marvek
