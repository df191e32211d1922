// SPDX-License-Identifier: MIT
// What a build keeps of the file it replaces. A build makes the resource
// part anew; a program that holds its texts behind its image ("marvek-res
// build PROGRAM ...", a build step after the link) must stay a program, so
// an executable image is kept in front of the new part:
//
//   the walk passes no executable header   nothing is kept: the file is
//                                          made anew, as a missing one
//   it finds a part behind the image       every byte in front of the part
//   it finds none behind "NE", PE or ELF,  the whole file
//     or ends at the end of a DOS image
//   it breaks, or ends inside a DOS image  nothing can be kept safely: the
//     (bytes that are no part behind it)   build is refused
//
// The walk is the one every opener runs (formats/header_walk.h).
#pragma once

#include <cstdint>

#include "streams/stream.h"

namespace marvek {

struct KeptImage {
  bool Refused = false;      // an executable whose walk leads nowhere a part can go
  std::int32_t Bytes = 0;    // from position 0
  std::int32_t StopsAt = 0;  // where the walk stopped, when refused
};

// Reads file (from position 0) as the walk does; a read that fails leaves
// file in error, which the caller checks.
KeptImage FindKeptImage(Stream& file);

}  // namespace marvek
