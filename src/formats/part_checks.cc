// SPDX-License-Identifier: MIT
#include "formats/part_checks.h"

#include "formats/resource_part.h"

namespace marvek::formats {

PartFault CheckIndexPosition(std::int64_t base, std::int32_t indexPosition) {
  return IndexPositionFits(base, indexPosition) ? PartFault::None : PartFault::IndexInsideHeader;
}

// Counts that break their own rule are sorted out first, so CountsPassTheEnd is left for too few
// bytes: 10 entries need at least 10 * 9 + 7 = 97.
PartFault CheckIndexCounts(std::int16_t count, std::int16_t capacity, std::int64_t available) {
  if (!CountsFit(count, capacity)) return PartFault::CountsDoNotFit;
  if (!IndexCountsFit(count, capacity, available)) return PartFault::CountsPassTheEnd;
  return PartFault::None;
}

}  // namespace marvek::formats
