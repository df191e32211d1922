// SPDX-License-Identifier: MIT
// Damaged resource files made from a real one. The real file is what the
// writer leaves after storing the one-line texts "Hello" under "Doc" and
// "Hi" under "Txt" (by ResourceFile in the unit tests, by marvek end to
// end): 76 bytes, the records at 12 and 26, the index at 37 (entry "Doc"
// at 43, entry "Txt" at 55), the trailer at 68. Each case changes bytes of
// it and names what ResourceFile::Open then refuses, where, and the line
// marvek-dump prints for it (in the reading library's words), so that both
// are checked on the same bytes.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "resources/resource_file.h"
#include "support/byte_string.h"
#include "support/executable_image.h"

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
  // A part behind an ELF program whose trailer leads before the file's
  // start; and a PE program cut inside its PE header, behind the DOS one.
  std::string elf = ElfImage() + real;
  std::size_t elfTrailer = elf.size() - 8;
  elf = Changed(elf, elfTrailer + 4, Le32(5000));
  std::string pe = PeImage().substr(0, 0x80 + 40);
  // The part behind an overlay block of 12 bytes, its index position changed.
  auto overlaid = [&real](std::int32_t indexPosition) {
    return "FBOV" + Le32(4) + "data" + Changed(real, 8, Le32(indexPosition));
  };
  const std::string damaged = "damaged resource part at offset 0: ";
  const std::string notOurs = "not a resource or stream file: ";
  return {
      {"block chain in a circle", Changed(real, 0, "FBBL" + Le32(8)), OpenFault::WalkInCircle, 0,
       notOurs + "the block header at offset 0 leads back to a block already passed (to 0): the block "
                 "headers lead in a "
                 "circle or before the start"},
      {"block header leading before the start", Changed(real, 0, "FBHF"), OpenFault::WalkBeforeStart, 0,
       notOurs + "the block header at offset 0 leads before the start (to -16): the block headers lead in a "
                 "circle or "
                 "before the start"},
      {"overlay past the end", Changed(real, 0, "FBOV" + Le32(1000)), OpenFault::WalkPastEnd, 0,
       notOurs + "the block header at offset 0 leads past the end of the data (to 1008, of 76 bytes)"},
      {"executable header leading into a record", executable, OpenFault::WalkInsideExecutable, 12,
       notOurs + "an executable image with no resource part (the walk stops at offset 12)"},
      {"ELF trailer leading before the start", elf, OpenFault::WalkBeforeStart,
       static_cast<std::int64_t>(elfTrailer),
       notOurs + "the block header at offset " + std::to_string(elfTrailer) + " leads before the start (to " +
           std::to_string(static_cast<long long>(elfTrailer) - (5000 - 8)) +
           "): the block headers lead in a circle or before the start"},
      {"PE header cut short", pe, OpenFault::ExecutableHeaderCutShort, 0x80,
       notOurs + "the executable header at offset 128 is cut short: 62 bytes are needed, 40 are there"},
      {"executable header cut short", Changed(real, 0, "MZ").substr(0, 40),
       OpenFault::ExecutableHeaderCutShort, 0,
       notOurs + "the executable header at offset 0 is cut short: 62 bytes are needed, 40 are there"},
      {"header cut short", real.substr(0, 10), OpenFault::HeaderCutShort, 0,
       damaged + "the resource part header at offset 0 is cut short"},
      {"index position inside the header", Changed(real, 8, Le32(4)), OpenFault::IndexInsideHeader, 8,
       damaged +
           "the index position 4 of the resource part at offset 0 lies inside its header or beyond 32-bit "
           "positions"},
      {"index position one byte inside the header", Changed(real, 8, Le32(11)), OpenFault::IndexInsideHeader,
       8,
       damaged +
           "the index position 11 of the resource part at offset 0 lies inside its header or beyond 32-bit "
           "positions"},
      // The last 32-bit position, for a part behind an overlay of 12 bytes:
      // an index that starts there passes the position's check (and then
      // lies beyond the end); one byte further is refused by it.
      {"index position at the last 32-bit position", overlaid(INT32_MAX - 12), OpenFault::IndexBeyondEnd,
       INT32_MAX,
       "damaged resource part at offset 12: the index at offset 2147483647 lies beyond the end of the data "
       "(88 bytes)"},
      {"index position one past the last 32-bit position", overlaid(INT32_MAX - 11),
       OpenFault::IndexInsideHeader, 20,
       "damaged resource part at offset 12: the index position 2147483636 of the resource part at offset 12 "
       "lies inside its header or beyond 32-bit positions"},
      {"index position beyond the end", Changed(real, 8, Le32(1000)), OpenFault::IndexBeyondEnd, 1000,
       damaged + "the index at offset 1000 lies beyond the end of the data (76 bytes)"},
      {"index counts cut short", real.substr(0, 40), OpenFault::IndexCutShort, kRealIndexAt,
       damaged + "the index at offset 37 is cut short by the end of the data (40 bytes)"},
      {"index entries cut short", real.substr(0, 63), OpenFault::IndexCutShort, kRealIndexAt,
       damaged + "the data ends inside index entry 2 of 2"},
      {"index cut right after its last entry", real.substr(0, 67), OpenFault::IndexCutShort, kRealIndexAt,
       damaged + "the data ends before the duplicates byte of the index"},
      {"count one past what the bytes to the end hold", Changed(real, kRealIndexAt, Le16(4)),
       OpenFault::CountsPassTheEnd, kRealIndexAt,
       damaged + "the index at offset 37 (count 4, capacity 8) does not fit"},
      {"count above the capacity", Changed(real, kRealIndexAt, Le16(9)), OpenFault::CountsDoNotFit,
       kRealIndexAt,
       damaged +
           "the index at offset 37 (count 9, capacity 8) does not fit: 0 <= count <= capacity <= 16380 and 9 "
           "bytes per entry up to the end of the data"},
      {"negative count", Changed(real, kRealIndexAt, Le16(-1)), OpenFault::CountsDoNotFit, kRealIndexAt,
       damaged + "the index at offset 37 (count -1, capacity 8) does not fit"},
      {"capacity above the most", Changed(real, kRealIndexAt + 2, Le16(20000)), OpenFault::CountsDoNotFit,
       kRealIndexAt, damaged + "the index at offset 37 (count 2, capacity 20000) does not fit"},
      {"capacity one above the most", Changed(real, kRealIndexAt + 2, Le16(16381)), OpenFault::CountsDoNotFit,
       kRealIndexAt, damaged + "the index at offset 37 (count 2, capacity 16381) does not fit"},
      {"more entries than the file holds", Changed(real, kRealIndexAt, Le16(8)), OpenFault::CountsPassTheEnd,
       kRealIndexAt, damaged + "the index at offset 37 (count 8, capacity 8) does not fit"},
      {"keys out of order", Changed(real, 52, "Z"), OpenFault::KeysOutOfOrder, 55,
       damaged + "index entry 2 (key \"Txt\") sorts before the key before it"},
      {"a key held twice", Changed(real, 52, "Txt"), OpenFault::KeyRepeated, 55,
       damaged + "index entry 2 (key \"Txt\") repeats the key before it"},
      {"entry pointing into the header", Changed(real, 43, Le32(4)), OpenFault::EntryOutsideRecords, 43,
       damaged + "item \"Doc\": its index entry (position 4, size 14) points outside the records (from 12 up "
                 "to the "
                 "index at 37)"},
      {"entry pointing one byte into the header", Changed(real, 43, Le32(11)), OpenFault::EntryOutsideRecords,
       43,
       damaged +
           "item \"Doc\": its index entry (position 11, size 14) points outside the records (from 12 up "
           "to the index at 37)"},
      {"entry reaching one byte into the index", Changed(real, 59, Le32(12)), OpenFault::EntryOutsideRecords,
       55,
       damaged +
           "item \"Txt\": its index entry (position 26, size 12) points outside the records (from 12 up "
           "to the index at 37)"},
      {"entry reaching past the records", Changed(real, 59, Le32(100)), OpenFault::EntryOutsideRecords, 55,
       damaged +
           "item \"Txt\": its index entry (position 26, size 100) points outside the records (from 12 up to "
           "the index at 37)"},
      {"entry shorter than a TypeId", Changed(real, 59, Le32(1)), OpenFault::EntryOutsideRecords, 55,
       damaged + "item \"Txt\": its index entry (position 26, size 1) points outside the records (from 12 up "
                 "to the "
                 "index at 37)"},
  };
}

}  // namespace marvek::testing
