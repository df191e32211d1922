#include "reader/part_walk.h"

#include <cstdint>

#include "formats/executable_walk.h"
#include "reader/fault.h"

namespace marvek::reader {
namespace {

using formats::StepWalk;
using formats::WalkStep;

std::int32_t Size32(const ByteSource& source) {
  return source.Size() > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(source.Size());
}

// One block at position: its move, after reading what it needs.
marvek_code ReadStep(ByteSource& source, std::int32_t position, formats::WalkMove& move, marvek_error* err) {
  std::uint8_t block[formats::kExeHeaderBytes] = {};
  std::int32_t size = Size32(source);
  marvek_code code = source.ReadAt(position, block, formats::kBlockHeaderBytes, err);
  if (code != MARVEK_OK) return code;
  move = StepWalk(block, false, position, size);
  if (move.Step != WalkStep::NeedExeHeader) return MARVEK_OK;
  if (static_cast<std::int64_t>(position) + formats::kExeHeaderBytes > size) {
    return Fail(err, MARVEK_E_EXE_HEADER, position,
                "the executable header at offset %d is cut short: %d bytes are needed, %lld are there",
                position, formats::kExeHeaderBytes, static_cast<long long>(size) - position);
  }
  code = source.ReadAt(position, block, formats::kExeHeaderBytes, err);
  if (code != MARVEK_OK) return code;
  move = StepWalk(block, true, position, size);
  return MARVEK_OK;
}

}  // namespace

marvek_code WalkToPart(ByteSource& source, WalkEnd& end, marvek_error* err) {
  // The walk is a function of the position alone: a position met twice
  // means a circle. Brent's method finds it with one saved position.
  std::int32_t position = 0;
  std::int32_t saved = 0;
  std::uint64_t power = 1;
  std::uint64_t steps = 0;
  end = WalkEnd{};
  std::int32_t from = -1;  // the block that led to position; -1 at the start
  for (;;) {
    end.Position = position;
    if (from >= 0 && position > Size32(source)) {
      return Fail(err, MARVEK_E_WALK, from,
                  "the block header at offset %d leads past the end of the data (to %d, of %lld bytes)", from,
                  position, static_cast<long long>(source.Size()));
    }
    if (position > formats::Wrap(static_cast<std::int64_t>(Size32(source)) - formats::kBlockHeaderBytes)) {
      return MARVEK_OK;
    }
    formats::WalkMove move;
    marvek_code code = ReadStep(source, position, move, err);
    if (code != MARVEK_OK) return code;
    if (move.Step == WalkStep::Found) {
      end.Found = true;
      return MARVEK_OK;
    }
    if (move.Step == WalkStep::NotFound) return MARVEK_OK;
    if (move.PassedExecutable) end.PassedExecutable = true;
    if (move.Next < 0 || move.Next == saved) {
      return Fail(
          err, MARVEK_E_WALK, position,
          "the block header at offset %d leads %s (to %d): the block headers lead in a circle or before "
          "the start",
          position, move.Next < 0 ? "before the start" : "back to a block already passed", move.Next);
    }
    from = position;
    position = move.Next;
    if (++steps == power) {
      saved = position;
      power *= 2;
      steps = 0;
    }
  }
}

}  // namespace marvek::reader
