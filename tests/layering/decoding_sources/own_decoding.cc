// SPDX-License-Identifier: MIT
// A sample for part_decoding_probe: a writer that takes the index position
// out of the header itself. Names in comments (GetInt32, kEntryKeyOffset)
// and literals are not told, nor is a source the probe is told to keep.
#include <cstdint>

#include "formats/coding.h"
#include "formats/resource_part.h"

namespace marvek {

const char* Told() { return "formats::kPartSizeOffset"; }

std::int32_t IndexPositionOf(const std::uint8_t* header) {
  return GetInt32(header + formats::kIndexPositionOffset);
}

}  // namespace marvek
