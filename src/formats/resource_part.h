// SPDX-License-Identifier: MIT
// The resource part (.RES, or behind an executable image), little-endian:
//
//   at Base          header   "FBPR", PartSize (int32: header, records and
//                             index), IndexPosition (int32, from Base)
//   at Base + 12     records  one object record per stored item, in the
//                             order stored; a replaced record stays, unused
//   at Base + IndexPosition   index   Count, Capacity, GrowthStep (int16
//                             each), Count entries in key order, then the
//                             AllowDuplicates byte (0)
//   at Base + PartSize        trailer "FBBL", BackDistance = PartSize + 8
//
// An index entry is ItemPosition (int32, from Base), ItemSize (int32, the
// whole record) and the key as a counted string: 9 + L bytes. Keys are in
// ascending byte order, the shorter first where one is the start of the
// other, and never repeat (a key held twice is refused whatever AllowDuplicates says).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/object_record.h"

namespace marvek::formats {

constexpr char kPartSignature[] = "FBPR";
constexpr char kTrailerSignature[] = "FBBL";
constexpr int kSignatureBytes = 4;

constexpr std::int32_t kPartHeaderBytes = 12;
constexpr int kPartSizeOffset = 4;
constexpr int kIndexPositionOffset = 8;

constexpr std::int32_t kTrailerBytes = 8;
constexpr int kBackDistanceOffset = 4;

// Counts and the AllowDuplicates byte.
constexpr std::int32_t kIndexFixedBytes = kCountsBytes + 1;
constexpr std::int16_t kIndexGrowthStep = 8;

constexpr int kEntryPositionOffset = 0;
constexpr int kEntrySizeOffset = 4;
constexpr int kEntryKeyOffset = 8;
constexpr std::int32_t kEntryLeastBytes = kEntryKeyOffset + 1;  // an empty key
constexpr std::int32_t kEntryMostBytes = kEntryLeastBytes + 255;

// The next record is written at the index: it must lie behind the header
// and at a position that a signed 32-bit field holds.
inline bool IndexPositionFits(std::int64_t base, std::int32_t indexPosition) {
  return indexPosition >= kPartHeaderBytes && base + indexPosition <= INT32_MAX;
}

// Counts the bytes from the index on (available) can hold at the least.
inline bool IndexCountsFit(std::int16_t count, std::int16_t capacity, std::int64_t available) {
  return CountsFit(count, capacity) &&
         static_cast<std::int64_t>(count) * kEntryLeastBytes + kIndexFixedBytes <= available;
}

// The index's longest form for count entries.
inline std::int64_t IndexMostBytes(std::int16_t count) {
  return static_cast<std::int64_t>(count) * kEntryMostBytes + kIndexFixedBytes;
}

// A record an entry points at lies among the records: behind the header,
// before the index, and holds at least a TypeId.
inline bool EntryBeforeIndex(std::int32_t position, std::int32_t size, std::int32_t indexPosition) {
  std::int64_t end = static_cast<std::int64_t>(position) + size;
  return position >= kPartHeaderBytes && size >= kTypeIdBytes && end <= indexPosition;
}

// ... and inside the file.
inline bool EntryInRecords(std::int64_t base, std::int32_t position, std::int32_t size,
                           std::int32_t indexPosition, std::int64_t fileSize) {
  return EntryBeforeIndex(position, size, indexPosition) &&
         base + static_cast<std::int64_t>(position) + size <= fileSize;
}

// Eight key bytes as one number that orders as the bytes do.
inline std::uint64_t KeyChunk(const std::uint8_t* at) {
  std::uint64_t value = 0;
  std::memcpy(&value, at, sizeof value);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  return value;
}

// Key order: bytes compared unsigned, the shorter first where they agree;
// eight bytes a step, the last step overlapping the one before, since
// checking the order of an index of 16380 keys is most of what opening
// costs.
inline int CompareKeys(const std::uint8_t* a, std::size_t aLength, const std::uint8_t* b,
                       std::size_t bLength) {
  std::size_t common = aLength < bLength ? aLength : bLength;
  if (common >= 8) {
    for (std::size_t i = 0;; i += 8) {
      std::size_t at = i + 8 <= common ? i : common - 8;
      std::uint64_t x = KeyChunk(a + at);
      std::uint64_t y = KeyChunk(b + at);
      if (x != y) return x < y ? -1 : 1;
      if (at + 8 >= common) break;
    }
  } else {
    for (std::size_t i = 0; i < common; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
  }
  if (aLength == bLength) return 0;
  return aLength < bLength ? -1 : 1;
}

}  // namespace marvek::formats
