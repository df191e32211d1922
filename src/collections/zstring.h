// SPDX-License-Identifier: MIT
// ZStrings: NUL-terminated byte strings held in heap blocks of length + 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marvek {

// Bytes before the first NUL; p not null.
std::size_t ZStringLength(const char* p);
// Unsigned byte order through b's NUL at most; -255..255. a, b not null.
std::int16_t CompareZStrings(const char* a, const char* b);
// Releases p's block of ZStringLength(p) + 1 bytes; nothing for null.
void FreeZString(char* p);

}  // namespace marvek
