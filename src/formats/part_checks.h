// SPDX-License-Identifier: MIT
// The checks a resource part must pass before any program uses it, one set
// for every opener: the writer checks with them before it stores, the
// reading library before it hands out a handle. They look at the header and
// the index alone, never at a record, so opening costs what the index costs.
//
//   header   the index position lies behind the header and within 32 bits
//   counts   0 <= Count <= Capacity <= 16380, and the bytes from the index
//            to the end of the file hold Count entries of an empty key
//   entries  in ascending key order, no key twice (whatever the duplicates
//            byte says), each pointing among the records: behind the
//            header, before the index, at least a TypeId long
//
// The part's decoder (formats/part_decoding.h) takes the fields out of the
// bytes an opener read and hands them over; each check names the fault it
// found.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/resource_part.h"

namespace marvek::formats {

enum class PartFault : std::uint8_t {
  None,
  IndexInsideHeader,    // the index position lies inside the header or past 32 bits
  CountsDoNotFit,       // Count and Capacity break 0 <= Count <= Capacity <= 16380
  CountsPassTheEnd,     // more entries than the bytes up to the end hold
  KeysOutOfOrder,       // an entry's key sorts before the key before it
  KeyRepeated,          // an entry's key is the key before it
  EntryOutsideRecords,  // an entry points into the header, the index or past it
};

PartFault CheckIndexPosition(std::int64_t base, std::int32_t indexPosition);
// available: the bytes from the index's first byte to the end of the file.
PartFault CheckIndexCounts(std::int16_t count, std::int16_t capacity, std::int64_t available);

// Whether an index of these counts takes one key more. A full index grows
// by its growth step, summed in 16 bits; one whose step adds nothing (0,
// less, or so large that the sum wraps) cannot, though it is read as any
// other and a store that replaces a key it holds needs no room. The
// 16380 entries of the largest index are the collection's own limit and
// not judged here.
bool IndexTakesNewKey(std::int16_t count, std::int16_t capacity, std::int16_t growthStep);

// The entries, handed over one after the other in file order.
class EntryChecks {
 public:
  EntryChecks(std::int64_t base, std::int32_t indexPosition, std::int64_t fileSize)
      : base_(base), indexPosition_(indexPosition), fileSize_(fileSize) {}

  // In line: it runs once for each of up to 16380 entries of every open.
  PartFault Next(std::int32_t position, std::int32_t size, const std::uint8_t* key, std::size_t keyLength) {
    if (!first_) {
      int order = CompareKeys(lastKey_, lastKeyLength_, key, keyLength);
      if (order == 0) return PartFault::KeyRepeated;
      if (order > 0) return PartFault::KeysOutOfOrder;
    }
    first_ = false;
    // The key is kept by pointer: both openers hold every key of the index
    // until the index is checked whole.
    lastKey_ = key;
    lastKeyLength_ = keyLength;
    // A store reads nothing of the records, so an entry that points outside
    // them would stay in every index the store writes after it.
    if (!EntryInRecords(base_, position, size, indexPosition_, fileSize_))
      return PartFault::EntryOutsideRecords;
    return PartFault::None;
  }

 private:
  std::int64_t base_;
  std::int32_t indexPosition_;
  std::int64_t fileSize_;
  const std::uint8_t* lastKey_ = nullptr;
  std::size_t lastKeyLength_ = 0;
  bool first_ = true;
};

}  // namespace marvek::formats
