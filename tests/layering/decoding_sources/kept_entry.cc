// SPDX-License-Identifier: MIT
// A sample for part_decoding_probe: the writer's own form of one entry,
// named as kept, is not read.
#include <cstdint>

#include "formats/coding.h"
#include "formats/resource_part.h"

namespace marvek {

std::int32_t EntryPosition(const std::uint8_t* entry) {
  return GetInt32(entry + formats::kEntryPositionOffset);
}

}  // namespace marvek
