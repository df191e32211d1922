// SPDX-License-Identifier: MIT
#include "formats/part_decoding.h"

#include "formats/coding.h"
#include "formats/object_record.h"
#include "formats/part_checks.h"
#include "formats/resource_part.h"

namespace marvek::formats {
namespace {

RefusalFacts FactsAt(const PartPlace& place, PartRefusal reason, std::int64_t at) {
  RefusalFacts facts;
  facts.Reason = reason;
  facts.At = at;
  facts.Base = place.Base;
  facts.DataSize = place.DataSize;
  return facts;
}

// Covers just the faults EntryChecks::Next returns. A fault added there needs a case here too,
// since the default gives None, which callers take as acceptance.
PartRefusal RefusalOf(PartFault fault) {
  switch (fault) {
    case PartFault::KeyRepeated:
      return PartRefusal::KeyRepeated;
    case PartFault::KeysOutOfOrder:
      return PartRefusal::KeysOutOfOrder;
    case PartFault::EntryOutsideRecords:
      return PartRefusal::EntryOutsideRecords;
    default:
      return PartRefusal::None;
  }
}

}  // namespace

PartRefusal DecodeIndexPosition(const std::uint8_t* field, const PartPlace& place,
                                std::int32_t& indexPosition, RefusalFacts& facts) {
  indexPosition = GetInt32(field);
  if (CheckIndexPosition(place.Base, indexPosition) == PartFault::None) return PartRefusal::None;
  // The offset told is that of the field itself, not of the place it points to.
  facts = FactsAt(place, PartRefusal::IndexInsideHeader, IndexPositionFieldAt(place.Base));
  facts.IndexPosition = indexPosition;
  return facts.Reason;
}

PartRefusal DecodePartHeader(const std::uint8_t* header, const PartPlace& place, PartHeader& fields,
                             RefusalFacts& facts) {
  // PartSize is handed on unjudged; the index position alone decides the result.
  fields.PartSize = GetInt32(header + kPartSizeOffset);
  return DecodeIndexPosition(header + kIndexPositionOffset, place, fields.IndexPosition, facts);
}

PartRefusal DecodeIndexCounts(const std::uint8_t* counts, std::int64_t at, const PartPlace& place,
                              IndexCounts& fields, RefusalFacts& facts) {
  fields.Count = GetInt16(counts + kCountOffset);
  fields.Capacity = GetInt16(counts + kCapacityOffset);
  fields.GrowthStep = GetInt16(counts + kGrowthStepOffset);
  // The bytes available are counted from the counts themselves, so they include these six. Both
  // faults of the check become the one refusal below.
  if (CheckIndexCounts(fields.Count, fields.Capacity, place.DataSize - at) == PartFault::None)
    return PartRefusal::None;
  facts = FactsAt(place, PartRefusal::CountsDoNotFit, at);
  facts.Count = fields.Count;
  facts.Capacity = fields.Capacity;
  return facts.Reason;
}

// One pass over the entries, the whole of an open's cost for a large index:
// the fields are taken straight from the bytes, each key compared with the
// one before it where it lies.
PartRefusal DecodeIndexEntries(const IndexEntriesIn& in, const PartPlace& place, IndexEntriesOut& out,
                               RefusalFacts& facts) {
  const std::uint8_t* bytes = in.Bytes;
  std::size_t length = in.Length;
  std::size_t at = 0;
  std::size_t untilMark = 0;
  EntryChecks checks(place.Base, in.IndexPosition, place.DataSize);
  for (std::int16_t i = 0; i < in.Count; ++i) {
    // The countdown starts at 0, so entry 0 is marked. With a stride of 4 it is then set to 3 and
    // reaches 0 again at entry 4, which goes to Marks[1]. Stride must be at least 1, as it also
    // divides.
    if (in.Marks != nullptr && untilMark-- == 0) {
      in.Marks[static_cast<std::size_t>(i) / in.Stride] = static_cast<std::uint32_t>(at);
      untilMark = in.Stride - 1;
    }
    std::size_t keyAt = at + kEntryLeastBytes;
    // The key's length byte is the last of the fixed bytes. When those do not fit, it is left
    // unread and taken as 0, and the test below still refuses the entry because keyAt alone passes
    // the length.
    std::size_t keyLength = keyAt <= length ? bytes[keyAt - 1] : 0;
    if (keyAt + keyLength > length) {
      facts = FactsAt(place, PartRefusal::EntriesCutShort, in.From + static_cast<std::int64_t>(at));
      // Entries are told counting from 1.
      facts.Entry = i + 1;
      facts.Count = in.Count;
      return facts.Reason;
    }
    std::int32_t position = GetInt32(bytes + at + kEntryPositionOffset);
    std::int32_t size = GetInt32(bytes + at + kEntrySizeOffset);
    PartFault fault = checks.Next(position, size, bytes + keyAt, keyLength);
    if (fault != PartFault::None) {
      facts = FactsAt(place, RefusalOf(fault), in.From + static_cast<std::int64_t>(at));
      facts.Entry = i + 1;
      facts.Count = in.Count;
      // This points into the caller's bytes, which must stay alive as long as the facts are used.
      facts.Key = bytes + keyAt;
      facts.KeyLength = keyLength;
      facts.EntryPosition = position;
      facts.EntrySize = size;
      facts.IndexPosition = in.IndexPosition;
      return facts.Reason;
    }
    at = keyAt + keyLength;
  }
  // An index of no entries arrives here with at 0 and still needs its one byte, giving Used 1. Out
  // is written only on success.
  if (at >= length) {
    facts = FactsAt(place, PartRefusal::NoDuplicatesByte, in.From + static_cast<std::int64_t>(at));
    return facts.Reason;
  }
  out.AllowDuplicates = bytes[at];
  out.Used = at + 1;
  return PartRefusal::None;
}

}  // namespace marvek::formats
