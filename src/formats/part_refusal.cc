// SPDX-License-Identifier: MIT
#include "formats/part_refusal.h"

#include <cstdio>

#include "formats/executable_walk.h"
#include "formats/resource_part.h"

namespace marvek::formats {

// Turns the facts of a refused resource file into one English sentence in a caller's buffer.
// DescribeRefusal words the faults of a part that was found and hands the other reasons to
// DescribeWalk. Keys pass through QuoteKey first, so raw key bytes never reach a message. All text
// is cut to the given capacity, and no state is kept between calls.
void QuoteKey(const std::uint8_t* key, std::size_t length, char* out, std::size_t cap) {
  std::size_t at = 0;
  auto put = [&](const char* text) {
    for (; *text != '\0' && at + 1 < cap; ++text) out[at++] = *text;
  };
  put("\"");
  // An escape takes four characters, and the closing quote and the NUL need two more, so stopping
  // here never splits an escape. The test adds to at because cap - 6 would wrap for a small cap. A
  // long key is cut without a mark.
  for (std::size_t i = 0; i < length && at + 6 < cap; ++i) {
    char one[5];
    std::uint8_t byte = key[i];
    // The quote and backslash are escaped too, so the quoted text stays unambiguous: byte 0x22
    // becomes \x22, which with its NUL fills the five bytes of one.
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      one[0] = static_cast<char>(byte);
      one[1] = '\0';
    } else {
      std::snprintf(one, sizeof one, "\\x%02X", byte);
    }
    put(one);
  }
  put("\"");
  if (cap > 0) out[at < cap ? at : cap - 1] = '\0';
}

namespace {

// Variadic arguments are not converted to match %lld, and std::int64_t is plain long on some
// platforms.
long long Long(std::int64_t value) { return static_cast<long long>(value); }

// The reasons of the walk.
void DescribeWalk(const RefusalFacts& f, char* out, std::size_t cap) {
  switch (f.Reason) {
    case PartRefusal::WalkInCircle:
    case PartRefusal::WalkBeforeStart:
      std::snprintf(
          out, cap,
          "the block header at offset %lld leads %s (to %lld): the block headers lead in a circle "
          "or before the start",
          Long(f.At),
          f.Reason == PartRefusal::WalkBeforeStart ? "before the start" : "back to a block already passed",
          Long(f.LeadsTo));
      return;
    case PartRefusal::WalkPastEnd:
      std::snprintf(out, cap,
                    "the block header at offset %lld leads past the end of the data (to %lld, of %lld bytes)",
                    Long(f.At), Long(f.LeadsTo), Long(f.DataSize));
      return;
    case PartRefusal::WalkInsideExecutable:
      std::snprintf(out, cap, "an executable image with no resource part (the walk stops at offset %lld)",
                    Long(f.At));
      return;
    // Takes ExecutableHeaderCutShort and also a reason that neither switch names, so a new reason
    // needs its own case. With At 100 and DataSize 120, 20 bytes are there.
    default:
      std::snprintf(out, cap,
                    "the executable header at offset %lld is cut short: %d bytes are needed, %lld are there",
                    Long(f.At), kExeHeaderBytes, Long(f.DataSize - f.At));
      return;
  }
}

}  // namespace

void DescribeRefusal(const RefusalFacts& f, char* out, std::size_t cap) {
  if (cap == 0) return;
  char quoted[96];
  // Done for every reason; the default null Key has length 0, so it is never read. The 96 bytes
  // hold up to 89 plain key bytes or 23 escaped ones.
  QuoteKey(f.Key, f.KeyLength, quoted, sizeof quoted);
  switch (f.Reason) {
    case PartRefusal::None:
      std::snprintf(out, cap, "no fault");
      return;
    case PartRefusal::HeaderCutShort:
      std::snprintf(out, cap, "the resource part header at offset %d is cut short", f.Base);
      return;
    case PartRefusal::IndexInsideHeader:
      std::snprintf(
          out, cap,
          "the index position %d of the resource part at offset %d lies inside its header or beyond "
          "32-bit positions",
          f.IndexPosition, f.Base);
      return;
    case PartRefusal::IndexBeyondEnd:
    case PartRefusal::IndexCutShort:
      std::snprintf(out, cap, "the index at offset %lld %s (%lld bytes)", Long(f.At),
                    f.Reason == PartRefusal::IndexBeyondEnd ? "lies beyond the end of the data"
                                                            : "is cut short by the end of the data",
                    Long(f.DataSize));
      return;
    case PartRefusal::EntriesCutShort:
      std::snprintf(out, cap, "the data ends inside index entry %d of %d", f.Entry, f.Count);
      return;
    case PartRefusal::NoDuplicatesByte:
      std::snprintf(out, cap, "the data ends before the duplicates byte of the index");
      return;
    case PartRefusal::CountsDoNotFit:
      std::snprintf(
          out, cap,
          "the index at offset %lld (count %d, capacity %d) does not fit: 0 <= count <= capacity <= "
          "%d and %d bytes per entry up to the end of the data",
          Long(f.At), f.Count, f.Capacity, kMaxCapacity, kEntryLeastBytes);
      return;
    case PartRefusal::KeysOutOfOrder:
    case PartRefusal::KeyRepeated:
      std::snprintf(out, cap, "index entry %d (key %s) %s the key before it", f.Entry, quoted,
                    f.Reason == PartRefusal::KeyRepeated ? "repeats" : "sorts before");
      return;
    // Positions here count from Base, unlike At. With the index at 60, an entry at position 40 of
    // size 30 ends at 70 and is refused. The 12 in the text is kPartHeaderBytes and must follow
    // it.
    case PartRefusal::EntryOutsideRecords:
      std::snprintf(out, cap,
                    "item %s: its index entry (position %d, size %d) points outside the records (from 12 up "
                    "to the index at %d)",
                    quoted, f.EntryPosition, f.EntrySize, f.IndexPosition);
      return;
    default:
      DescribeWalk(f, out, cap);
      return;
  }
}

}  // namespace marvek::formats
