// The heap: the one place every allocation of the system goes through.
//
// Contract:
//  - Allocate never returns null. When memory cannot be had (the host refuses,
//    or a limit set for testing would be passed) the run ends with failure 203.
//  - Release must name a live block with the exact size it was made with.
//    A block the heap did not hand out, a second release, or another size
//    ends the run with failure 204.
//  - The heap counts live blocks and bytes, so a test can show that a
//    structure releases exactly what it made.
#pragma once

#include <cstddef>

namespace marvek {

void* Allocate(std::size_t size);
void Release(void* block, std::size_t size);

struct HeapCounts {
  std::size_t LiveBlocks = 0;
  std::size_t LiveBytes = 0;
};
HeapCounts CurrentHeapCounts();

// Live bytes above `bytes` make the next allocation fail with 203; 0 lifts it.
void SetHeapLimit(std::size_t bytes);

}  // namespace marvek
