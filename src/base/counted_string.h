// SPDX-License-Identifier: MIT
// Counted strings: a length byte (0 to 255) followed by that many bytes.
//
// CountedString<N> holds at most N bytes in place; assigning a longer value
// keeps its first N bytes. Counted() exposes the length byte and the bytes
// behind it, the form every counted-string operation takes.
//
// FileName (below) holds a file name of this host: up to 4095 bytes, with
// no length byte.
//
// A HeapString is an owned heap copy of a counted string, exactly length + 1
// bytes; the null pointer stands for the empty string (MakeHeapString and
// FreeHeapString in base/heap_string.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/host_sizes.h"

namespace marvek {

using HeapString = std::uint8_t*;

// The bytes of a counted string given by its length byte; null is empty.
inline std::string_view CountedView(const std::uint8_t* counted) {
  if (counted == nullptr) return {};
  return {reinterpret_cast<const char*>(counted + 1), counted[0]};
}

template <std::size_t Capacity>
class CountedString {
  static_assert(Capacity >= 1 && Capacity <= 255);

 public:
  CountedString() = default;
  CountedString(std::string_view text) { Assign(text); }  // NOLINT: implicit on purpose

  void Assign(std::string_view text) {
    std::size_t length = text.size() < Capacity ? text.size() : Capacity;
    data_[0] = static_cast<std::uint8_t>(length);
    if (length != 0) std::memcpy(data_ + 1, text.data(), length);
  }
  // From another counted string (length byte first); null is empty.
  void AssignCounted(const std::uint8_t* counted) { Assign(CountedView(counted)); }
  void Append(std::string_view text) {
    std::size_t room = Capacity - data_[0];
    std::size_t take = text.size() < room ? text.size() : room;
    if (take != 0) std::memcpy(data_ + 1 + data_[0], text.data(), take);
    data_[0] = static_cast<std::uint8_t>(data_[0] + take);
  }
  void Clear() { data_[0] = 0; }

  static constexpr std::size_t capacity() { return Capacity; }
  std::uint8_t Length() const { return data_[0]; }
  bool Empty() const { return data_[0] == 0; }
  std::string_view View() const { return {reinterpret_cast<const char*>(data_ + 1), data_[0]}; }
  std::string Str() const { return std::string(View()); }
  std::uint8_t operator[](std::size_t i) const { return data_[1 + i]; }

  const std::uint8_t* Counted() const { return data_; }
  std::uint8_t* Counted() { return data_; }

  friend bool operator==(const CountedString& a, const CountedString& b) { return a.View() == b.View(); }

 private:
  std::uint8_t data_[Capacity + 1] = {};
};

constexpr std::size_t kLineCapacity = 255;
using LongString = CountedString<kLineCapacity>;

// A file name of this host, up to kFileNameCapacity bytes, always followed
// by a NUL so that it can be handed to the host as it is. Assigning or
// appending more than fits keeps the first bytes and marks the name as too
// long: a caller refuses such a name instead of using a cut one.
class FileName {
 public:
  FileName() = default;
  FileName(std::string_view text) { Assign(text); }  // NOLINT: implicit on purpose

  void Assign(std::string_view text) {
    Clear();
    Append(text);
  }
  void Append(std::string_view text) {
    std::size_t room = kFileNameCapacity - length_;
    std::size_t take = text.size() < room ? text.size() : room;
    if (take < text.size()) tooLong_ = true;
    if (take != 0) std::memcpy(data_ + length_, text.data(), take);
    length_ += take;
    data_[length_] = '\0';
  }
  void Clear() {
    length_ = 0;
    tooLong_ = false;
    data_[0] = '\0';
  }

  static constexpr std::size_t capacity() { return kFileNameCapacity; }
  std::size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  // True when a value longer than the capacity was given.
  bool TooLong() const { return tooLong_; }
  std::string_view View() const { return {data_, length_}; }
  std::string Str() const { return std::string(View()); }
  // The name with its NUL, for the host's calls.
  const char* CString() const { return data_; }

  friend bool operator==(const FileName& a, const FileName& b) { return a.View() == b.View(); }

 private:
  std::size_t length_ = 0;
  bool tooLong_ = false;
  char data_[kFileNameCapacity + 1] = {};
};

}  // namespace marvek
