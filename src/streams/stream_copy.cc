// SPDX-License-Identifier: MIT
#include "streams/stream_copy.h"

#include <cstring>

namespace marvek {
namespace {

// Compares or copies streams in steps of at most 32768 bytes, which fit the 16-bit count of Read
// and Write: 70000 bytes go as 32768, 32768 and 4464. The static buffers are shared by all calls.
constexpr std::uint16_t kCopyChunk = 32768;

std::uint8_t chunk[kCopyChunk];
std::uint8_t otherChunk[kCopyChunk];

}  // namespace

bool SameBytes(Stream& a, Stream& b) {
  std::int32_t left = a.Size();
  if (a.Status != Ok || b.Size() != left || b.Status != Ok) return false;
  // Neither stream's earlier position is restored afterwards.
  a.Seek(0);
  b.Seek(0);
  while (left > 0) {
    std::uint16_t step = left < kCopyChunk ? static_cast<std::uint16_t>(left) : kCopyChunk;
    a.Read(chunk, step);
    b.Read(otherChunk, step);
    if (a.Status != Ok || b.Status != Ok || std::memcmp(chunk, otherChunk, step) != 0) return false;
    left -= step;
  }
  return true;
}

void CopyBytes(Stream& from, std::int32_t at, std::int32_t count, Stream& to) {
  from.Seek(at);
  while (count > 0 && from.Status == Ok && to.Status == Ok) {
    std::uint16_t step = count < kCopyChunk ? static_cast<std::uint16_t>(count) : kCopyChunk;
    from.Read(chunk, step);
    // A failed Read leaves zeros in chunk, which must not be written out as data.
    if (from.Status != Ok) break;
    to.Write(chunk, step);
    count -= step;
  }
}

}  // namespace marvek
