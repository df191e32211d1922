// SPDX-License-Identifier: MIT
// WalkHeaders: the walk of formats/executable_walk.h from block header to
// block header, run over the bytes of any opener, with the faults every
// opener refuses:
//
//   InCircle           a block leads back to a position already passed
//   BeforeStart        a block leads before the start
//   PastEnd            a block leads past the end of the bytes
//   ExeHeaderCutShort  an executable header ends before its 62 bytes
//   ReadFailed         the bytes could not be read (the reader keeps why)
//
// The walk is a function of the position alone, so a position met twice
// means a circle; Brent's method finds it with one saved position, however
// long the chain is. It reads 8 bytes per block and 62 per executable
// header, nothing else.
#pragma once

#include <cstdint>

#include "formats/coding.h"
#include "formats/executable_walk.h"
#include "formats/resource_part.h"

namespace marvek::formats {

// The walk reads through Bytes, any type with
//   std::int32_t Size();   asked at every step, as a stream tells it afresh
//   bool Read(std::int32_t position, std::uint8_t* into, int count);
//                          all count bytes at position, or false
// so that each opener's reads are its own, with no shared class between
// the libraries that run the walk.

enum class WalkFault : std::uint8_t { None, ReadFailed, InCircle, BeforeStart, PastEnd, ExeHeaderCutShort };

struct WalkOutcome {
  bool Found = false;
  // The part's header when found, else where the walk stopped.
  std::int32_t Position = 0;
  WalkFault Fault = WalkFault::None;
  // The block that led wrong, and where it led to.
  std::int32_t FaultAt = 0;
  std::int32_t LeadsTo = 0;
  bool PassedExecutable = false;  // any executable header
  bool PassedNewHeader = false;   // an "NE", ELF or PE header: a new part goes to the end
  // Found: where the blocks read on the way to the header end, the furthest
  // one. The trailer an "NE", ELF or PE header leads to, at the end of the bytes, is
  // left out when it leads straight to the header: it moves with the end.
  std::int64_t ReadUpTo = 0;
  // Found: the PartSize of the part's header, as the walk read it.
  std::int32_t PartSize = 0;
};

namespace walk_detail {

inline WalkOutcome Fault(WalkOutcome outcome, WalkFault fault, std::int32_t at, std::int32_t leadsTo = 0) {
  outcome.Fault = fault;
  outcome.FaultAt = at;
  outcome.LeadsTo = leadsTo;
  return outcome;
}

}  // namespace walk_detail

template <class Bytes>
WalkOutcome WalkHeaders(Bytes& bytes, std::int32_t start) {
  using walk_detail::Fault;
  WalkOutcome outcome;
  std::int32_t position = start;
  std::int32_t saved = start;
  std::int32_t from = start;
  bool walked = false;
  bool afterNewHeader = false;
  std::int64_t held = -1;  // the end of the block such a header led to
  std::uint64_t power = 1;
  std::uint64_t steps = 0;
  for (;;) {
    std::int32_t size = bytes.Size();
    outcome.Position = position;
    if (walked && position > size) return Fault(outcome, WalkFault::PastEnd, from, position);
    if (position > Wrap(static_cast<std::int64_t>(size) - kBlockHeaderBytes)) return outcome;
    std::uint8_t block[kExeHeaderBytes] = {};
    if (!bytes.Read(position, block, kBlockHeaderBytes))
      return Fault(outcome, WalkFault::ReadFailed, position);
    WalkMove move = StepWalk(block, false, position, size);
    std::int64_t readEnd = static_cast<std::int64_t>(position) + kBlockHeaderBytes;
    if (move.Step == WalkStep::NeedExeHeader) {
      readEnd = static_cast<std::int64_t>(position) + kExeHeaderBytes;
      outcome.PassedExecutable = true;
      if (static_cast<std::int64_t>(position) + kExeHeaderBytes > size)
        return Fault(outcome, WalkFault::ExeHeaderCutShort, position);
      if (!bytes.Read(position, block, kExeHeaderBytes))
        return Fault(outcome, WalkFault::ReadFailed, position);
      move = StepWalk(block, true, position, size);
    }
    if (move.Step == WalkStep::Found) {
      outcome.Found = true;
      outcome.PartSize = GetInt32(block + kPartSizeOffset);
      return outcome;
    }
    if (held > outcome.ReadUpTo) outcome.ReadUpTo = held;
    held = -1;
    if (afterNewHeader) {
      held = readEnd;
    } else if (readEnd > outcome.ReadUpTo) {
      outcome.ReadUpTo = readEnd;
    }
    afterNewHeader = move.PassedNewHeader;
    if (move.Step == WalkStep::NotFound) return outcome;
    if (move.PassedExecutable) outcome.PassedExecutable = true;
    if (move.PassedNewHeader) outcome.PassedNewHeader = true;
    if (move.Next < 0 || move.Next == saved) {
      return Fault(outcome, move.Next < 0 ? WalkFault::BeforeStart : WalkFault::InCircle, position,
                   move.Next);
    }
    from = position;
    position = move.Next;
    walked = true;
    if (++steps == power) {
      saved = position;
      power *= 2;
      steps = 0;
    }
  }
}

}  // namespace marvek::formats
