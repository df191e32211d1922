// SPDX-License-Identifier: MIT
#include "support/byte_string.h"

namespace marvek::testing {

// Taking int lets callers write 0xFF, which a list of signed char would reject as narrowing.
std::string ByteString(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

std::string HexDump(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  // Unsigned, so that bytes from 0x80 up do not give negative indexes; 0xAB becomes "AB".
  for (unsigned char c : bytes) {
    if (!text.empty()) text.push_back(' ');
    text.push_back(digits[c >> 4]);
    text.push_back(digits[c & 15]);
  }
  return text;
}

namespace {

// Bits above the width are dropped: -2 in two bytes is FE FF.
std::string LittleEndian(long long value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

std::uint32_t LittleEndianAt(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  // Starts at the highest byte, so 02 01 gives 0x0102; at() throws if the field runs past the end.
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return value;
}

}  // namespace

std::string Le16(long long value) { return LittleEndian(value, 2); }
std::string Le32(long long value) { return LittleEndian(value, 4); }

// Works on a copy. The length stays the same unless the replacement runs past the end, where the
// string grows.
std::string Changed(std::string bytes, std::size_t at, const std::string& replacement) {
  bytes.replace(at, replacement.size(), replacement);
  return bytes;
}

std::uint16_t Le16At(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(LittleEndianAt(bytes, at, 2));
}

std::int32_t Le32At(const std::string& bytes, std::size_t at) {
  return static_cast<std::int32_t>(LittleEndianAt(bytes, at, 4));
}

}  // namespace marvek::testing
