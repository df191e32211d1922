// SPDX-License-Identifier: MIT
#include "reader/part_index.h"

#include <cstdio>
#include <cstdlib>

#include "formats/byte_cursor.h"
#include "formats/part_decoding.h"
#include "formats/resource_part.h"
#include "reader/fault.h"

namespace marvek::reader {
namespace {

using formats::ByteCursor;

formats::PartPlace PlaceOf(ByteSource& source, std::int32_t base) { return {base, source.Size()}; }

marvek_code ReadHeader(ByteSource& source, std::int32_t base, PartIndex& index, marvek_error* err) {
  formats::RefusalFacts facts;
  if (source.Size() - base < formats::kPartHeaderBytes) {
    facts.Reason = formats::PartRefusal::HeaderCutShort;
    facts.Base = base;
    facts.At = base;
    facts.DataSize = source.Size();
    return FailRefusal(err, MARVEK_E_PART_HEADER, facts);
  }
  std::uint8_t header[formats::kPartHeaderBytes];
  marvek_code code = source.ReadAt(base, header, sizeof header, err);
  if (code != MARVEK_OK) return code;
  formats::PartHeader fields;
  // Only numbers from a header the decoder accepted reach index; a refused one leaves PartSize and
  // IndexPosition unset.
  if (formats::DecodePartHeader(header, PlaceOf(source, base), fields, facts) != formats::PartRefusal::None)
    return FailRefusal(err, MARVEK_E_PART_HEADER, facts);
  index.PartSize = fields.PartSize;
  index.IndexPosition = fields.IndexPosition;
  return MARVEK_OK;
}

marvek_code ReadCounts(ByteSource& source, std::int32_t base, std::int64_t at, std::int16_t& count,
                       marvek_error* err) {
  std::int64_t available = source.Size() - at;
  formats::RefusalFacts facts;
  // With 100 bytes of data, counts at 97 have 3 bytes left and are told as cut short; counts at
  // 100 have none left and are told as beyond the end.
  if (available < formats::kCountsBytes) {
    facts.Reason =
        available <= 0 ? formats::PartRefusal::IndexBeyondEnd : formats::PartRefusal::IndexCutShort;
    facts.At = at;
    facts.DataSize = source.Size();
    return FailRefusal(err, MARVEK_E_INDEX, facts);
  }
  std::uint8_t counts[formats::kCountsBytes];
  marvek_code code = source.ReadAt(at, counts, sizeof counts, err);
  if (code != MARVEK_OK) return code;
  formats::IndexCounts fields;
  if (formats::DecodeIndexCounts(counts, at, PlaceOf(source, base), fields, facts) !=
      formats::PartRefusal::None)
    return FailRefusal(err, MARVEK_E_INDEX, facts);
  count = fields.Count;
  return MARVEK_OK;
}

// Reasons without a case of their own fall to MARVEK_E_INDEX, so a new one that callers must tell
// apart needs a case here.
marvek_code CodeOf(formats::PartRefusal reason) {
  switch (reason) {
    case formats::PartRefusal::EntryOutsideRecords:
      return MARVEK_E_ENTRY;
    case formats::PartRefusal::KeysOutOfOrder:
    case formats::PartRefusal::KeyRepeated:
      return MARVEK_E_INDEX_ORDER;
    default:
      return MARVEK_E_INDEX;
  }
}

// Every entry checked in the one pass that notes the marks, and the bytes
// the entries and the duplicates byte take.
marvek_code ReadEntries(ByteSource& source, std::size_t length, std::int64_t from, PartIndex& index,
                        std::int16_t count, std::size_t& used, marvek_error* err) {
  // Marks must already have room for one offset per kMarkStride entries, since the decoder fills
  // it during its pass. Count is set only after that pass succeeds.
  formats::IndexEntriesIn in;
  in.Bytes = index.Entries;
  in.Length = length;
  in.From = from;
  in.IndexPosition = index.IndexPosition;
  in.Count = count;
  in.Marks = index.Marks;
  in.Stride = kMarkStride;
  formats::IndexEntriesOut out;
  formats::RefusalFacts facts;
  formats::PartRefusal refused = formats::DecodeIndexEntries(in, PlaceOf(source, index.Base), out, facts);
  if (refused != formats::PartRefusal::None) return FailRefusal(err, CodeOf(refused), facts);
  used = out.Used;
  index.Count = static_cast<std::size_t>(count);
  return MARVEK_OK;
}

// One entry at the cursor, in the form every entry was checked to have.
bool ReadEntry(ByteCursor& cursor, IndexEntry& entry) {
  entry.Offset = cursor.Offset();
  return cursor.I32(entry.Position) && cursor.I32(entry.Size) && cursor.U8(entry.KeyLength) &&
         cursor.Take(entry.KeyLength, entry.Key);
}

}  // namespace

// Entries isn't freed by itself: it is either Owned or bytes that belong to the source. The reset
// makes a second call harmless, but it also clears Base, which ClassifyFile therefore sets again
// after a failure.
void ReleasePartIndex(PartIndex& index) {
  std::free(index.Owned);
  std::free(index.Marks);
  index = PartIndex{};
}

// Goes to the nearest mark at or before i, then steps over the entries between. With a stride of
// 16, entry 37 would start from Marks[2] and take 5 steps. Nothing checks i here: it must be below
// index.Count.
IndexEntry EntryAt(const PartIndex& index, std::size_t i) {
  std::size_t at = index.Marks[i / kMarkStride];
  // Byte 8 is the key length, behind the two 32-bit fields, and the key follows it: an entry with
  // a 5-byte key takes 14 bytes.
  for (std::size_t step = i % kMarkStride; step > 0; --step)
    at += formats::kEntryLeastBytes + index.Entries[at + 8];
  // The limit is an entry's longest form, not the space left, so near the end it can reach behind
  // the buffer. The key length checked at opening is what keeps the read inside.
  ByteCursor cursor(index.Entries + at, formats::kEntryMostBytes,
                    index.EntriesOffset + static_cast<std::int64_t>(at));
  IndexEntry entry;
  ReadEntry(cursor, entry);
  return entry;
}

// On a miss, at is the place where key would stand: among A, C and E, looking for D gives false
// with at 2, and F gives 3.
bool FindEntry(const PartIndex& index, const std::uint8_t* key, std::size_t length, std::size_t& at) {
  // The keys are strictly ascending (checked at opening): halve over the
  // marked entries to the last one not above key, then step on from it.
  const std::uint8_t* entries = index.Entries;
  // Rounded up, so a last, shorter run has its mark too. An empty index has no marks, and the
  // search ends with at 0.
  std::size_t marks = (index.Count + kMarkStride - 1) / kMarkStride;
  std::size_t low = 0;
  std::size_t high = marks;
  // Marked entries before low are not above key, and those from high on are above it. At the end
  // low - 1 is therefore the one run that can hold key.
  while (low < high) {
    std::size_t middle = low + (high - low) / 2;
    const std::uint8_t* entry = entries + index.Marks[middle];
    if (formats::CompareKeys(entry + formats::kEntryLeastBytes, entry[8], key, length) <= 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  at = 0;
  if (low == 0) return false;
  std::size_t first = (low - 1) * kMarkStride;
  std::size_t last = first + kMarkStride < index.Count ? first + kMarkStride : index.Count;
  const std::uint8_t* entry = entries + index.Marks[low - 1];
  for (at = first; at < last; ++at) {
    int order = formats::CompareKeys(entry + formats::kEntryLeastBytes, entry[8], key, length);
    if (order == 0) return true;
    if (order > 0) return false;
    entry += formats::kEntryLeastBytes + entry[8];
  }
  return false;
}

// Overwrites index without freeing it, so one that still holds buffers must be released first.
// After a failure nothing is left to free; after success the caller owes a ReleasePartIndex.
marvek_code ReadPartIndex(ByteSource& source, std::int32_t base, PartIndex& index, marvek_error* err) {
  index = PartIndex{};
  index.Base = base;
  marvek_code code = ReadHeader(source, base, index, err);
  if (code != MARVEK_OK) return code;
  // Widened before the addition, since the sum of two 32-bit positions may not fit in 32 bits.
  std::int64_t at = static_cast<std::int64_t>(base) + index.IndexPosition;
  std::int16_t count = 0;
  code = ReadCounts(source, base, at, count, err);
  if (code != MARVEK_OK) return code;
  // The counts are read already; the rest of the index follows in one read
  // of at most its longest form, cut to what the entries take once read.
  std::int64_t from = at + formats::kCountsBytes;
  std::int64_t most = formats::IndexMostBytes(count) - formats::kCountsBytes;
  std::int64_t available = source.Size() - from;
  // ReadCounts has found the counts inside the data, so available is not negative and the cast
  // keeps its value.
  auto length = static_cast<std::size_t>(most < available ? most : available);
  auto marks = (static_cast<std::size_t>(count) + kMarkStride - 1) / kMarkStride;
  // The extra element keeps the request above zero for an empty index: malloc(0) may return null,
  // which would be taken for lack of memory below.
  index.Marks = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) * (marks + 1)));
  index.EntriesOffset = from;
  index.Entries = source.View(from, length);
  // Bytes the source can show in place are used there and must stay valid as long as the index
  // does; otherwise they are read into a buffer the index owns.
  if (index.Entries == nullptr && index.Marks != nullptr) {
    index.Owned = static_cast<std::uint8_t*>(std::malloc(length + 1));
    index.Entries = index.Owned;
    if (index.Owned != nullptr) code = source.ReadAt(from, index.Owned, length, err);
  }
  // Tested before code, because a failed allocation skips the read and leaves code at MARVEK_OK.
  if (index.Entries == nullptr || index.Marks == nullptr) {
    ReleasePartIndex(index);
    return Fail(err, MARVEK_E_NO_MEMORY, at, "no memory for an index of %d entries", count);
  }
  std::size_t used = 0;
  if (code == MARVEK_OK) code = ReadEntries(source, length, from, index, count, used, err);
  if (code != MARVEK_OK) {
    ReleasePartIndex(index);
    return code;
  }
  if (index.Owned != nullptr && used < length) {
    // What was read behind the index (the trailer, and more when the part
    // does not end the file) is not kept.
    void* shrunk = std::realloc(index.Owned, used + 1);
    // If shrinking fails, the old block is still valid and stays in use. If it moves, Entries must
    // follow it, while Marks hold offsets and need no change.
    if (shrunk != nullptr) index.Owned = static_cast<std::uint8_t*>(shrunk);
    index.Entries = index.Owned;
  }
  return MARVEK_OK;
}

}  // namespace marvek::reader
