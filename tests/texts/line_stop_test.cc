// SPDX-License-Identifier: MIT
// FindLineStop against the plain definition: the first CR or Ctrl-Z, or the
// size. The wide search has edges of its own (the sixteen-byte steps, the
// last step read again, blocks shorter than a step, bytes not on an aligned
// address), so every size of block up to past the reader's 128 bytes is
// tried with a stop at every place, at several alignments.
#include "texts/line_stop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace marvek {
namespace {

std::size_t FirstStop(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == 0x0D || bytes[i] == 0x1A) return i;
  }
  return size;
}

TEST(LineStop, FindsTheFirstCarriageReturnOrCtrlZ) {
  struct Case {
    const char* What;
    std::vector<std::uint8_t> Bytes;
    std::size_t Stop;
  };
  const std::vector<Case> cases = {
      {"an empty block", {}, 0},
      {"no stop", {'a', 'b', 'c'}, 3},
      {"CR first", {'a', 0x0D, 0x1A}, 1},
      {"Ctrl-Z first", {'a', 0x1A, 0x0D}, 1},
      {"LF is no stop", {'a', 0x0A, 'b'}, 3},
      {"bytes near the stops are none", {0x0C, 0x0E, 0x19, 0x1B, 0x8D, 0x9A, 0xFF}, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindLineStop(c.Bytes.data(), c.Bytes.size()), c.Stop) << c.What;
  }
}

TEST(LineStop, AgreesWithTheByteWiseSearchAtEverySizePlaceAndAlignment) {
  std::vector<std::uint8_t> buffer(160 + 16);
  for (std::size_t align = 0; align < 16; align += 5) {
    for (std::size_t size = 0; size <= 160; ++size) {
      for (std::uint8_t stop : {std::uint8_t{0x0D}, std::uint8_t{0x1A}}) {
        for (std::size_t place = 0; place <= size; ++place) {
          std::uint8_t* bytes = buffer.data() + align;
          for (std::size_t i = 0; i < buffer.size() - align; ++i)
            bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
          if (place < size) bytes[place] = stop;
          bytes[size] = stop;  // just past the block: never to be seen
          ASSERT_EQ(FindLineStop(bytes, size), FirstStop(bytes, size))
              << "size " << size << ", stop " << int{stop} << " at " << place << ", alignment " << align;
        }
      }
    }
  }
}

TEST(LineStop, TakesTheEarlierOfTwoStopsInOneStep) {
  std::vector<std::uint8_t> bytes(128, 'x');
  for (std::size_t first = 0; first < 127; ++first) {
    std::fill(bytes.begin(), bytes.end(), 'x');
    bytes[first] = 0x1A;
    bytes[first + 1 + first % 7 < 128 ? first + 1 + first % 7 : 127] = 0x0D;
    EXPECT_EQ(FindLineStop(bytes.data(), bytes.size()), first);
  }
}

// FindAnyLineStop stops at an LF as well, over the same edges.
std::size_t FirstAnyStop(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == 0x0D || bytes[i] == 0x0A || bytes[i] == 0x1A) return i;
  }
  return size;
}

TEST(AnyLineStop, AgreesWithTheByteWiseSearchAtEverySizePlaceAndAlignment) {
  std::vector<std::uint8_t> buffer(160 + 16);
  for (std::size_t align = 0; align < 16; align += 5) {
    for (std::size_t size = 0; size <= 160; ++size) {
      for (std::uint8_t stop : {std::uint8_t{0x0D}, std::uint8_t{0x0A}, std::uint8_t{0x1A}}) {
        for (std::size_t place = 0; place <= size; ++place) {
          std::uint8_t* bytes = buffer.data() + align;
          for (std::size_t i = 0; i < buffer.size() - align; ++i)
            bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
          if (place < size) bytes[place] = stop;
          // A later LF does not hide an earlier CR or Ctrl-Z, nor the
          // reverse.
          if (place + 3 < size) bytes[place + 3] = stop == 0x0A ? 0x0D : 0x0A;
          bytes[size] = stop;  // just past the block: never to be seen
          ASSERT_EQ(FindAnyLineStop(bytes, size), FirstAnyStop(bytes, size))
              << "size " << size << ", stop " << int{stop} << " at " << place << ", alignment " << align;
        }
      }
    }
  }
}

}  // namespace
}  // namespace marvek
