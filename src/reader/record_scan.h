// SPDX-License-Identifier: MIT
// ScanRecord: checks that the bytes under a cursor begin with one object
// record that the system's loaders read whole, as written, without building
// anything: every field inside the bytes, counts that fit, registered
// TypeIds only, nesting below formats::kMaxObjectNesting. On success the
// cursor stands behind the record; on failure the error names the field,
// the element and the type it belongs to, and its offset.
//
// A visitor, when given, is told what the scan meets, in the order of the
// bytes, for a caller that shows a record; it is told nothing it could not
// be told of a sound record only if the caller scans once without it first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/byte_cursor.h"
#include "marvek/marvek.h"
#include "reader/record_types.h"

namespace marvek::reader {

struct RecordHead {
  const RecordType* Type = nullptr;  // null for the null object
  std::int16_t Count = 0;
  std::int16_t Capacity = 0;
  std::int16_t GrowthStep = 0;
  std::uint8_t Flag = 0;                 // the duplicates byte, or the omit byte of a holder
  const RecordType* HeldType = nullptr;  // the record a holder holds; null for none or the null object
};

class RecordVisitor {
 public:
  virtual ~RecordVisitor() = default;
  // A record at depth (0 the outermost); type is null for the null object.
  virtual void Record(int depth, const RecordType* type) = 0;
  // The counts of the collection at depth.
  virtual void Counts(int depth, const RecordHead& head) = 0;
  // Element number (from 1) of the collection at depth: a record follows.
  virtual void Element(int depth, int number) = 0;
  // Element number of the string collection at depth, in place.
  virtual void String(int depth, int number, const std::uint8_t* bytes, std::size_t length) = 0;
  // The duplicates byte of a sorted collection, or the omit byte of a
  // holder (its record follows when it is 0).
  virtual void Flag(int depth, const RecordType& type, std::uint8_t flag) = 0;
};

marvek_code ScanRecord(formats::ByteCursor& cursor, RecordHead& head, marvek_error* err,
                       RecordVisitor* visitor = nullptr);

// "a" or "an", as the name begins.
const char* ArticleFor(const char* name);

}  // namespace marvek::reader
