// SPDX-License-Identifier: MIT
// HeapString: an owned heap copy of a counted string, exactly length + 1
// bytes (length byte first); the null pointer stands for the empty string.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/counted_string.h"

namespace marvek {

// A new heap block of exactly length + 1 bytes holding the counted string s
// (length byte first), or null when s is empty or null.
HeapString MakeHeapString(const std::uint8_t* s);
template <std::size_t N>
HeapString MakeHeapString(const CountedString<N>& s) {
  return MakeHeapString(s.Counted());
}
// Releases p's block of p[0] + 1 bytes; nothing for null.
void FreeHeapString(HeapString p);

}  // namespace marvek
