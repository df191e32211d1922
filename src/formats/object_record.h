// SPDX-License-Identifier: MIT
// The object record: how one object stands in a stream.
//
//   offset 0  TypeId   unsigned 16-bit LE; 0 is the null object and ends
//                      the record, any other value names a registered type
//   offset 2  body     laid out as the type's storer writes it
//
// The bodies of the registered types are made of these pieces:
//   counts         Count, Capacity, GrowthStep: signed 16-bit LE each, with
//                  0 <= Count <= Capacity <= kMaxCapacity
//   counted string a length byte L (0 to 255), then L bytes
//   ZString        unsigned 16-bit LE length L, then L bytes (no NUL)
//   nested record  an object record of its own, to kMaxObjectNesting deep
// and the registered types (TypeId, class, body) are:
//   50     ItemCollection          counts, Count records
//   51     SortedStringCollection  counts, Count counted strings, duplicates byte
//   69     SortedZStringCollection counts, Count ZStrings, duplicates byte
//   20020  StackList               counts, Count records
//   20021  QueueList               counts, Count records
//   20022  BoundedList             counts, Count records
//   20023  StringList              counts, Count counted strings (one per line)
//   20024  ObjectHolder            omit byte; when it is 0, one record
#pragma once

#include <cstdint>

namespace marvek::formats {

constexpr int kTypeIdBytes = 2;
constexpr std::uint16_t kNullTypeId = 0;

constexpr std::uint16_t kItemCollectionTypeId = 50;
constexpr std::uint16_t kSortedStringCollectionTypeId = 51;
constexpr std::uint16_t kSortedZStringCollectionTypeId = 69;
constexpr std::uint16_t kStackListTypeId = 20020;
constexpr std::uint16_t kQueueListTypeId = 20021;
constexpr std::uint16_t kBoundedListTypeId = 20022;
constexpr std::uint16_t kStringListTypeId = 20023;
constexpr std::uint16_t kObjectHolderTypeId = 20024;

// The counts that begin the body of every collection.
constexpr int kCountsBytes = 6;
constexpr int kCountOffset = 0;
constexpr int kCapacityOffset = 2;
constexpr int kGrowthStepOffset = 4;
constexpr std::int16_t kMaxCapacity = 16380;

// Records inside records are followed this deep (the outermost record is
// depth 0) and refused below it, by every reader of the system alike.
constexpr int kMaxObjectNesting = 1000;

// The least body of a string list: its counts, and no line.
constexpr int kEmptyStringListBytes = kTypeIdBytes + kCountsBytes;

// Counts as the loaders take them.
constexpr bool CountsFit(std::int16_t count, std::int16_t capacity) {
  return count >= 0 && count <= capacity && capacity <= kMaxCapacity;
}

}  // namespace marvek::formats
