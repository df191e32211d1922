// SPDX-License-Identifier: MIT
// The key order every opener checks and every lookup halves by: bytes
// compared unsigned, the shorter first where they agree, for keys of every
// length up to 24 that differ at any byte (and once more behind it), by any
// amount, across the eight-byte steps the comparison takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "formats/resource_part.h"

namespace marvek::testing {
namespace {

int Reference(const std::string& a, const std::string& b) {
  std::size_t common = a.size() < b.size() ? a.size() : b.size();
  int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (order != 0) return order < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int Compare(const std::string& a, const std::string& b) {
  return formats::CompareKeys(reinterpret_cast<const std::uint8_t*>(a.data()), a.size(),
                              reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
}

TEST(KeyOrder, AgreesWithByteOrderAtEveryPositionAndLength) {
  for (std::size_t length = 0; length <= 24; ++length) {
    std::string base(length, 'K');
    for (std::size_t other = 0; other <= 24; ++other) {
      std::string shorter(other, 'K');
      ASSERT_EQ(Compare(base, shorter), Reference(base, shorter)) << length << " " << other;
    }
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte : {0x00, 0x4A, 0x4C, 0x7F, 0x80, 0xFF}) {
        std::string changed = base;
        changed[at] = static_cast<char>(byte);
        ASSERT_EQ(Compare(base, changed), Reference(base, changed)) << length << " at " << at << " " << byte;
        ASSERT_EQ(Compare(changed, base), Reference(changed, base)) << length << " at " << at << " " << byte;
        // A second difference behind the first, the other way: the first
        // decides, however the bytes are packed into a step.
        if (at + 1 < length) {
          std::string twice = changed;
          twice[at + 1] = static_cast<char>(byte < 0x4B ? 0xFF : 0x00);
          ASSERT_EQ(Compare(base, twice), Reference(base, twice)) << length << " at " << at << " " << byte;
          ASSERT_EQ(Compare(twice, base), Reference(twice, base)) << length << " at " << at << " " << byte;
        }
        std::string longer = changed + "z";
        ASSERT_EQ(Compare(base, longer), Reference(base, longer)) << length << " at " << at << " " << byte;
      }
    }
  }
}

}  // namespace
}  // namespace marvek::testing
