// SPDX-License-Identifier: MIT
// The table of the registered types as the reader knows them: one entry
// per TypeId, naming the class and how its body reads. Adding a type to the
// system means adding its line here; nothing else in the reader changes.
#pragma once

#include <cstdint>

namespace marvek::reader {

enum class BodyLayout {
  Records,         // counts, then Count object records
  CountedStrings,  // counts, then Count counted strings
  SortedCounted,   // counts, Count counted strings, the duplicates byte
  SortedZStrings,  // counts, Count ZStrings, the duplicates byte
  Holder,          // the omit byte, then one record when it is 0
};

struct RecordType {
  std::uint16_t TypeId;
  const char* Name;
  BodyLayout Layout;
};

// The entry of typeId, or null for a TypeId that is not registered (0
// included).
const RecordType* FindRecordType(std::uint16_t typeId);

}  // namespace marvek::reader
