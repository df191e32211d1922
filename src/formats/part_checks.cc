// SPDX-License-Identifier: MIT
#include "formats/part_checks.h"

#include "formats/object_record.h"
#include "formats/resource_part.h"

namespace marvek::formats {

PartFault CheckIndexPosition(std::int64_t base, std::int32_t indexPosition) {
  return IndexPositionFits(base, indexPosition) ? PartFault::None : PartFault::IndexInsideHeader;
}

PartFault CheckIndexCounts(std::int16_t count, std::int16_t capacity, std::int64_t available) {
  // The range is tested first, so the byte test below only ever sees a count from 0 to 16380.
  if (!CountsFit(count, capacity)) return PartFault::CountsDoNotFit;
  if (!IndexCountsFit(count, capacity, available)) return PartFault::CountsPassTheEnd;
  return PartFault::None;
}

bool IndexTakesNewKey(std::int16_t count, std::int16_t capacity, std::int16_t growthStep) {
  if (count < capacity || capacity >= kMaxCapacity) return true;
  // With 100 of 100 entries, a step of 0 gives 100 and a step of 32767 wraps to -32669; neither
  // exceeds the count, so both are refused.
  auto grown = static_cast<std::int16_t>(static_cast<std::uint16_t>(count + growthStep));
  return grown > count;
}

}  // namespace marvek::formats
