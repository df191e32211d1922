// SPDX-License-Identifier: MIT
// The heap: the one place every allocation of the system goes through.
//
// Contract:
//  - Allocate never returns null. When memory cannot be had (the host refuses,
//    or a limit set for testing would be passed) the run ends with failure 203.
//  - Release must name a live block with the exact size it was made with.
//    A block the heap did not hand out, a second release, or another size
//    ends the run with failure 204.
//  - Resize gives a live block a new size, keeping its first bytes up to the
//    smaller of the two sizes; the block it returns replaces the one given.
//    The same rules as Allocate and Release hold for it (203, 204).
//  - The heap counts live blocks and bytes, so a test can show that a
//    structure releases exactly what it made.
//
// Blocks come from the C library's allocator; a table of live blocks and
// their sizes checks every release, and an address the heap did not hand
// out is only looked up there, never read.
#pragma once

#include <cstddef>

namespace marvek {

void* Allocate(std::size_t size);
void Release(void* block, std::size_t size);
void* Resize(void* block, std::size_t size, std::size_t newSize);

struct HeapCounts {
  std::size_t LiveBlocks = 0;
  std::size_t LiveBytes = 0;
};
HeapCounts CurrentHeapCounts();

// Live bytes above `bytes` make the next allocation fail with 203; 0 lifts it.
void SetHeapLimit(std::size_t bytes);
// For tests: the allocation after the next `count` ones (Allocate, or Resize
// to a larger size) fails with 203. SIZE_MAX lifts it.
void SetHeapAllocationLimit(std::size_t count);

}  // namespace marvek
