/*
 * Follows the chain of block headers from a start position until the part's header, an unknown
 * block, too few bytes or a fault ends it. StepWalk decides each move, and this loop does the
 * reading, the bounds and the search for circles. The outcome is filled along the way, so a fault
 * still tells what was passed before it.
 */
#include "formats/header_walk.h"

#include "formats/executable_walk.h"

namespace marvek::formats {
namespace {

WalkOutcome Fault(WalkOutcome outcome, WalkFault fault, std::int32_t at, std::int32_t leadsTo = 0) {
  outcome.Fault = fault;
  outcome.FaultAt = at;
  outcome.LeadsTo = leadsTo;
  return outcome;
}

}  // namespace

WalkOutcome WalkHeaders(WalkBytes& bytes, std::int32_t start) {
  WalkOutcome outcome;
  std::int32_t position = start;
  std::int32_t saved = start;
  std::int32_t from = start;
  bool walked = false;
  std::uint64_t power = 1;
  std::uint64_t steps = 0;
  for (;;) {
    std::int32_t size = bytes.Size();
    outcome.Position = position;
    // Only a place that a block led to is a fault here. A start beyond the end fails the next test
    // instead and comes back as not found.
    if (walked && position > size) return Fault(outcome, WalkFault::PastEnd, from, position);
    if (position > Wrap(static_cast<std::int64_t>(size) - kBlockHeaderBytes)) return outcome;
    std::uint8_t block[kExeHeaderBytes] = {};
    if (!bytes.Read(position, block, kBlockHeaderBytes))
      return Fault(outcome, WalkFault::ReadFailed, position);
    WalkMove move = StepWalk(block, false, position, size);
    if (move.Step == WalkStep::NeedExeHeader) {
      outcome.PassedExecutable = true;
      if (static_cast<std::int64_t>(position) + kExeHeaderBytes > size)
        return Fault(outcome, WalkFault::ExeHeaderCutShort, position);
      if (!bytes.Read(position, block, kExeHeaderBytes))
        return Fault(outcome, WalkFault::ReadFailed, position);
      move = StepWalk(block, true, position, size);
    }
    if (move.Step == WalkStep::Found) {
      outcome.Found = true;
      return outcome;
    }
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
    // The saved position moves after 1, 2, 4, 8 steps and so on. In a circle A, B, C it is A, then
    // B, then A again, and the next step from C to A is caught.
    if (++steps == power) {
      saved = position;
      power *= 2;
      steps = 0;
    }
  }
}

}  // namespace marvek::formats
