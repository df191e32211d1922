// SPDX-License-Identifier: MIT
// Damaged resource files made from a real one. The real file is what the
// writer leaves after storing the one-line texts "Hello" under "Doc" and
// "Hi" under "Txt" (by ResourceFile in the unit tests, by marvek end to
// end): 76 bytes, the records at 12 and 26, the index at 37 (entry "Doc"
// at 43, entry "Txt" at 55), the trailer at 68. Each case changes bytes of
// it and names what ResourceFile::Open then refuses, where, and the line
// marvek-dump prints for it, so that both are checked on the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resources/resource_file.h"
#include "support/byte_string.h"

namespace marvek::testing {

constexpr std::size_t kRealPartBytes = 76;
constexpr std::int32_t kRealIndexAt = 37;

struct DamagedPart {
  const char* Name;
  std::string Bytes;
  OpenFault Reason;
  std::int64_t Offset;
  std::string DumpMessage;  // behind "marvek-dump: FILE: "
};

// Every reason Open can give for bytes of a file; ReadFailed comes from the
// stream, not from the bytes.
inline std::vector<DamagedPart> DamagedParts(const std::string& real) {
  std::string executable = Changed(Changed(Changed(real, 0, "MZ"), 0x18, Le16(0x40)), 0x3C, Le16(12));
  const std::string damaged = "damaged resource part at offset 0: ";
  const std::string notOurs = "not a resource or stream file: ";
  return {
      {"block chain in a circle", Changed(real, 0, "FBBL" + Le32(8)), OpenFault::WalkInCircle, 0,
       notOurs + "its block headers lead in a circle, at offset 0"},
      {"block header leading before the start", Changed(real, 0, "FBHF"), OpenFault::WalkBeforeStart, 0,
       notOurs + "its block headers lead before its start, at offset 0 (to -16)"},
      {"overlay past the end", Changed(real, 0, "FBOV" + Le32(1000)), OpenFault::WalkPastEnd, 0,
       notOurs + "its block headers lead past its end (76 bytes), at offset 0 (to 1008)"},
      {"executable header leading into a record", executable, OpenFault::WalkInsideExecutable, 12,
       notOurs + "its block headers lead from an executable header to bytes that are no block, at offset 12"},
      {"executable header cut short", Changed(real, 0, "MZ").substr(0, 40),
       OpenFault::ExecutableHeaderCutShort, 0, notOurs + "the executable header at offset 0 is cut short"},
      {"header cut short", real.substr(0, 10), OpenFault::HeaderCutShort, 0,
       damaged + "its header is cut short"},
      {"index position inside the header", Changed(real, 8, Le32(4)), OpenFault::IndexInsideHeader, 8,
       damaged + "its index position 4 lies inside its header or outside any file"},
      {"index position beyond the end", Changed(real, 8, Le32(1000)), OpenFault::IndexBeyondEnd, 1000,
       damaged + "its index at offset 1000 lies beyond the end of the file (76 bytes)"},
      {"index counts cut short", real.substr(0, 40), OpenFault::IndexCutShort, kRealIndexAt,
       damaged + "its index at offset 37 is cut short by the end of the file (40 bytes)"},
      {"index entries cut short", real.substr(0, 63), OpenFault::IndexCutShort, kRealIndexAt,
       damaged + "its index at offset 37 is cut short by the end of the file (63 bytes)"},
      {"count above the capacity", Changed(real, kRealIndexAt, Le16(9)), OpenFault::CountsDoNotFit,
       kRealIndexAt,
       damaged + "its index at offset 37 has count 9 and capacity 8, which do not fit (0 <= count <= "
                 "capacity <= 16380)"},
      {"negative count", Changed(real, kRealIndexAt, Le16(-1)), OpenFault::CountsDoNotFit, kRealIndexAt,
       damaged + "its index at offset 37 has count -1 and capacity 8, which do not fit"},
      {"capacity above the most", Changed(real, kRealIndexAt + 2, Le16(20000)), OpenFault::CountsDoNotFit,
       kRealIndexAt, damaged + "its index at offset 37 has count 2 and capacity 20000, which do not fit"},
      {"more entries than the file holds", Changed(real, kRealIndexAt, Le16(8)), OpenFault::CountsPassTheEnd,
       kRealIndexAt,
       damaged + "its index at offset 37 counts 8 entries, more than the file of 76 bytes holds"},
      {"keys out of order", Changed(real, 52, "Z"), OpenFault::KeysOutOfOrder, 55,
       damaged +
           "its index entry 2 at offset 55 is out of key order: its key sorts before the one before it"},
      {"a key held twice", Changed(real, 52, "Txt"), OpenFault::KeyRepeated, 55,
       damaged + "its index entry 2 at offset 55 repeats the key before it"},
      {"entry pointing into the header", Changed(real, 43, Le32(4)), OpenFault::EntryOutsideRecords, 43,
       damaged + "its index entry 1 at offset 43 points outside the records (from 12 up to the index at 37)"},
      {"entry reaching past the records", Changed(real, 59, Le32(100)), OpenFault::EntryOutsideRecords, 55,
       damaged + "its index entry 2 at offset 55 points outside the records (from 12 up to the index at 37)"},
      {"entry shorter than a TypeId", Changed(real, 59, Le32(1)), OpenFault::EntryOutsideRecords, 55,
       damaged + "its index entry 2 at offset 55 points outside the records (from 12 up to the index at 37)"},
  };
}

}  // namespace marvek::testing
