// SPDX-License-Identifier: MIT
// National upper-casing: a to z become A to Z, and the bytes 128 up to
// UpperBound go through UpperTable (entry i for byte 128 + i). UpperBound is
// 0 until a table is loaded, so no byte from 128 up changes before that.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/counted_string.h"

namespace marvek {

extern std::uint8_t UpperTable[128];
extern std::uint8_t UpperBound;

// Takes the table from the host's C library in the locale of the
// environment, with the entry count 128.
void LoadUpperTable();
// Takes a table as the host delivers it: an entry count n and the entries for
// 128 upward. UpperBound := (n + 127) mod 256; the first 128 entries are kept.
void LoadUpperTableFrom(std::uint16_t count, const std::uint8_t* entries);

std::uint8_t UpperChar(std::uint8_t byte);
LongString UpperString(std::string_view text);

}  // namespace marvek
