// SPDX-License-Identifier: MIT
// The journal's checksum is the CRC-32 of zlib and PNG: journals written by
// earlier versions, a byte at a time, must still check. It is compared with
// zlib's own over lengths around the eight-byte steps, at every alignment,
// and fed in pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/rollback_journal_format.h"

namespace marvek::formats {
namespace {

std::uint32_t Zlib(const std::uint8_t* bytes, std::size_t count) {
  return static_cast<std::uint32_t>(crc32_z(0, bytes, count));
}

std::vector<std::uint8_t> Bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t x = 2463534242u;
  for (std::uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

TEST(JournalChecksumTest, IsTheCrc32OfZlib) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(0, reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
  std::vector<std::uint8_t> bytes = Bytes(70000);
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 4099u, 65536u}) {
      SCOPED_TRACE(std::to_string(start) + "+" + std::to_string(count));
      EXPECT_EQ(Crc32(0, bytes.data() + start, count), Zlib(bytes.data() + start, count));
    }
  }
}

TEST(JournalChecksumTest, PiecesGiveTheChecksumOfTheWhole) {
  std::vector<std::uint8_t> bytes = Bytes(10007);
  for (std::size_t piece : {1u, 3u, 8u, 13u, 4096u}) {
    SCOPED_TRACE(piece);
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      crc = Crc32(crc, bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(crc, Zlib(bytes.data(), bytes.size()));
  }
}

}  // namespace
}  // namespace marvek::formats
