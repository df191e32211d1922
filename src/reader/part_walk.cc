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
  // The walk counts in 32-bit positions, so a source of 3 GiB shows it only the first 2147483647
  // bytes.
  std::int32_t Size() {
    return source_.Size() > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(source_.Size());
  }
  bool Read(std::int32_t position, std::uint8_t* into, int count) {
    // The walk learns only true or false; the code is kept here so that WalkToPart can return it.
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

// MARVEK_OK means the walk ended without a fault, not that a part was found: the caller must look
// at end.Found. end is filled before the fault is examined, so it is set on failure too.
marvek_code WalkToPart(ByteSource& source, WalkEnd& end, marvek_error* err) {
  SourceBytes bytes(source, err);
  formats::WalkOutcome walk = formats::WalkHeaders(bytes, 0);
  end = WalkEnd{};
  end.Found = walk.Found;
  end.Position = walk.Position;
  end.PassedExecutable = walk.PassedExecutable;
  switch (walk.Fault) {
    case formats::WalkFault::None:
      return MARVEK_OK;
    case formats::WalkFault::ReadFailed:
      // ReadAt was given err and has reported the failure there; another Fail would replace its
      // message.
      return bytes.Code();
    default:
      break;
  }
  formats::RefusalFacts facts;
  facts.At = walk.FaultAt;
  facts.LeadsTo = walk.LeadsTo;
  facts.DataSize = source.Size();
  // The last arm takes whatever fault remains, so a new WalkFault would be told as a circle unless
  // it gets an arm of its own.
  facts.Reason = walk.Fault == formats::WalkFault::ExeHeaderCutShort
                     ? formats::PartRefusal::ExecutableHeaderCutShort
                 : walk.Fault == formats::WalkFault::PastEnd     ? formats::PartRefusal::WalkPastEnd
                 : walk.Fault == formats::WalkFault::BeforeStart ? formats::PartRefusal::WalkBeforeStart
                                                                 : formats::PartRefusal::WalkInCircle;
  return FailRefusal(
      err,
      facts.Reason == formats::PartRefusal::ExecutableHeaderCutShort ? MARVEK_E_EXE_HEADER : MARVEK_E_WALK,
      facts);
}

}  // namespace marvek::reader
