// HeaderWalk: the walk of formats/executable_walk.h from block header to
// block header, run over the bytes of any opener, with the faults every
// opener refuses:
//
//   InCircle           a block leads back to a position already passed
//   BeforeStart        a block leads before the start
//   PastEnd            a block leads past the end of the bytes
//   ExeHeaderCutShort  an "MZ" header ends before its 62 bytes
//   ReadFailed         the bytes could not be read (the reader keeps why)
//
// The walk is a function of the position alone, so a position met twice
// means a circle; Brent's method finds it with one saved position, however
// long the chain is. It reads 8 bytes per block and 62 per executable
// header, nothing else.
#pragma once

#include <cstdint>

namespace marvek::formats {

// The bytes a walk reads, at explicit positions.
class WalkBytes {
 public:
  virtual ~WalkBytes() = default;
  // Asked at every step, as a stream may tell it afresh.
  virtual std::int32_t Size() = 0;
  // All count bytes at position, or false.
  virtual bool Read(std::int32_t position, std::uint8_t* into, int count) = 0;
};

enum class WalkFault : std::uint8_t { None, ReadFailed, InCircle, BeforeStart, PastEnd, ExeHeaderCutShort };

struct WalkOutcome {
  bool Found = false;
  // The part's header when found, else where the walk stopped.
  std::int32_t Position = 0;
  WalkFault Fault = WalkFault::None;
  // The block that led wrong, and where it led to.
  std::int32_t FaultAt = 0;
  std::int32_t LeadsTo = 0;
  bool PassedExecutable = false;  // an "MZ" or "NE" header
  bool PassedNewHeader = false;   // an "NE" header
};

WalkOutcome WalkHeaders(WalkBytes& bytes, std::int32_t start);

}  // namespace marvek::formats
