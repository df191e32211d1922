// ScanRecord: checks that the bytes under a cursor begin with one object
// record that the system's loaders read whole, as written, without building
// anything: every field inside the bytes, counts that fit, registered
// TypeIds only, nesting below formats::kMaxObjectNesting. On success the
// cursor stands behind the record; on failure the error names the field,
// the type it belongs to and its offset.
#pragma once

#include "formats/byte_cursor.h"
#include "marvek/marvek.h"
#include "reader/record_types.h"

namespace marvek::reader {

struct RecordHead {
  const RecordType* Type = nullptr;  // null for the null object
  std::int16_t Count = 0;
  std::int16_t Capacity = 0;
  std::int16_t GrowthStep = 0;
};

marvek_code ScanRecord(formats::ByteCursor& cursor, RecordHead& head, marvek_error* err);

}  // namespace marvek::reader
