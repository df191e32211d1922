// SPDX-License-Identifier: MIT
// StreamWalkBytes: a stream as the block walk of formats/header_walk.h reads
// it. A read that fails leaves the stream in error, where its caller finds
// it.
#pragma once

#include <cstdint>

#include "streams/stream.h"

namespace marvek {

class StreamWalkBytes {
 public:
  explicit StreamWalkBytes(Stream& stream) : stream_(stream) {}
  std::int32_t Size() { return stream_.Size(); }
  bool Read(std::int32_t position, std::uint8_t* into, int count) {
    stream_.Seek(position);
    stream_.Read(into, static_cast<std::uint16_t>(count));
    return stream_.Status == Ok;
  }

 private:
  Stream& stream_;
};

}  // namespace marvek
