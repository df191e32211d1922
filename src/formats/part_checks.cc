#include "formats/part_checks.h"

#include "formats/resource_part.h"

namespace marvek::formats {

PartFault CheckIndexPosition(std::int64_t base, std::int32_t indexPosition) {
  return IndexPositionFits(base, indexPosition) ? PartFault::None : PartFault::IndexInsideHeader;
}

PartFault CheckIndexCounts(std::int16_t count, std::int16_t capacity, std::int64_t available) {
  if (!CountsFit(count, capacity)) return PartFault::CountsDoNotFit;
  if (!IndexCountsFit(count, capacity, available)) return PartFault::CountsPassTheEnd;
  return PartFault::None;
}

// The key is kept by pointer: both openers hold every key of the index
// until the index is checked whole.
PartFault EntryChecks::Next(std::int32_t position, std::int32_t size, const std::uint8_t* key,
                            std::size_t keyLength) {
  if (!first_) {
    int order = CompareKeys(lastKey_, lastKeyLength_, key, keyLength);
    if (order == 0) return PartFault::KeyRepeated;
    if (order > 0) return PartFault::KeysOutOfOrder;
  }
  first_ = false;
  lastKey_ = key;
  lastKeyLength_ = keyLength;
  // A store reads nothing of the records, so an entry that points outside
  // them would stay in every index the store writes after it.
  if (!EntryInRecords(base_, position, size, indexPosition_, fileSize_))
    return PartFault::EntryOutsideRecords;
  return PartFault::None;
}

}  // namespace marvek::formats
