// SPDX-License-Identifier: MIT
#include "reader/part_walk.h"

#include <cstdint>

#include "formats/executable_walk.h"
#include "formats/header_walk.h"
#include "reader/fault.h"

namespace marvek::reader {
namespace {

// The source as the walk reads it; the first failing read keeps its error.
class SourceBytes {
 public:
  SourceBytes(ByteSource& source, marvek_error* err) : source_(source), err_(err) {}
  std::int32_t Size() {
    // The walk counts in 32-bit offsets, so a larger source is shown to it as INT32_MAX bytes: one
    // of 3,000,000,000 bytes appears as 2,147,483,647.
    return source_.Size() > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(source_.Size());
  }
  bool Read(std::int32_t position, std::uint8_t* into, int count) {
    // The walk learns only true or false from a read, so the code is kept here for WalkToPart to
    // return.
    code_ = source_.ReadAt(position, into, static_cast<std::size_t>(count), err_);
    return code_ == MARVEK_OK;
  }
  marvek_code Code() const { return code_; }

 private:
  ByteSource& source_;
  marvek_error* err_;
  marvek_code code_ = MARVEK_OK;
};

}  // namespace

marvek_code WalkToPart(ByteSource& source, WalkEnd& end, marvek_error* err) {
  SourceBytes bytes(source, err);
  formats::WalkOutcome walk = formats::WalkHeaders(bytes, 0);
  // Filled in before the fault is judged, so a caller also gets the stopping position of a walk
  // that failed.
  end = WalkEnd{};
  end.Found = walk.Found;
  end.Position = walk.Position;
  end.PassedExecutable = walk.PassedExecutable;
  switch (walk.Fault) {
    case formats::WalkFault::None:
      return MARVEK_OK;
    case formats::WalkFault::ReadFailed:
      // The read was handed err itself, so its code is passed on and no second message is written
      // over it.
      return bytes.Code();
    case formats::WalkFault::ExeHeaderCutShort:
      // The count in the message uses the source's full 64-bit size: a header at offset 100 of 130
      // bytes needs 62 and has 30.
      return Fail(err, MARVEK_E_EXE_HEADER, walk.FaultAt,
                  "the executable header at offset %d is cut short: %d bytes are needed, %lld are there",
                  walk.FaultAt, formats::kExeHeaderBytes,
                  static_cast<long long>(source.Size()) - walk.FaultAt);
    case formats::WalkFault::PastEnd:
      return Fail(err, MARVEK_E_WALK, walk.FaultAt,
                  "the block header at offset %d leads past the end of the data (to %d, of %lld bytes)",
                  walk.FaultAt, walk.LeadsTo, static_cast<long long>(source.Size()));
    // The two remaining faults, before the start and back to a passed block, share a code and
    // differ only in wording.
    default:
      return Fail(
          err, MARVEK_E_WALK, walk.FaultAt,
          "the block header at offset %d leads %s (to %d): the block headers lead in a circle or before "
          "the start",
          walk.FaultAt,
          walk.Fault == formats::WalkFault::BeforeStart ? "before the start"
                                                        : "back to a block already passed",
          walk.LeadsTo);
  }
}

}  // namespace marvek::reader
