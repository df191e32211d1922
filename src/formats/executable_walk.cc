// SPDX-License-Identifier: MIT
#include "formats/executable_walk.h"

namespace marvek::formats {
namespace {

bool Is(const std::uint8_t* at, const char* two) {
  return at[0] == static_cast<std::uint8_t>(two[0]) && at[1] == static_cast<std::uint8_t>(two[1]);
}

std::uint16_t U16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

std::int32_t I32(const std::uint8_t* at) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
      static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24);
}

// An ELF header (7F "ELF") or a PE header ("PE" and two zero bytes): each
// image ends where its loader's tables say, and what a linker writes
// behind it is nobody's, so a part stands at the very end, as behind "NE".
bool IsHostImage(const std::uint8_t* block) {
  return (block[0] == 0x7F && block[1] == 'E' && block[2] == 'L' && block[3] == 'F') ||
         (Is(block, "PE") && block[2] == 0 && block[3] == 0);
}

}  // namespace

WalkMove StepWalk(const std::uint8_t* block, bool haveExeHeader, std::int32_t position, std::int32_t size) {
  std::int32_t length = I32(block + 4);
  WalkMove move;
  move.Step = WalkStep::Continue;
  if (Is(block, "MZ")) {
    move.PassedExecutable = true;
    if (!haveExeHeader) {
      move.Step = WalkStep::NeedExeHeader;
    } else if (U16(block + kRelocationOffsetField) >= kNewHeaderRelocationOffset) {
      move.Next = U16(block + kNewHeaderField);
    } else {
      std::int32_t lastPageBytes = U16(block + kLastPageBytesField);
      std::int32_t pageCount = static_cast<std::int16_t>(U16(block + kPageCountField));
      move.Next = Wrap(static_cast<std::int64_t>(
                           Wrap(static_cast<std::int64_t>(position) + std::int64_t{pageCount} * 512)) -
                       ((0 - lastPageBytes) & 511));
    }
  } else if (Is(block, "NE")) {
    move.Next = Wrap(static_cast<std::int64_t>(size) - 8);
    move.PassedNewHeader = true;
    move.PassedExecutable = true;
  } else if (IsHostImage(block)) {
    // The host's own images are read to the end of their header, as an
    // "MZ" one is, so that a file cut inside it is not taken for an image
    // a part may be put behind; no real one is shorter.
    move.PassedNewHeader = true;
    move.PassedExecutable = true;
    if (!haveExeHeader) {
      move.Step = WalkStep::NeedExeHeader;
    } else {
      move.Next = Wrap(static_cast<std::int64_t>(size) - 8);
    }
  } else if (Is(block, "FB") && Is(block + 2, "PR")) {
    move.Step = WalkStep::Found;
  } else if (Is(block, "FB") && Is(block + 2, "BL")) {
    move.Next = Wrap(static_cast<std::int64_t>(position) - Wrap(static_cast<std::int64_t>(length) - 8));
  } else if (Is(block, "FB") && Is(block + 2, "HF")) {
    move.Next = Wrap(static_cast<std::int64_t>(position) - 16);
  } else if (Is(block, "FB") && Is(block + 2, "OV")) {
    move.Next = Wrap(static_cast<std::int64_t>(position) + Wrap(static_cast<std::int64_t>(length) + 8));
  } else if (Is(block, "NB") && Is(block + 2, "02")) {
    move.Next = Wrap(static_cast<std::int64_t>(position) - length);
  } else {
    move.Step = WalkStep::NotFound;
  }
  return move;
}

}  // namespace marvek::formats
