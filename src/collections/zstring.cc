// SPDX-License-Identifier: MIT
#include "collections/zstring.h"

#include <cstring>

#include "base/heap.h"

namespace marvek {

// Measures, orders and releases NUL-terminated strings; FreeZString derives the block size from
// the first NUL, so shortening a string in place would give Release the wrong size.
std::size_t ZStringLength(const char* p) { return std::strlen(p); }

std::int16_t CompareZStrings(const char* a, const char* b) {
  for (std::size_t i = 0;; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return static_cast<std::int16_t>(x - y);
    // Here x equals y, so both strings end together.
    if (y == 0) return 0;
  }
}

void FreeZString(char* p) {
  if (p == nullptr) return;
  Release(p, ZStringLength(p) + 1);
}

}  // namespace marvek
