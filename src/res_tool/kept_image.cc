// SPDX-License-Identifier: MIT
#include "res_tool/kept_image.h"

#include "formats/header_walk.h"

namespace marvek {
namespace {

class StreamBytes {
 public:
  explicit StreamBytes(Stream& stream) : stream_(stream) {}
  std::int32_t Size() { return stream_.Size(); }
  bool Read(std::int32_t position, std::uint8_t* into, int count) {
    stream_.Seek(position);
    stream_.Read(into, static_cast<std::uint16_t>(count));
    return stream_.Status == Ok;
  }

 private:
  Stream& stream_;
};

}  // namespace

KeptImage FindKeptImage(Stream& file) {
  StreamBytes bytes(file);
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
