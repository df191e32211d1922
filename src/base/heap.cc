// SPDX-License-Identifier: MIT
// The heap's layout and the checks it makes.
//
// Small blocks (up to 1024 bytes) are cut from pieces in size classes of 16
// bytes (granules). A piece is one mapping: 256 KiB of blocks, then the
// piece's sizes, one byte per granule, 0 where no live block starts (free,
// not cut yet, or inside a block). A live block of up to 16 bytes has 65 +
// its size at its granule; a longer one has its class (2 to 64 granules)
// there and 128 + the bytes it takes of its last granule (1 to 16) at its
// second, so that a granule inside a block never reads as a block's start.
// A byte a granule, not two, keeps the sizes of a piece full of lines to 4
// of its pages instead of 8. Blocks are only ever cut from the first part.
//
// The map of pieces finds the piece of an address through the 256 KiB
// windows of the address space each piece's blocks cover (one or two); the
// piece last found is tried first. It compares bounds only, so an address
// the heap never handed out is never read. A small block is given back only
// when its address is the first granule of a live block of exactly the size
// given; anything else is failure 204.
//
// Large blocks are whole pages of their own, kept in a table of live blocks
// (address -> size), so that they grow and move by remapping their pages.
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

std::uintptr_t AddressOf(const void* block) { return reinterpret_cast<std::uintptr_t>(block); }

// The table of large blocks: block address -> size, open addressing with
// linear probing, in pages of its own. It doubles when three quarters full;
// a run holds few large blocks, so it starts at one page.
struct Slot {
  std::uintptr_t Address;  // 0: empty
  std::size_t Size;
};

class BlockTable {
 public:
  static constexpr std::size_t kFirstCapacity = 256;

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
// is cut.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kLargestSmall = 1024;
constexpr std::size_t kClasses = kLargestSmall / kGrain + 1;
constexpr std::size_t kPieceSize = std::size_t{256} * 1024;
constexpr std::size_t kPieceMapping = kPieceSize + kPieceSize / kGrain;
constexpr int kWindowShift = 18;  // a window is as large as a piece's blocks
static_assert(std::size_t{1} << kWindowShift == kPieceSize);
// The marks of the sizes (see the top of this file).
constexpr std::uint8_t kOneGranule = 65;
constexpr std::uint8_t kLastGranule = 128;
static_assert(kLargestSmall / kGrain < kOneGranule && kOneGranule + kGrain < kLastGranule);

// The pieces by the windows they cover: open addressing with linear probing.
// No piece is ever given back, so there is no removal. It starts in static
// storage, room for far more pieces than the largest text needs, and moves
// to pages of its own when three quarters full.
class PieceMap {
 public:
  // False when the map needed to grow and the host refused the memory.
  bool Add(char* piece) {
    if ((used_ + 2) * 4 > capacity_ * 3 && !Grow()) return false;
    std::uintptr_t first = AddressOf(piece) >> kWindowShift;
    std::uintptr_t last = (AddressOf(piece) + kPieceSize - 1) >> kWindowShift;
    Put(first, piece);
    if (last != first) Put(last, piece);
    return true;
  }

  // The piece whose blocks hold the address, or null. The piece last found
  // is tried first: blocks made together are mostly released together.
  char* Find(std::uintptr_t address) {
    // Before any piece, last_ is null and only an address below the first
    // window passes here, finding null as it should.
    if (address - AddressOf(last_) < kPieceSize) return last_;
    for (std::size_t i = Home(address >> kWindowShift);; i = (i + 1) & (capacity_ - 1)) {
      char* piece = entries_[i].Piece;
      if (piece == nullptr) return nullptr;
      if (address - AddressOf(piece) < kPieceSize) return last_ = piece;
    }
  }

 private:
  struct Entry {
    std::uintptr_t Window;
    char* Piece;  // null: empty
  };
  static constexpr std::size_t kFirstCapacity = 256;

  std::size_t Home(std::uintptr_t window) const {
    return static_cast<std::size_t>(window * 0x9E3779B97F4A7C15ull >> 32) & (capacity_ - 1);
  }

  void Put(std::uintptr_t window, char* piece) {
    std::size_t i = Home(window);
    while (entries_[i].Piece != nullptr) i = (i + 1) & (capacity_ - 1);
    entries_[i] = {window, piece};
    ++used_;
  }

  bool Grow() {
    std::size_t capacity = capacity_ * 2;
    auto* entries = static_cast<Entry*>(MapPages(capacity * sizeof(Entry)));
    if (entries == nullptr) return false;
    Entry* old = entries_;
    std::size_t oldCapacity = capacity_;
    entries_ = entries;
    capacity_ = capacity;
    used_ = 0;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
      if (old[i].Piece != nullptr) Put(old[i].Window, old[i].Piece);
    }
    if (old != first_) ::munmap(old, oldCapacity * sizeof(Entry));
    return true;
  }

  Entry first_[kFirstCapacity] = {};
  Entry* entries_ = first_;
  std::size_t capacity_ = kFirstCapacity;
  std::size_t used_ = 0;
  char* last_ = nullptr;
};

struct FreeBlock {
  FreeBlock* Next;
};

struct Store {
  BlockTable Table;
  PieceMap Pieces;
  FreeBlock* FreeLists[kClasses] = {};
  char* PieceNext = nullptr;  // the uncut rest of the newest piece
  char* PieceEnd = nullptr;   // where its blocks end and its sizes begin
};
constinit Store store;

HeapCounts counts;
std::size_t limit = 0;
std::size_t allocationsLeft = SIZE_MAX;

bool IsSmall(std::size_t size) { return size <= kLargestSmall; }
std::size_t ClassOf(std::size_t size) { return size == 0 ? 1 : (size + kGrain - 1) / kGrain; }
std::size_t LargeSpan(std::size_t size) { return RoundToPages(size); }

// The size entries of a live block of `size` bytes starting at `entry`: one
// for a block of one granule, two for any longer one.
void MarkSize(std::uint8_t* entry, std::size_t size) {
  std::size_t cls = ClassOf(size);
  if (cls == 1) {
    entry[0] = static_cast<std::uint8_t>(kOneGranule + size);
  } else {
    entry[0] = static_cast<std::uint8_t>(cls);
    entry[1] = static_cast<std::uint8_t>(kLastGranule + size - (cls - 1) * kGrain);
  }
}

bool MarkedSize(const std::uint8_t* entry, std::size_t size) {
  std::size_t cls = ClassOf(size);
  if (cls == 1) return entry[0] == kOneGranule + size;
  return entry[0] == cls && entry[1] == kLastGranule + size - (cls - 1) * kGrain;
}

void ClearSize(std::uint8_t* entry, std::size_t size) {
  entry[0] = 0;
  if (ClassOf(size) > 1) entry[1] = 0;
}

// The size entry of the granule at `offset` in the piece whose blocks start
// at `piece`.
std::uint8_t* EntryAt(char* piece, std::uintptr_t offset) {
  return reinterpret_cast<std::uint8_t*>(piece + kPieceSize) + offset / kGrain;
}

// The entry of the granule a block starts at, found through the map of
// pieces; null when the address is no granule of a piece's blocks.
std::uint8_t* EntryOf(const void* block) {
  char* piece = store.Pieces.Find(AddressOf(block));
  if (piece == nullptr) return nullptr;
  std::uintptr_t offset = AddressOf(block) - AddressOf(piece);
  return offset % kGrain == 0 ? EntryAt(piece, offset) : nullptr;
}

// The same for a block just cut from the newest piece.
std::uint8_t* NewestPieceEntry(const char* block) {
  char* piece = store.PieceEnd - kPieceSize;
  return EntryAt(piece, AddressOf(block) - AddressOf(piece));
}

// The rest of the newest piece is given to the free lists it fits, and a
// new piece is mapped and entered in the map. False when refused. Seldom
// run, so kept out of the cut's code.
[[gnu::noinline]] bool StartPiece() {
  while (store.PieceEnd - store.PieceNext >= static_cast<std::ptrdiff_t>(kGrain)) {
    std::size_t rest = static_cast<std::size_t>(store.PieceEnd - store.PieceNext);
    std::size_t restClass = (rest < kLargestSmall ? rest : kLargestSmall) / kGrain;
    auto* spare = reinterpret_cast<FreeBlock*>(store.PieceNext);
    spare->Next = store.FreeLists[restClass];
    store.FreeLists[restClass] = spare;
    store.PieceNext += restClass * kGrain;
  }
  auto* piece = static_cast<char*>(MapPages(kPieceMapping));
  if (piece == nullptr) return false;
  if (!store.Pieces.Add(piece)) {
    ::munmap(piece, kPieceMapping);
    return false;
  }
  store.PieceNext = piece;
  store.PieceEnd = piece + kPieceSize;
  return true;
}

// A small block entered as live; null when no memory could be had.
void* TakeSmall(std::size_t size) {
  std::size_t cls = ClassOf(size);
  if (FreeBlock* block = store.FreeLists[cls]) {
    store.FreeLists[cls] = block->Next;
    MarkSize(EntryOf(block), size);
    return block;
  }
  std::size_t bytes = cls * kGrain;
  if (static_cast<std::size_t>(store.PieceEnd - store.PieceNext) < bytes && !StartPiece()) return nullptr;
  char* block = store.PieceNext;
  store.PieceNext += bytes;
  MarkSize(NewestPieceEntry(block), size);
  return block;
}

// The entry of a live small block of exactly `size`, or failure 204.
std::uint8_t* LiveSmall(void* block, std::size_t size, std::uintptr_t caller) {
  std::uint8_t* entry = EntryOf(block);
  if (entry == nullptr || !MarkedSize(entry, size)) RunFailureAt(kInvalidRelease, caller);
  return entry;
}

void GiveBackSmall(std::uint8_t* entry, void* block, std::size_t size) {
  ClearSize(entry, size);
  auto* free = static_cast<FreeBlock*>(block);
  std::size_t cls = ClassOf(size);
  free->Next = store.FreeLists[cls];
  store.FreeLists[cls] = free;
}

// A large block entered as live; null when no memory could be had.
void* TakeLarge(std::size_t size) {
  void* block = MapPages(LargeSpan(size));
  if (block != nullptr && !store.Table.Insert(AddressOf(block), size)) {
    ::munmap(block, LargeSpan(size));
    return nullptr;
  }
  return block;
}

// The slot of a live large block of exactly `size`, or failure 204.
Slot& LiveLarge(void* block, std::size_t size, std::uintptr_t caller) {
  Slot* slot = store.Table.Find(AddressOf(block));
  if (slot == nullptr || slot->Size != size) RunFailureAt(kInvalidRelease, caller);
  return *slot;
}

void GiveBackLarge(Slot& slot, void* block, std::size_t size) {
  store.Table.Remove(&slot);
  ::munmap(block, LargeSpan(size));
}

void* TakeMemory(std::size_t size) { return IsSmall(size) ? TakeSmall(size) : TakeLarge(size); }

// The checks every new allocation passes: the injected limits.
bool WithinLimits(std::size_t more) {
  if (allocationsLeft == 0) return false;
  if (allocationsLeft != SIZE_MAX) --allocationsLeft;
  return limit == 0 || (counts.LiveBytes <= limit && more <= limit - counts.LiveBytes);
}

void CheckGrowth(std::size_t size, std::size_t newSize, std::uintptr_t caller) {
  if (newSize > size && !WithinLimits(newSize - size)) RunFailureAt(kOutOfMemory, caller);
}

// Between classes, or between a small block and pages of its own: a new
// block and one copy. The caller gives back the old block.
void* CopyToNew(void* block, std::size_t size, std::size_t newSize, std::uintptr_t caller) {
  void* fresh = TakeMemory(newSize);
  if (fresh == nullptr) RunFailureAt(kOutOfMemory, caller);
  std::memcpy(fresh, block, size < newSize ? size : newSize);
  return fresh;
}

void* ResizeSmall(std::uint8_t* entry, void* block, std::size_t size, std::size_t newSize,
                  std::uintptr_t caller) {
  CheckGrowth(size, newSize, caller);
  if (IsSmall(newSize) && ClassOf(newSize) == ClassOf(size)) {
    MarkSize(entry, newSize);
    return block;
  }
  void* fresh = CopyToNew(block, size, newSize, caller);
  GiveBackSmall(entry, block, size);
  return fresh;
}

void* ResizeLarge(Slot& slot, void* block, std::size_t size, std::size_t newSize, std::uintptr_t caller) {
  CheckGrowth(size, newSize, caller);
  if (IsSmall(newSize)) {
    void* fresh = CopyToNew(block, size, newSize, caller);
    GiveBackLarge(slot, block, size);
    return fresh;
  }
  if (LargeSpan(newSize) == LargeSpan(size)) {
    slot.Size = newSize;
    return block;
  }
  // Pages move by remapping, not by copying their bytes.
  void* moved = ::mremap(block, LargeSpan(size), LargeSpan(newSize), MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) RunFailureAt(kOutOfMemory, caller);
  store.Table.Remove(&slot);
  // The removal left a free slot, so this insert never needs to grow.
  store.Table.Insert(AddressOf(moved), newSize);
  return moved;
}

void* AllocateFor(std::size_t size, std::uintptr_t caller) {
  if (!WithinLimits(size)) RunFailureAt(kOutOfMemory, caller);
  void* block = TakeMemory(size);
  if (block == nullptr) RunFailureAt(kOutOfMemory, caller);
  ++counts.LiveBlocks;
  counts.LiveBytes += size;
  return block;
}

void ReleaseFor(void* block, std::size_t size, std::uintptr_t caller) {
  if (IsSmall(size)) {
    GiveBackSmall(LiveSmall(block, size, caller), block, size);
  } else {
    GiveBackLarge(LiveLarge(block, size, caller), block, size);
  }
  --counts.LiveBlocks;
  counts.LiveBytes -= size;
}

}  // namespace

void* Allocate(std::size_t size) { return AllocateFor(size, FailureCaller()); }

void Release(void* block, std::size_t size) { ReleaseFor(block, size, FailureCaller()); }

void* Resize(void* block, std::size_t size, std::size_t newSize) {
  std::uintptr_t caller = FailureCaller();
  void* resized = IsSmall(size) ? ResizeSmall(LiveSmall(block, size, caller), block, size, newSize, caller)
                                : ResizeLarge(LiveLarge(block, size, caller), block, size, newSize, caller);
  counts.LiveBytes = counts.LiveBytes - size + newSize;
  return resized;
}

HeapCounts CurrentHeapCounts() { return counts; }

void SetHeapLimit(std::size_t bytes) { limit = bytes; }

void SetHeapAllocationLimit(std::size_t count) { allocationsLeft = count; }

}  // namespace marvek
