// SPDX-License-Identifier: MIT
#include "formats/executable_walk.h"

#include "formats/coding.h"

namespace marvek::formats {
namespace {

bool Is(const std::uint8_t* at, const char* two) {
  return at[0] == static_cast<std::uint8_t>(two[0]) && at[1] == static_cast<std::uint8_t>(two[1]);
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
  std::int32_t length = GetInt32(block + 4);
  WalkMove move;
  move.Step = WalkStep::Continue;
  if (Is(block, "MZ")) {
    move.PassedExecutable = true;
    if (!haveExeHeader) {
      move.Step = WalkStep::NeedExeHeader;
    } else if (GetUint16(block + kRelocationOffsetField) >= kNewHeaderRelocationOffset) {
      move.Next = GetUint16(block + kNewHeaderField);
    } else {
      std::int32_t lastPageBytes = GetUint16(block + kLastPageBytesField);
      std::int32_t pageCount = static_cast<std::int16_t>(GetUint16(block + kPageCountField));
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
