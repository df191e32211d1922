// SPDX-License-Identifier: MIT
// FindLineStop: where a line's bytes stop in a block of text, the first CR
// (0x0D) or Ctrl-Z (0x1A). The reader runs it over every block it is given,
// so it reads each byte once and compares it against both at the same time,
// sixteen bytes at a step where the processor can (SSE2), otherwise through
// the C library's search. FindAnyLineStop also stops at an LF (0x0A), for
// texts whose lines may end in an LF alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marvek {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kEndOfText = 0x1A;  // Ctrl-Z

// The offset of the first CR or Ctrl-Z in bytes[0, size), or size when the
// block holds neither.
std::size_t FindLineStop(const std::uint8_t* bytes, std::size_t size);
// The same for the first CR, LF or Ctrl-Z.
std::size_t FindAnyLineStop(const std::uint8_t* bytes, std::size_t size);

}  // namespace marvek
