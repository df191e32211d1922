// SPDX-License-Identifier: MIT
// StoreImage: the bytes one store writes into a resource part, made in
// memory before any of them reaches the file, at the file's positions: the
// part's header (at the part's base) and everything from where the first new
// record goes on (the records, the index, the trailer). The journal and the
// file are both written from these bytes, so the store is made once.
//
// A stream that holds what is written to it: a write anywhere else than the
// header or the bytes from the first record on fails with EINVAL, a write
// that would pass the 32-bit positions with EFBIG (before anything reaches a
// file). Reads fail as the end of a stream would. Memory comes from the heap
// (failure 203 when there is none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/resource_part.h"
#include "streams/stream.h"

namespace marvek {

class StoreImage : public Stream {
 public:
  // base: where the part begins; from: where the store's first record goes
  // (at least base plus the header).
  StoreImage(std::int32_t base, std::int32_t from) : base_(base), from_(from), position_(from) {}
  StoreImage(const StoreImage&) = delete;
  StoreImage& operator=(const StoreImage&) = delete;
  ~StoreImage() override;

  std::int32_t Position() override { return Status == Ok ? position_ : -1; }
  std::int32_t Size() override { return Status == Ok ? static_cast<std::int32_t>(End()) : -1; }
  void Read(void* buffer, std::uint16_t count) override;
  void Seek(std::int32_t position) override {
    if (Status == Ok) position_ = position;
  }
  void Truncate() override {}
  void Write(const void* buffer, std::uint16_t count) override;

  // Room for bytes from the first record on, made ahead so that a store of
  // known size does not grow its block on the way.
  void Reserve(std::size_t bytes);

  std::span<const std::uint8_t> Header() const { return {header_, sizeof header_}; }
  std::int64_t HeaderAt() const { return base_; }
  std::span<const std::uint8_t> Tail() const { return {tail_, tailBytes_}; }
  std::int64_t TailAt() const { return from_; }
  // Where the store's bytes end in the file.
  std::int64_t End() const {
    return static_cast<std::int64_t>(from_) + static_cast<std::int64_t>(tailBytes_);
  }

 private:
  std::int32_t base_;
  std::int32_t from_;
  std::int32_t position_;
  std::uint8_t header_[formats::kPartHeaderBytes] = {};
  std::uint8_t* tail_ = nullptr;
  std::size_t tailBytes_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace marvek
