// SPDX-License-Identifier: MIT
#include "streams/memory_block_stream.h"

#include <cstring>

#include "base/heap.h"
#include "platform/host_sizes.h"

namespace marvek {

// Holds a stream's content in one heap block, where length_ counts the bytes held, capacity_ the
// bytes allocated and position_ the start of the next transfer. Seek may leave position_ past
// length_ without touching the block; a later Write fills that gap and grows the block when
// needed. Release is given capacity_, so it must change together with bytes_.
MemoryBlockStream::~MemoryBlockStream() {
  if (bytes_ != nullptr) Release(bytes_, capacity_);
}

std::int32_t MemoryBlockStream::Position() {
  if (Status != Ok) return -1;
  return static_cast<std::int32_t>(position_);
}

std::int32_t MemoryBlockStream::Size() {
  if (Status != Ok) return -1;
  return static_cast<std::int32_t>(length_);
}

void MemoryBlockStream::Read(void* buffer, std::uint16_t count) {
  if (count == 0) return;
  std::memset(buffer, 0, count);
  if (Status != Ok) return;
  // With 10 bytes held and position_ 8, a read of 4 delivers nothing: position_ becomes 10 and the
  // buffer keeps its zeros.
  if (position_ + count > length_) {
    position_ = length_;
    ReportError(ShortRead, 0);
    return;
  }
  std::memcpy(buffer, bytes_ + position_, count);
  position_ += count;
}

void MemoryBlockStream::Seek(std::int32_t position) {
  if (Status != Ok) return;
  position_ = position < 0 ? 0 : static_cast<std::size_t>(position);
}

void MemoryBlockStream::Truncate() {
  if (Status != Ok) return;
  if (position_ < length_) length_ = position_;
}

void MemoryBlockStream::Write(const void* buffer, std::uint16_t count) {
  if (Status != Ok || count == 0) return;
  std::size_t end = position_ + count;
  // Tested before anything changes, so a refused write leaves content and position_ as they were.
  if (end > static_cast<std::size_t>(INT32_MAX)) {
    ReportError(ShortWrite, 0);
    return;
  }
  if (end > capacity_) {
    // Doubling keeps the copies of a growing file to a few times its size.
    std::size_t wanted = capacity_ < kBlockBytes ? kBlockBytes : capacity_;
    while (wanted < end) wanted *= 2;
    bytes_ =
        static_cast<std::uint8_t*>(bytes_ == nullptr ? Allocate(wanted) : Resize(bytes_, capacity_, wanted));
    capacity_ = wanted;
  }
  // A seek past the end leaves a gap, which reads as zeros.
  if (position_ > length_) std::memset(bytes_ + length_, 0, position_ - length_);
  std::memcpy(bytes_ + position_, buffer, count);
  position_ = end;
  if (end > length_) length_ = end;
}

}  // namespace marvek
