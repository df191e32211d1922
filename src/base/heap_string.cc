// SPDX-License-Identifier: MIT
#include "base/heap_string.h"

#include <cstring>

#include "base/heap.h"

namespace marvek {

// Sizes each block from its length byte, 3 giving 4 bytes; freeing recomputes that from p[0], so
// that byte must not change meanwhile.
HeapString MakeHeapString(const std::uint8_t* s) {
  if (s == nullptr || s[0] == 0) return nullptr;
  std::size_t size = s[0] + 1u;
  auto* block = static_cast<HeapString>(Allocate(size));
  std::memcpy(block, s, size);
  return block;
}

void FreeHeapString(HeapString p) {
  if (p == nullptr) return;
  Release(p, p[0] + 1u);
}

}  // namespace marvek
