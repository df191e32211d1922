// SPDX-License-Identifier: MIT
// The header walk: how a resource part is found behind other data. From the
// starting position, 8 bytes are read as a block header (signature 2 bytes,
// kind 2 bytes, a signed 32-bit length) and the walk moves on:
//
//   "MZ"  an executable header, read to byte 61: when the unsigned 16-bit
//         relocation offset at 0x18 is 64 or more, to the unsigned 16-bit
//         value at 0x3C (a new-style header); else past the image,
//         position + PageCount * 512 - ((0 - LastPageBytes) & 511), with
//         LastPageBytes at 2 (unsigned) and PageCount at 4 (signed)
//   "NE"  to the stream's last 8 bytes, where a trailer may stand
//   7F "ELF", "PE" 00 00
//         an ELF or PE header: read to byte 61 as an "MZ" header is (a
//         stream that ends before is cut short), then to the stream's last
//         8 bytes, as "NE"
//   "FBPR" the part's header: found
//   "FBBL" back by length - 8, to the header of the part it ends
//   "FBHF" back by 16
//   "FBOV" forward by length + 8
//   "NB02" back by length
//   anything else ends the walk: no part
//
// A walk stops also when fewer than 8 bytes are left. Arithmetic is signed
// 32-bit and wraps. A walk that comes back to a position it has seen, or
// leads before the start, is broken.
#pragma once

#include <cstdint>

#include "formats/coding.h"

namespace marvek::formats {

constexpr int kBlockHeaderBytes = 8;
constexpr int kExeHeaderBytes = 62;  // up to the 16-bit field at 0x3C
constexpr int kLastPageBytesField = 2;
constexpr int kPageCountField = 4;
constexpr int kRelocationOffsetField = 0x18;
constexpr int kNewHeaderField = 0x3C;
constexpr std::uint16_t kNewHeaderRelocationOffset = 64;

enum class WalkStep {
  Continue,       // go on at next
  NeedExeHeader,  // read kExeHeaderBytes at the position and step again
  Found,          // the part's header stands at the position
  NotFound,       // no known block: the walk ends here
};

struct WalkMove {
  WalkStep Step = WalkStep::NotFound;
  std::int32_t Next = 0;
  bool PassedNewHeader = false;   // an "NE", ELF or PE header: a part goes to the end
  bool PassedExecutable = false;  // any executable header
};

inline std::int32_t Wrap(std::int64_t value) { return Wrap32(value); }

// One step of the walk at position over a stream of size bytes. block holds
// the 8 bytes of the block header, or, once NeedExeHeader was answered, the
// kExeHeaderBytes of an executable header (haveExeHeader).
WalkMove StepWalk(const std::uint8_t* block, bool haveExeHeader, std::int32_t position, std::int32_t size);

}  // namespace marvek::formats
