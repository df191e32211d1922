// SPDX-License-Identifier: MIT
// The one decoder of a resource part's header and index (the layout is in
// formats/resource_part.h), for every opener: the writer's before it
// stores, the reading library's before it hands out a handle. Each opener
// reads the bytes its own way and hands them over; the decoder takes the
// fields out of them, checks them with formats/part_checks.h and, for what
// it refuses, fills the facts every program tells (formats/part_refusal.h).
// It reads nothing itself, so the bytes an opener reads stay its own.
//
// Each step returns PartRefusal::None for bytes it accepts, or the reason it
// refuses them with facts filled; a step never reads past the length it is
// given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/part_refusal.h"
#include "formats/resource_part.h"

namespace marvek::formats {

// Where the part stands: its base and the size of the data holding it.
struct PartPlace {
  std::int32_t Base = 0;
  std::int64_t DataSize = 0;
};

struct PartHeader {
  std::int32_t PartSize = 0;
  std::int32_t IndexPosition = 0;
};

struct IndexCounts {
  std::int16_t Count = 0;
  std::int16_t Capacity = 0;
  std::int16_t GrowthStep = 0;
};

// The header's 12 bytes, at place.Base. The signature is the walk's to
// judge; the index position must lie behind the header and within 32 bits.
PartRefusal DecodePartHeader(const std::uint8_t* header, const PartPlace& place, PartHeader& fields,
                             RefusalFacts& facts);
// The header's IndexPosition field alone (4 bytes, at
// IndexPositionFieldAt(base)), for an opener whose walk has read the
// signature and PartSize already.
constexpr std::int64_t IndexPositionFieldAt(std::int32_t base) {
  return static_cast<std::int64_t>(base) + kIndexPositionOffset;
}
PartRefusal DecodeIndexPosition(const std::uint8_t* field, const PartPlace& place,
                                std::int32_t& indexPosition, RefusalFacts& facts);

// The index's counts (kCountsBytes read at at). Counts that break
// 0 <= Count <= Capacity <= 16380, or that the bytes from at to the end of
// the data cannot hold, are refused before anything is allocated for them.
PartRefusal DecodeIndexCounts(const std::uint8_t* counts, std::int64_t at, const PartPlace& place,
                              IndexCounts& fields, RefusalFacts& facts);

// The entries of an index of count entries and its duplicates byte: length
// bytes read at from (the first entry's offset in the data), the index at
// indexPosition. Every entry is checked in one pass, in file order: inside
// the bytes, keys strictly ascending, each pointing among the records.
// Where marks is not null, the offset (into bytes) of every stride-th entry
// goes to marks[i / stride], so an opener can find entries again without a
// second pass. On success used is what the entries and the duplicates byte
// take, and allowDuplicates the byte as read (it admits nothing: a key held
// twice is refused whatever it says).
struct IndexEntriesIn {
  const std::uint8_t* Bytes = nullptr;
  std::size_t Length = 0;
  std::int64_t From = 0;
  std::int32_t IndexPosition = 0;
  std::int16_t Count = 0;
  std::uint32_t* Marks = nullptr;
  std::size_t Stride = 1;
};
struct IndexEntriesOut {
  std::size_t Used = 0;
  std::uint8_t AllowDuplicates = 0;
};
PartRefusal DecodeIndexEntries(const IndexEntriesIn& in, const PartPlace& place, IndexEntriesOut& out,
                               RefusalFacts& facts);

}  // namespace marvek::formats
