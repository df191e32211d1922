// SPDX-License-Identifier: MIT
#include "res_tool/kept_image.h"

#include "formats/header_walk.h"
#include "streams/stream_walk_bytes.h"

namespace marvek {
KeptImage FindKeptImage(Stream& file) {
  StreamWalkBytes bytes(file);
  formats::WalkOutcome walk = formats::WalkHeaders(bytes, 0);
  KeptImage kept;
  if (file.Status != Ok || !walk.PassedExecutable) return kept;
  std::int32_t size = file.Size();
  if (walk.Fault != formats::WalkFault::None) {
    kept.Refused = true;
    kept.StopsAt = walk.FaultAt;
  } else if (walk.Found) {
    kept.Bytes = walk.Position;
  } else if (walk.PassedNewHeader || walk.Position == size) {
    kept.Bytes = size;
  } else {
    kept.Refused = true;
    kept.StopsAt = walk.Position;
  }
  return kept;
}

}  // namespace marvek
