// SPDX-License-Identifier: MIT
#include "support/executable_image.h"

#include "support/byte_string.h"

namespace marvek::testing {

// size must be at least 0x3E to hold the last field, and fill must not be empty, since its length
// is the divisor.
std::string ExecutableImage(int size, int relocationOffset, int newHeader, const std::string& fill) {
  std::string image(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = fill[i % fill.size()];
  image.replace(0, 2, "MZ");
  // Pages are rounded up: 1000 bytes give 488 on the last of 2 pages, 1024 give 0 and 2.
  image.replace(2, 2, Le16(size % 512));
  image.replace(4, 2, Le16((size + 511) / 512));
  image.replace(0x18, 2, Le16(relocationOffset));
  image.replace(0x3C, 2, Le16(newHeader));
  return image;
}

std::string DosImage(int size) { return ExecutableImage(size, 0x1C); }

std::string NewImage() {
  std::string image = ExecutableImage(0x100, 0x40, 0x80);
  image.replace(2, 4, std::string(4, '\0'));
  image.replace(0x80, 2, "NE");
  return image;
}

}  // namespace marvek::testing
