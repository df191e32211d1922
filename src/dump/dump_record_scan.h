// RecordScan: walks one object record in a stream the way the loaders read
// it, without building anything, to learn whether it can be read whole and,
// when it cannot, where and why not. marvek-dump scans a record before it
// loads it: so a damaged record is reported at its offset instead of being
// shown from the zeros a failing stream delivers, and records nested deeper
// than kMaxRecordNesting are refused before the recursive loaders could
// exhaust the stack.
//
// Every read is followed by a look at the stream's Status. The grammar per
// class (ClassLink of the registered record):
//   ItemCollection, StackList, QueueList, BoundedList: counts, then object
//     records;  StringList: counts, then counted strings;
//   SortedStringCollection: counts, counted strings, the duplicates byte;
//   SortedZStringCollection: counts, ZStrings, the duplicates byte;
//   ObjectHolder: the omit byte, then one object record when it is 0.
// Counts that the loaders would not take as written (a count below 0 or
// above the capacity, a capacity above MaxCapacity) are damage too.
#pragma once

#include <cstdint>

#include "dump/dump_writer.h"
#include "streams/type_registry.h"

namespace marvek {

constexpr int kMaxRecordNesting = 200;

// How the body of a registered class is laid out.
enum class BodyLayout { Objects, Strings, SortedStrings, SortedZStrings, Holder, Unknown };
BodyLayout LayoutOf(const StreamTypeRecord& record);
// The registered record of an object's class, or null.
const StreamTypeRecord* TypeRecordOf(const StreamableObject& object);

struct RecordScan {
  // The record read first: null for the null object (TypeId 0).
  const StreamTypeRecord* Type = nullptr;
  std::uint16_t TypeId = 0;
  // Its header fields, as far as its class has them.
  std::int16_t Count = 0;
  std::int16_t Capacity = 0;
  std::int16_t GrowthStep = 0;
  std::uint8_t Flag = 0;  // AllowDuplicates, or OmitObject of a holder
  const StreamTypeRecord* HeldType = nullptr;  // the object a holder stores

  long long Start = 0;
  long long End = 0;  // the offset behind the record, once whole
  bool Whole = false;
  // Where the damage was met, and what it was.
  long long DamageOffset = 0;
  FixedText Damage;
};

// Scans the record that begins at the stream's position, which is offset
// start in the file. True when the record can be read whole as written.
bool ScanRecord(Stream& stream, long long start, RecordScan& scan);

}  // namespace marvek
