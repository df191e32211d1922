// SPDX-License-Identifier: MIT
// WalkToPart: the header walk over a source, from offset 0, as the system
// does it when it opens a resource file (formats/executable_walk.h), with
// the faults it can meet made errors: a walk that comes back to a position
// it has seen, or leads before the start or past the end (MARVEK_E_WALK),
// and an executable header cut short (MARVEK_E_EXE_HEADER), each at the
// offset of the block that led there. It
// reads 8 bytes per block, 62 per executable header, nothing else.
#pragma once

#include <cstdint>

#include "reader/byte_source.h"

namespace marvek::reader {

struct WalkEnd {
  bool Found = false;
  std::int32_t Position = 0;      // the part's header when found, else where the walk stopped
  bool PassedExecutable = false;  // an executable header was passed
};

marvek_code WalkToPart(ByteSource& source, WalkEnd& end, marvek_error* err);

}  // namespace marvek::reader
