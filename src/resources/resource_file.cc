// SPDX-License-Identifier: MIT
#include "resources/resource_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/heap.h"
#include "formats/coding.h"
#include "formats/executable_walk.h"
#include "formats/header_walk.h"
#include "formats/object_record.h"
#include "formats/part_checks.h"
#include "formats/part_decoding.h"
#include "formats/resource_part.h"
#include "streams/stream_copy.h"
#include "streams/stream_walk_bytes.h"

namespace marvek {
namespace {

std::int32_t Add32(std::int32_t a, std::int32_t b) { return Wrap32(static_cast<long long>(a) + b); }
std::int32_t Sub32(std::int32_t a, std::int32_t b) { return Wrap32(static_cast<long long>(a) - b); }

void WriteField(Stream& stream, std::int32_t value) {
  std::uint8_t field[4];
  PutInt32(field, value);
  stream.Write(field, sizeof field);
}

// The faults of data cut short or counts it cannot hold end as ShortRead;
// the rest as a request the file cannot grant.
bool EndsAsShortRead(OpenFault reason) {
  switch (reason) {
    case OpenFault::ExecutableHeaderCutShort:
    case OpenFault::HeaderCutShort:
    case OpenFault::IndexBeyondEnd:
    case OpenFault::IndexCutShort:
    case OpenFault::CountsDoNotFit:
    case OpenFault::CountsPassTheEnd:
      return true;
    default:
      return false;
  }
}

}  // namespace

ResourceFile::~ResourceFile() {
  Flush();
  Index.DisposeAll();
  Index.SetCapacity(0);
  delete Stream;
  Stream = nullptr;
}

void ResourceFile::Tell(formats::PartRefusal reason, std::int64_t at) {
  Refusal.Facts.Reason = reason;
  Refusal.Facts.At = at;
  Refusal.Facts.Base = BasePosition;
  Refusal.Facts.IndexPosition = IndexPosition;
  Refusal.Facts.DataSize = dataSize_;
}

void ResourceFile::Refuse(OpenFault reason, std::int64_t offset, std::int64_t value, std::int64_t limit) {
  Refusal = OpenRefusal{reason, offset, value, limit, {}};
  if (Stream->Status != Ok) return;
  if (EndsAsShortRead(reason)) {
    Stream->ReportError(ShortRead, 0);
  } else {
    Stream->ReportError(OsFailure, EINVAL);
  }
}

void ResourceFile::Open(marvek::Stream* stream) {
  Stream = stream;
  Modified = false;
  Refusal = OpenRefusal{};
  indexWasFull_ = false;
  fullIndexKey_.Clear();
  walkReadUpTo_ = 0;
  partSize_ = 0;
  foundFromTheEnd_ = false;
  indexCounts_ = {};
  dataSize_ = Stream->Status == Ok ? Stream->Size() : 0;
  BasePosition = Stream->Position();
  bool passedNewHeader = false;
  PartSearch end = WalkToPart(passedNewHeader);
  PartFound = end == PartSearch::Found;
  foundFromTheEnd_ = PartFound && passedNewHeader;
  if (end == PartSearch::Found && ReadHeader() && ReadIndexCounts()) {
    // What was loaded stays, refused or not: the index owns its entries.
    LoadIndex();
    return;
  }
  if (Stream->Status != Ok && Refusal.Reason == OpenFault::None)
    Refusal = {OpenFault::ReadFailed, BasePosition, 0, 0, {}};
  // Behind an "NE", ELF or PE header the new part goes to the end,
  // keeping the executable whole.
  if (end == PartSearch::NotFound && passedNewHeader) BasePosition = Stream->Size();
  IndexPosition = formats::kPartHeaderBytes;
  Index.Create(0, formats::kIndexGrowthStep);
}

// Moves BasePosition along the walk and refuses what the walk refuses.
// Behind an "MZ" header (and no "NE" one) a walk that stops anywhere but at
// the end of the stream would put a new part over the image or over data
// that is not ours.
ResourceFile::PartSearch ResourceFile::WalkToPart(bool& passedNewHeader) {
  StreamWalkBytes bytes(*Stream);
  formats::WalkOutcome walk = formats::WalkHeaders(bytes, BasePosition);
  BasePosition = walk.Position;
  passedNewHeader = walk.PassedNewHeader;
  walkReadUpTo_ = walk.ReadUpTo;
  partSize_ = walk.PartSize;
  switch (walk.Fault) {
    case formats::WalkFault::None:
      break;
    case formats::WalkFault::ReadFailed:
      return PartSearch::NotFound;
    case formats::WalkFault::ExeHeaderCutShort:
      return RefuseWalk(OpenFault::ExecutableHeaderCutShort, formats::PartRefusal::ExecutableHeaderCutShort,
                        walk);
    case formats::WalkFault::PastEnd:
      return RefuseWalk(OpenFault::WalkPastEnd, formats::PartRefusal::WalkPastEnd, walk);
    case formats::WalkFault::BeforeStart:
      return RefuseWalk(OpenFault::WalkBeforeStart, formats::PartRefusal::WalkBeforeStart, walk);
    case formats::WalkFault::InCircle:
      return RefuseWalk(OpenFault::WalkInCircle, formats::PartRefusal::WalkInCircle, walk);
  }
  if (walk.Found) return PartSearch::Found;
  if (walk.PassedExecutable && !walk.PassedNewHeader && BasePosition != Stream->Size() &&
      Stream->Status == Ok) {
    Refuse(OpenFault::WalkInsideExecutable, BasePosition);
    Tell(formats::PartRefusal::WalkInsideExecutable, BasePosition);
    return PartSearch::Broken;
  }
  return PartSearch::NotFound;
}

ResourceFile::PartSearch ResourceFile::RefuseWalk(OpenFault reason, formats::PartRefusal told,
                                                  const formats::WalkOutcome& walk) {
  // The executable header cut short names no block it leads to.
  Refuse(reason, walk.FaultAt, reason == OpenFault::ExecutableHeaderCutShort ? 0 : walk.LeadsTo);
  Tell(told, walk.FaultAt);
  Refusal.Facts.LeadsTo = walk.LeadsTo;
  return PartSearch::Broken;
}

// The part's header, at BasePosition. The walk has read its signature and
// PartSize; only IndexPosition is left.
bool ResourceFile::ReadHeader() {
  std::uint8_t field[4];
  auto fieldAt = static_cast<std::int32_t>(formats::IndexPositionFieldAt(BasePosition));
  Stream->Seek(fieldAt);
  Stream->Read(field, sizeof field);
  if (Stream->Status == ShortRead) {
    Refusal = {OpenFault::HeaderCutShort, BasePosition, 0, 0, {}};
    Tell(formats::PartRefusal::HeaderCutShort, BasePosition);
  }
  if (Stream->Status != Ok) return false;
  // The next record would be written over the header, or where no 32-bit
  // position reaches.
  formats::RefusalFacts facts;
  if (formats::DecodeIndexPosition(field, Place(), IndexPosition, facts) != formats::PartRefusal::None) {
    Refuse(OpenFault::IndexInsideHeader, fieldAt, IndexPosition);
    Refusal.Facts = facts;
    return false;
  }
  return true;
}

// The counts of the index, at BasePosition + IndexPosition. Counts that the
// bytes behind them cannot hold are refused before anything is allocated
// for them.
bool ResourceFile::ReadIndexCounts() {
  std::int32_t at = BasePosition + IndexPosition;
  std::int32_t size = Stream->Size();
  std::uint8_t counts[formats::kCountsBytes];
  Stream->Seek(at);
  Stream->Read(counts, sizeof counts);
  if (Stream->Status == ShortRead) {
    Refusal = {at >= size ? OpenFault::IndexBeyondEnd : OpenFault::IndexCutShort, at, size, 0, {}};
    Tell(at >= size ? formats::PartRefusal::IndexBeyondEnd : formats::PartRefusal::IndexCutShort, at);
  }
  if (Stream->Status != Ok) return false;
  formats::RefusalFacts facts;
  formats::PartRefusal refused = formats::DecodeIndexCounts(counts, at, Place(), indexCounts_, facts);
  if (refused == formats::PartRefusal::None) return true;
  if (formats::CountsFit(indexCounts_.Count, indexCounts_.Capacity)) {
    Refuse(OpenFault::CountsPassTheEnd, at, indexCounts_.Count, size);
  } else {
    Refuse(OpenFault::CountsDoNotFit, at, indexCounts_.Count, indexCounts_.Capacity);
  }
  Refusal.Facts = facts;
  return false;
}

// The index is read in one piece: as far as the header's PartSize says, or,
// where the index does not end there (damage), as far as its longest form
// for its counts reaches.
void ResourceFile::LoadIndex() {
  std::int32_t at = BasePosition + IndexPosition;
  std::int32_t size = Stream->Size();
  // The counts were read from a stream that holds at least them.
  if (Stream->Status != Ok) {
    Refusal = {OpenFault::ReadFailed, at, size, 0, {}};
    return;
  }
  if (size < at + formats::kCountsBytes) {
    Stream->ReportError(ShortRead, 0);
    Refusal = {OpenFault::IndexCutShort, at, size, 0, {}};
    Tell(formats::PartRefusal::IndexCutShort, at);
    return;
  }
  std::int64_t end = static_cast<std::int64_t>(BasePosition) + partSize_;
  if (end > size) end = size;
  // The part's own end is tried first; a part that says it ends before the
  // counts end is read as far as the counts say, as any cut index.
  if (end >= at + static_cast<std::int64_t>(formats::kCountsBytes) &&
      end - at <= formats::IndexMostBytes(formats::kMaxCapacity) && LoadIndexFrom(at, end, size))
    return;
  std::int64_t longest = at + formats::IndexMostBytes(indexCounts_.Count);
  LoadIndexFrom(at, longest < size ? longest : size, size);
}

// Reads the index from at to end in one read and decodes it there; the
// index keeps those bytes as its entries. False when the index runs on past
// end inside the stream.
bool ResourceFile::LoadIndexFrom(std::int32_t at, std::int64_t end, std::int32_t size) {
  // Callers give at least the counts, which were read before.
  auto bytes = static_cast<std::size_t>(end - at);
  auto* tail = static_cast<std::uint8_t*>(Allocate(bytes));
  Stream->Seek(at);
  Stream->ReadBytes(tail, bytes);
  if (Stream->Status != Ok) {
    Release(tail, bytes);
    Refusal = {
        Stream->Status == ShortRead ? OpenFault::IndexCutShort : OpenFault::ReadFailed, at, size, 0, {}};
    Tell(formats::PartRefusal::IndexCutShort, at);
    return true;
  }
  // The counts were read and checked before; the entries follow them.
  std::uint32_t* offsets = indexCounts_.Count > 0
                               ? static_cast<std::uint32_t*>(Allocate(
                                     sizeof(std::uint32_t) * static_cast<std::size_t>(indexCounts_.Count)))
                               : nullptr;
  formats::IndexEntriesIn in;
  in.Bytes = tail + formats::kCountsBytes;
  in.Length = bytes - formats::kCountsBytes;
  in.From = static_cast<std::int64_t>(at) + formats::kCountsBytes;
  in.IndexPosition = IndexPosition;
  in.Count = indexCounts_.Count;
  in.Marks = offsets;
  formats::IndexEntriesOut out;
  formats::RefusalFacts facts;
  formats::PartRefusal refused = formats::DecodeIndexEntries(in, Place(), out, facts);
  bool cutShort =
      refused == formats::PartRefusal::EntriesCutShort || refused == formats::PartRefusal::NoDuplicatesByte;
  if (cutShort && end < size) {
    ReleaseOffsets(offsets);
    Release(tail, bytes);
    return false;
  }
  // The index keeps the bytes also when it refuses them: the words of the
  // refusal quote a key from among them.
  Index.TakeEntries(tail, bytes, formats::kCountsBytes,
                    refused == formats::PartRefusal::None
                        ? indexCounts_
                        : formats::IndexCounts{0, 0, formats::kIndexGrowthStep},
                    out.AllowDuplicates, offsets);
  ReleaseOffsets(offsets);
  if (refused != formats::PartRefusal::None) RefuseEntries(refused, facts, at, size);
  return true;
}

void ResourceFile::ReleaseOffsets(std::uint32_t* offsets) const {
  if (offsets != nullptr)
    Release(offsets, sizeof(std::uint32_t) * static_cast<std::size_t>(indexCounts_.Count));
}

// An index cut short by the end of the data, or one the checks refuse. The
// index is searched by halving: out of order it would hide stored items,
// and a store would add a second item under a key already held. A key held
// twice is refused whatever the duplicates byte says: a store replaces the
// item of its key, and with two entries it would replace one and leave the
// other. An entry outside the records would be written into every index
// after it.
void ResourceFile::RefuseEntries(formats::PartRefusal refused, const formats::RefusalFacts& facts,
                                 std::int32_t at, std::int32_t size) {
  switch (refused) {
    case formats::PartRefusal::EntriesCutShort:
    case formats::PartRefusal::NoDuplicatesByte:
      Stream->ReportError(ShortRead, 0);
      Refusal = {OpenFault::IndexCutShort, at, size, 0, {}};
      break;
    case formats::PartRefusal::KeyRepeated:
      Refuse(OpenFault::KeyRepeated, facts.At, facts.Entry);
      break;
    case formats::PartRefusal::KeysOutOfOrder:
      Refuse(OpenFault::KeysOutOfOrder, facts.At, facts.Entry);
      break;
    default:
      Refuse(OpenFault::EntryOutsideRecords, facts.At, facts.Entry);
      break;
  }
  Refusal.Facts = facts;
}

bool ResourceFile::CheckStorePlace() {
  if (Stream->Status != Ok) return true;
  if (PartFound) {
    // A store writes the header and everything from the index on. A block
    // the walk read that reaches past the part's start stands in the
    // header (an executable header whose new-header field is the index
    // position) or in the part behind it: rewritten, it no longer leads here.
    if (walkReadUpTo_ > static_cast<std::int64_t>(BasePosition)) {
      Refuse(OpenFault::PartWouldBeLost, BasePosition, walkReadUpTo_);
      return false;
    }
    // Behind an "NE", ELF or PE header the part is found through the
    // trailer in the file's last bytes; a store keeps it there only where
    // the part, with its trailer, ends the file.
    std::int32_t size = Stream->Size();
    std::int64_t partEnd = static_cast<std::int64_t>(BasePosition) + partSize_ + formats::kTrailerBytes;
    if (!foundFromTheEnd_ || Stream->Status != Ok || partEnd == size) return true;
    Refuse(OpenFault::PartWouldBeLost, BasePosition, size);
    return false;
  }
  std::int32_t size = Stream->Size();
  if (Stream->Status != Ok || BasePosition == size) return true;
  Refuse(OpenFault::ForeignBytes, BasePosition, size);
  return false;
}

ResourceIndexEntry* ResourceFile::EnterRecord(const std::uint8_t* key) {
  std::int16_t i = 0;
  ResourceIndexEntry* entry = nullptr;
  if (Index.FindKey(key, i)) {
    entry = Index.EntryAt(i);
  } else if (!formats::IndexTakesNewKey(Index.ItemCount, Index.Capacity, Index.GrowthStep)) {
    indexWasFull_ = true;
    fullIndexKey_.AssignCounted(key);
    return nullptr;
  } else {
    entry = MakeResourceIndexEntry(key);
    Index.InsertAt(i, entry);
  }
  SetEntryItemPosition(entry, IndexPosition);
  return entry;
}

void ResourceFile::EndRecord(marvek::Stream& to, ResourceIndexEntry* entry) {
  IndexPosition = Sub32(to.Position(), BasePosition);
  SetEntryItemSize(entry, Sub32(IndexPosition, EntryItemPosition(entry)));
  Modified = true;
}

void ResourceFile::StoreItem(StreamableObject* item, LongString key) { StoreItemInto(*Stream, item, key); }

void ResourceFile::StoreItemInto(marvek::Stream& to, StreamableObject* item, LongString key) {
  ResourceIndexEntry* entry = EnterRecord(key.Counted());
  if (entry == nullptr) {
    if (to.Status == Ok) to.ReportError(OsFailure, EINVAL);
    return;
  }
  // A part placed so near the 32-bit limit that its next record's position
  // does not fit would wrap round and overwrite the start of the stream.
  long long recordAt = static_cast<long long>(BasePosition) + IndexPosition;
  if (recordAt < 0 || recordAt > INT32_MAX) to.ReportError(OsFailure, EFBIG);
  to.Seek(Add32(BasePosition, IndexPosition));
  to.PutObject(item);
  EndRecord(to, entry);
}

void ResourceFile::StoreRecordBytes(const std::uint8_t* key, marvek::Stream& from, std::int32_t at,
                                    std::int32_t size) {
  ResourceIndexEntry* entry = EnterRecord(key);
  if (entry == nullptr) {
    if (Stream->Status == Ok) Stream->ReportError(OsFailure, EINVAL);
    return;
  }
  // The record's size is known: one that would end past the 32-bit
  // positions is refused before a byte of it is written, and a stream that
  // failed already keeps its own error.
  long long recordAt = static_cast<long long>(BasePosition) + IndexPosition;
  if (recordAt + size > INT32_MAX && Stream->Status == Ok) Stream->ReportError(OsFailure, EFBIG);
  Stream->Seek(Add32(BasePosition, IndexPosition));
  CopyBytes(from, at, size, *Stream);
  EndRecord(*Stream, entry);
}

void ResourceFile::Flush() {
  if (Modified) WritePart();
}

void ResourceFile::WritePart() { WritePartInto(*Stream); }

void ResourceFile::WritePartInto(marvek::Stream& to) { WriteIndexTrailerHeader(to, false); }

void ResourceFile::WritePartInto(StoreImage& to) { WriteIndexTrailerHeader(to, true); }

void ResourceFile::WriteIndexTrailerHeader(marvek::Stream& to, bool inRuns) {
  to.Seek(Add32(BasePosition, IndexPosition));
  if (inRuns) {
    Index.StoreInRuns(to);
  } else {
    Index.StoreToStream(to);
  }
  std::int32_t partSize = Sub32(to.Position(), BasePosition);
  // A part found through the trailer in the file's last bytes keeps its
  // trailer there: where the new index ends short of the part's old end
  // (the old part held bytes behind its index), zeros fill the part to it.
  if (foundFromTheEnd_ && partSize < partSize_) {
    static constexpr std::uint8_t kZeros[256] = {};
    for (std::int32_t left = partSize_ - partSize; left > 0 && to.Status == Ok; left -= 256)
      to.Write(kZeros, static_cast<std::uint16_t>(left < 256 ? left : 256));
    partSize = partSize_;
  }
  to.Write(formats::kTrailerSignature, formats::kSignatureBytes);
  WriteField(to, Add32(partSize, formats::kTrailerBytes));
  to.Seek(BasePosition);
  to.Write(formats::kPartSignature, formats::kSignatureBytes);
  WriteField(to, partSize);
  WriteField(to, IndexPosition);
  to.Flush();
  Modified = false;
}

// The header last, as WritePart writes it.
void ResourceFile::WriteStore(const StoreImage& image) {
  Stream->Seek(static_cast<std::int32_t>(image.TailAt()));
  Stream->WriteBytes(image.Tail().data(), image.Tail().size());
  Stream->Seek(static_cast<std::int32_t>(image.HeaderAt()));
  Stream->Write(image.Header().data(), static_cast<std::uint16_t>(image.Header().size()));
  Stream->Flush();
  Modified = false;
}

void ResourceFile::ReleaseStream() {
  Stream = nullptr;
  Modified = false;
}

}  // namespace marvek
