// SPDX-License-Identifier: MIT
#include "support/memory_stream.h"

#include <cstring>

namespace marvek::testing {

// Serves reads and writes from a string and a position, and sends each failure through
// ReportError, which counts it before the base class handles it. Calls are counted on entry,
// transfers only after the check of Status.
void MemoryStream::ReportError(std::int16_t code, std::int16_t detail) {
  ++reports_;
  Stream::ReportError(code, detail);
}

std::int32_t MemoryStream::Position() {
  if (Status != Ok) return -1;
  return static_cast<std::int32_t>(position_);
}

std::int32_t MemoryStream::Size() {
  if (Status != Ok) return -1;
  return static_cast<std::int32_t>(bytes_.size());
}

void MemoryStream::Read(void* buffer, std::uint16_t count) {
  ++readCalls_;
  if (count == 0) return;
  // Cleared before Status is looked at, so a failed read never leaves old bytes in the buffer.
  std::memset(buffer, 0, count);
  if (Status != Ok) return;
  ++reads_;
  // Tested before the end of the data: a read that passes both reports OsFailure and leaves the
  // position alone.
  if (readLimit_ >= 0 && position_ + count > static_cast<std::size_t>(readLimit_)) {
    ReportError(OsFailure, 5);
    return;
  }
  if (position_ + count > bytes_.size()) {
    // The position goes to the end, as a read that took what was left.
    position_ = bytes_.size();
    ReportError(ShortRead, 0);
    return;
  }
  std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
}

void MemoryStream::Seek(std::int32_t position) {
  ++seeks_;
  if (Status != Ok) return;
  // A position past the end is kept; a later write fills the gap with zeros.
  position_ = position < 0 ? 0 : static_cast<std::size_t>(position);
}

void MemoryStream::Truncate() {
  if (Status != Ok) return;
  if (position_ < bytes_.size()) bytes_.resize(position_);
}

void MemoryStream::Write(const void* buffer, std::uint16_t count) {
  ++writeCalls_;
  if (Status != Ok || count == 0) return;
  ++writes_;
  std::size_t end = position_ + count;
  // The write is refused whole: with limit 10, 4 bytes at 8 store nothing.
  if (writeLimit_ >= 0 && end > static_cast<std::size_t>(writeLimit_)) {
    ReportError(ShortWrite, 0);
    return;
  }
  if (bytes_.size() < position_) bytes_.resize(position_, '\0');
  if (bytes_.size() < end) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ = end;
}

}  // namespace marvek::testing
