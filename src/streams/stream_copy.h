// SPDX-License-Identifier: MIT
// Copying bytes from one stream into another without looking at them (the
// bytes in front of a resource part, item records that a compaction moves
// unchanged), and comparing two streams byte for byte.
//
// Both go through fixed buffers of their own, so a record of any size is
// copied or compared without an allocation; a program does one such thing
// at a time.
#pragma once

#include <cstdint>

#include "streams/stream.h"

namespace marvek {

// Copies count bytes from position at of from to the current position of
// to. Either stream's Status tells whether it worked; the copy stops at the
// first failure of either.
void CopyBytes(Stream& from, std::int32_t at, std::int32_t count, Stream& to);

// True when both streams hold the same bytes, and both stayed Ok.
bool SameBytes(Stream& a, Stream& b);

}  // namespace marvek
