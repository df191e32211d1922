// SPDX-License-Identifier: MIT
// ByteCursor: reads the little-endian fields of a format from a span of
// bytes that it never passes. Every read either takes the whole field and
// moves on, or takes nothing, stays where it is and returns false. Offset()
// is the position in the file, counting from the file offset of the span's
// first byte, so a reader can say where a field that did not fit began.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/coding.h"

namespace marvek::formats {

class ByteCursor {
 public:
  ByteCursor(const std::uint8_t* data, std::size_t size, std::int64_t fileOffset = 0)
      : data_(data), size_(size), fileOffset_(fileOffset) {}

  std::size_t Remaining() const { return size_ - at_; }
  std::size_t Consumed() const { return at_; }
  std::int64_t Offset() const { return fileOffset_ + static_cast<std::int64_t>(at_); }

  // The next count bytes, in place.
  bool Take(std::size_t count, const std::uint8_t*& bytes) {
    if (count > Remaining()) return false;
    bytes = data_ + at_;
    at_ += count;
    return true;
  }
  bool Skip(std::size_t count) {
    const std::uint8_t* ignored = nullptr;
    return Take(count, ignored);
  }
  bool U8(std::uint8_t& value) {
    const std::uint8_t* at = nullptr;
    if (!Take(1, at)) return false;
    value = at[0];
    return true;
  }
  bool U16(std::uint16_t& value) {
    const std::uint8_t* at = nullptr;
    if (!Take(2, at)) return false;
    value = GetUint16(at);
    return true;
  }
  bool I16(std::int16_t& value) {
    std::uint16_t raw = 0;
    if (!U16(raw)) return false;
    value = static_cast<std::int16_t>(raw);
    return true;
  }
  bool I32(std::int32_t& value) {
    const std::uint8_t* at = nullptr;
    if (!Take(4, at)) return false;
    value = GetInt32(at);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::int64_t fileOffset_;
  std::size_t at_ = 0;
};

}  // namespace marvek::formats
