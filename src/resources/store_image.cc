// SPDX-License-Identifier: MIT
#include "resources/store_image.h"

#include <cerrno>
#include <cstring>

#include "base/heap.h"

namespace marvek {

StoreImage::~StoreImage() {
  if (tail_ != nullptr) Release(tail_, capacity_);
}

// Nothing can be read back: the caller's buffer is zeroed, and ShortRead is reported only where no
// earlier error stands, so the first one is kept.
void StoreImage::Read(void* buffer, std::uint16_t count) {
  std::memset(buffer, 0, count);
  if (Status == Ok) ReportError(ShortRead, 0);
}

// Doubling, so that a store of many records copies each byte a few times at
// most.
void StoreImage::Reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  // Asked for 600 bytes with no block yet, this goes 256, 512, 1024.
  std::size_t grown = capacity_ < 256 ? 256 : capacity_;
  while (grown < bytes) grown *= 2;
  tail_ = static_cast<std::uint8_t*>(tail_ == nullptr ? Allocate(grown) : Resize(tail_, capacity_, grown));
  capacity_ = grown;
}

void StoreImage::Write(const void* buffer, std::uint16_t count) {
  if (Status != Ok) return;
  std::int64_t end = static_cast<std::int64_t>(position_) + count;
  if (position_ < 0 || end > INT32_MAX) {
    ReportError(OsFailure, EFBIG);
    return;
  }
  if (position_ >= from_) {
    auto into = static_cast<std::size_t>(position_ - from_);
    Reserve(into + count);
    // A Seek past the end leaves a gap, zeroed so that Tail holds no unset byte: with tailBytes_ 4
    // and into 10, bytes 4 to 9.
    if (into > tailBytes_) std::memset(tail_ + tailBytes_, 0, into - tailBytes_);
    std::memcpy(tail_ + into, buffer, count);
    // Writing over earlier bytes leaves the end where it is.
    if (into + count > tailBytes_) tailBytes_ = into + count;
  } else if (position_ >= base_ && end <= static_cast<std::int64_t>(base_) + formats::kPartHeaderBytes) {
    std::memcpy(header_ + (position_ - base_), buffer, count);
  } else {
    ReportError(OsFailure, EINVAL);
    return;
  }
  position_ = static_cast<std::int32_t>(end);
}

}  // namespace marvek
