// SPDX-License-Identifier: MIT
#include "reader/part_index.h"

#include <cstdio>
#include <cstdlib>

#include "formats/byte_cursor.h"
#include "formats/part_checks.h"
#include "formats/resource_part.h"
#include "reader/fault.h"

namespace marvek::reader {
namespace {

using formats::ByteCursor;

marvek_code ReadHeader(ByteSource& source, std::int32_t base, PartIndex& index, marvek_error* err) {
  formats::RefusalFacts facts;
  facts.Base = base;
  facts.At = base;
  facts.DataSize = source.Size();
  if (source.Size() - base < formats::kPartHeaderBytes) {
    facts.Reason = formats::PartRefusal::HeaderCutShort;
    return FailRefusal(err, MARVEK_E_PART_HEADER, facts);
  }
  std::uint8_t header[formats::kPartHeaderBytes];
  marvek_code code = source.ReadAt(base, header, sizeof header, err);
  if (code != MARVEK_OK) return code;
  ByteCursor cursor(header + formats::kPartSizeOffset, sizeof header - formats::kPartSizeOffset);
  cursor.I32(index.PartSize);
  cursor.I32(index.IndexPosition);
  if (formats::CheckIndexPosition(base, index.IndexPosition) != formats::PartFault::None) {
    facts.Reason = formats::PartRefusal::IndexInsideHeader;
    facts.At = base + formats::kIndexPositionOffset;
    facts.IndexPosition = index.IndexPosition;
    return FailRefusal(err, MARVEK_E_PART_HEADER, facts);
  }
  return MARVEK_OK;
}

marvek_code ReadCounts(ByteSource& source, std::int64_t at, std::int16_t& count, marvek_error* err) {
  std::int64_t available = source.Size() - at;
  formats::RefusalFacts facts;
  facts.At = at;
  facts.DataSize = source.Size();
  if (available < formats::kCountsBytes) {
    facts.Reason =
        available <= 0 ? formats::PartRefusal::IndexBeyondEnd : formats::PartRefusal::IndexCutShort;
    return FailRefusal(err, MARVEK_E_INDEX, facts);
  }
  std::uint8_t counts[formats::kCountsBytes];
  marvek_code code = source.ReadAt(at, counts, sizeof counts, err);
  if (code != MARVEK_OK) return code;
  ByteCursor cursor(counts, sizeof counts);
  std::int16_t capacity = 0;
  cursor.I16(count);
  cursor.I16(capacity);
  if (formats::CheckIndexCounts(count, capacity, available) != formats::PartFault::None) {
    facts.Reason = formats::PartRefusal::CountsDoNotFit;
    facts.Count = count;
    facts.Capacity = capacity;
    return FailRefusal(err, MARVEK_E_INDEX, facts);
  }
  return MARVEK_OK;
}

// One entry at the cursor, in the form every entry was checked to have.
bool ReadEntry(ByteCursor& cursor, IndexEntry& entry) {
  entry.Offset = cursor.Offset();
  return cursor.I32(entry.Position) && cursor.I32(entry.Size) && cursor.U8(entry.KeyLength) &&
         cursor.Take(entry.KeyLength, entry.Key);
}

// Checks every entry (inside the index, and the checks of every opener:
// keys ascending, each pointing among the records), notes the marks and
// gives the bytes the entries and the duplicates byte take.
marvek_code ReadEntries(const std::uint8_t* bytes, std::size_t length, std::int64_t from, PartIndex& index,
                        std::int16_t count, std::int64_t fileSize, std::size_t& used, marvek_error* err) {
  std::size_t at = 0;
  formats::EntryChecks checks(index.Base, index.IndexPosition, fileSize);
  for (std::int16_t i = 0; i < count; ++i) {
    auto number = static_cast<std::size_t>(i);
    if (number % kMarkStride == 0) index.Marks[number / kMarkStride] = static_cast<std::uint32_t>(at);
    std::size_t keyAt = at + formats::kEntryLeastBytes;
    std::size_t keyLength = keyAt <= length ? bytes[keyAt - 1] : 0;
    formats::RefusalFacts facts;
    facts.At = from + static_cast<std::int64_t>(at);
    facts.Entry = i + 1;
    facts.Count = count;
    if (keyAt + keyLength > length) {
      facts.Reason = formats::PartRefusal::EntriesCutShort;
      return FailRefusal(err, MARVEK_E_INDEX, facts);
    }
    const std::uint8_t* key = bytes + keyAt;
    ByteCursor fields(bytes + at, formats::kEntryKeyOffset);
    std::int32_t position = 0;
    std::int32_t size = 0;
    fields.I32(position);
    fields.I32(size);
    formats::PartFault fault = checks.Next(position, size, key, keyLength);
    if (fault != formats::PartFault::None) {
      facts.Key = key;
      facts.KeyLength = keyLength;
      facts.EntryPosition = position;
      facts.EntrySize = size;
      facts.IndexPosition = index.IndexPosition;
      facts.Reason = fault == formats::PartFault::EntryOutsideRecords
                         ? formats::PartRefusal::EntryOutsideRecords
                     : fault == formats::PartFault::KeyRepeated ? formats::PartRefusal::KeyRepeated
                                                                : formats::PartRefusal::KeysOutOfOrder;
      return FailRefusal(
          err, fault == formats::PartFault::EntryOutsideRecords ? MARVEK_E_ENTRY : MARVEK_E_INDEX_ORDER,
          facts);
    }
    at = keyAt + keyLength;
  }
  // The duplicates byte is read but admits nothing: a key held twice could
  // not be told apart by a lookup, so it is refused whatever the byte says.
  if (at >= length) {
    formats::RefusalFacts facts;
    facts.Reason = formats::PartRefusal::NoDuplicatesByte;
    facts.At = from + static_cast<std::int64_t>(at);
    return FailRefusal(err, MARVEK_E_INDEX, facts);
  }
  used = at + 1;
  index.Count = static_cast<std::size_t>(count);
  return MARVEK_OK;
}

}  // namespace

void ReleasePartIndex(PartIndex& index) {
  std::free(index.Owned);
  std::free(index.Marks);
  index = PartIndex{};
}

IndexEntry EntryAt(const PartIndex& index, std::size_t i) {
  std::size_t at = index.Marks[i / kMarkStride];
  for (std::size_t step = i % kMarkStride; step > 0; --step)
    at += formats::kEntryLeastBytes + index.Entries[at + 8];
  ByteCursor cursor(index.Entries + at, formats::kEntryMostBytes,
                    index.EntriesOffset + static_cast<std::int64_t>(at));
  IndexEntry entry;
  ReadEntry(cursor, entry);
  return entry;
}

bool FindEntry(const PartIndex& index, const std::uint8_t* key, std::size_t length, std::size_t& at) {
  // The keys are strictly ascending (checked at opening): halve over the
  // marked entries to the last one not above key, then step on from it.
  const std::uint8_t* entries = index.Entries;
  std::size_t marks = (index.Count + kMarkStride - 1) / kMarkStride;
  std::size_t low = 0;
  std::size_t high = marks;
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

marvek_code ReadPartIndex(ByteSource& source, std::int32_t base, PartIndex& index, marvek_error* err) {
  index = PartIndex{};
  index.Base = base;
  marvek_code code = ReadHeader(source, base, index, err);
  if (code != MARVEK_OK) return code;
  std::int64_t at = static_cast<std::int64_t>(base) + index.IndexPosition;
  std::int16_t count = 0;
  code = ReadCounts(source, at, count, err);
  if (code != MARVEK_OK) return code;
  // The counts are read already; the rest of the index follows in one read
  // of at most its longest form, cut to what the entries take once read.
  std::int64_t from = at + formats::kCountsBytes;
  std::int64_t most = formats::IndexMostBytes(count) - formats::kCountsBytes;
  std::int64_t available = source.Size() - from;
  auto length = static_cast<std::size_t>(most < available ? most : available);
  auto marks = (static_cast<std::size_t>(count) + kMarkStride - 1) / kMarkStride;
  index.Marks = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) * (marks + 1)));
  index.EntriesOffset = from;
  index.Entries = source.View(from, length);
  if (index.Entries == nullptr && index.Marks != nullptr) {
    index.Owned = static_cast<std::uint8_t*>(std::malloc(length + 1));
    index.Entries = index.Owned;
    if (index.Owned != nullptr) code = source.ReadAt(from, index.Owned, length, err);
  }
  if (index.Entries == nullptr || index.Marks == nullptr) {
    ReleasePartIndex(index);
    return Fail(err, MARVEK_E_NO_MEMORY, at, "no memory for an index of %d entries", count);
  }
  std::size_t used = 0;
  if (code == MARVEK_OK)
    code = ReadEntries(index.Entries, length, from, index, count, source.Size(), used, err);
  if (code != MARVEK_OK) {
    ReleasePartIndex(index);
    return code;
  }
  if (index.Owned != nullptr && used < length) {
    // What was read behind the index (the trailer, and more when the part
    // does not end the file) is not kept.
    void* shrunk = std::realloc(index.Owned, used + 1);
    if (shrunk != nullptr) index.Owned = static_cast<std::uint8_t*>(shrunk);
    index.Entries = index.Owned;
  }
  return MARVEK_OK;
}

}  // namespace marvek::reader
