// SPDX-License-Identifier: MIT
// MemoryBlockStream: a Stream over bytes held in one heap block that grows
// as it is written, for a file made in memory before it is compared with
// the one on disk.
//
// It keeps the contract of every concrete stream: once Status is not Ok it
// transfers nothing (reads give zeros, Position and Size give -1); a read
// past the end reports ShortRead with the buffer zero. Positions are those
// of every stream, signed 32-bit: a write that would end past them reports
// ShortWrite. Memory comes from the heap, so running out of it ends the run
// (failure 203).
#pragma once

#include <cstddef>
#include <cstdint>

#include "streams/stream.h"

namespace marvek {

class MemoryBlockStream : public Stream {
 public:
  MemoryBlockStream() = default;
  MemoryBlockStream(const MemoryBlockStream&) = delete;
  MemoryBlockStream& operator=(const MemoryBlockStream&) = delete;
  ~MemoryBlockStream() override;

  std::int32_t Position() override;
  std::int32_t Size() override;
  void Read(void* buffer, std::uint16_t count) override;
  void Seek(std::int32_t position) override;
  void Truncate() override;
  void Write(const void* buffer, std::uint16_t count) override;

  // Every byte held, whatever the position or status.
  const std::uint8_t* Bytes() const { return bytes_; }
  std::size_t Length() const { return length_; }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
  std::size_t position_ = 0;
};

}  // namespace marvek
