// SPDX-License-Identifier: MIT
// Little-endian encoding of the fixed-width integers of every stream and
// file format, and the wrap-around arithmetic of their 16-bit and 32-bit
// fields. Fields are always encoded and decoded through these helpers,
// never by copying structs; every writer and reader of the system, the
// reading library included, uses this one header.
#pragma once

#include <cstdint>
#include <cstring>

namespace marvek {

inline void PutUint16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void PutInt16(std::uint8_t* at, std::int16_t value) {
  PutUint16(at, static_cast<std::uint16_t>(value));
}
inline void PutUint32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void PutInt32(std::uint8_t* at, std::int32_t value) {
  PutUint32(at, static_cast<std::uint32_t>(value));
}
inline void PutUint64(std::uint8_t* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void PutInt64(std::uint8_t* at, std::int64_t value) {
  PutUint64(at, static_cast<std::uint64_t>(value));
}

inline std::uint16_t GetUint16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
inline std::int16_t GetInt16(const std::uint8_t* at) { return static_cast<std::int16_t>(GetUint16(at)); }
// On a little-endian host the bytes are the value already: one load, where
// the opening of a large index takes two of them for every entry.
inline std::uint32_t GetUint32(const std::uint8_t* at) {
  std::uint32_t value = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(&value, at, sizeof value);
#else
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
#endif
  return value;
}
inline std::int32_t GetInt32(const std::uint8_t* at) { return static_cast<std::int32_t>(GetUint32(at)); }
inline std::uint64_t GetUint64(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}
inline std::int64_t GetInt64(const std::uint8_t* at) { return static_cast<std::int64_t>(GetUint64(at)); }

// Signed 16-bit and 32-bit arithmetic with the wrap-around of the formats.
inline std::int16_t Wrap16(long value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}
inline std::int32_t Wrap32(long long value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace marvek
