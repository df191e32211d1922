#include "base/heap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <unordered_map>

#include "base/run_end.h"

namespace marvek {
namespace {

constexpr int kOutOfMemory = 203;
constexpr int kInvalidRelease = 204;

// Block sizes by address. The table itself lives outside the counted heap:
// it is the heap's bookkeeping, not an allocation of the system.
std::unordered_map<std::uintptr_t, std::size_t>& LiveBlocks() {
  static auto* table = new std::unordered_map<std::uintptr_t, std::size_t>();
  return *table;
}

HeapCounts counts;
std::size_t limit = 0;

}  // namespace

void* Allocate(std::size_t size) {
  if (limit != 0 && size > limit - std::min(limit, counts.LiveBytes)) {
    RunFailureAt(kOutOfMemory, FailureCaller());
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) RunFailureAt(kOutOfMemory, FailureCaller());
  LiveBlocks()[reinterpret_cast<std::uintptr_t>(block)] = size;
  ++counts.LiveBlocks;
  counts.LiveBytes += size;
  return block;
}

void Release(void* block, std::size_t size) {
  auto& table = LiveBlocks();
  auto found = table.find(reinterpret_cast<std::uintptr_t>(block));
  if (found == table.end() || found->second != size) {
    RunFailureAt(kInvalidRelease, FailureCaller());
  }
  table.erase(found);
  --counts.LiveBlocks;
  counts.LiveBytes -= size;
  std::free(block);
}

HeapCounts CurrentHeapCounts() { return counts; }

void SetHeapLimit(std::size_t bytes) { limit = bytes; }

}  // namespace marvek
