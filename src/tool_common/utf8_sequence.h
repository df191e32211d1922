// SPDX-License-Identifier: MIT
// UTF-8 as names are shown and written: a key that is valid UTF-8 is shown
// and used as it is, and only bytes that are not part of a valid sequence
// are escaped.
#pragma once

#include <cstddef>
#include <string_view>

namespace marvek {

// The length of the valid UTF-8 sequence of two to four bytes that starts
// at bytes[at] (shortest form, no surrogate, at most U+10FFFF), or 0 when
// none starts there. An ASCII byte is no such sequence: callers judge it
// on its own.
std::size_t MultiByteSequenceAt(std::string_view bytes, std::size_t at);

// True when the sequence of that length at bytes[at] is a C1 control
// character (U+0080 to U+009F), which a terminal acts on rather than shows.
bool IsC1Control(std::string_view bytes, std::size_t at, std::size_t length);

}  // namespace marvek
