#include "resources/resource_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"
#include "formats/byte_cursor.h"
#include "formats/executable_walk.h"
#include "formats/part_checks.h"
#include "formats/resource_part.h"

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

void ResourceFile::Refuse(OpenFault reason, std::int64_t offset, std::int64_t value, std::int64_t limit) {
  Refusal = OpenRefusal{reason, offset, value, limit};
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
  BasePosition = Stream->Position();
  bool passedNewHeader = false;
  WalkEnd end = WalkToPart(passedNewHeader);
  PartFound = end == WalkEnd::Found;
  if (end == WalkEnd::Found && ReadHeader() && CheckIndexCounts()) {
    // What was loaded stays, refused or not: the index owns its entries.
    LoadIndex();
    return;
  }
  if (Stream->Status != Ok && Refusal.Reason == OpenFault::None)
    Refusal = {OpenFault::ReadFailed, BasePosition};
  // Behind an "NE" header the new part goes to the end, keeping the
  // executable whole.
  if (end == WalkEnd::NotFound && passedNewHeader) BasePosition = Stream->Size();
  IndexPosition = kResourceHeaderBytes;
  Index.Create(0, kResourceIndexGrowthStep);
}

// Moves BasePosition along the walk. The walk is a function of the position
// alone, so a position met twice means it would go round for ever; Brent's
// method finds that with one saved position, however long the chain is.
ResourceFile::WalkEnd ResourceFile::WalkToPart(bool& passedNewHeader) {
  std::int32_t saved = BasePosition;
  std::int32_t from = BasePosition;
  std::uint64_t power = 1;
  std::uint64_t steps = 0;
  bool passedExecutable = false;
  bool walked = false;
  for (;;) {
    std::int32_t size = Stream->Size();
    // Past the end there is nothing to find, and a part put there would
    // make a sparse file. Behind an "MZ" header a walk that stops anywhere
    // but at the end of the file would put the new part over the image or
    // over data that is not ours.
    bool stopsInsideExecutable = passedExecutable && !passedNewHeader && BasePosition != size;
    if (walked && BasePosition > size) {
      Refuse(OpenFault::WalkPastEnd, from, BasePosition);
      return WalkEnd::Broken;
    }
    if (BasePosition > Sub32(size, formats::kBlockHeaderBytes)) {
      if (!stopsInsideExecutable || Stream->Status != Ok) return WalkEnd::NotFound;
      Refuse(OpenFault::WalkInsideExecutable, BasePosition);
      return WalkEnd::Broken;
    }
    formats::WalkMove move;
    if (!ReadStep(size, move, passedExecutable)) return WalkEnd::NotFound;
    if (move.Step == formats::WalkStep::Found) return WalkEnd::Found;
    if (move.Step == formats::WalkStep::NotFound) {
      if (!stopsInsideExecutable) return WalkEnd::NotFound;
      Refuse(OpenFault::WalkInsideExecutable, BasePosition);
      return WalkEnd::Broken;
    }
    if (move.PassedNewHeader) passedNewHeader = passedExecutable = true;
    if (move.Next < 0 || move.Next == saved) {
      Refuse(move.Next < 0 ? OpenFault::WalkBeforeStart : OpenFault::WalkInCircle, BasePosition, move.Next);
      return WalkEnd::Broken;
    }
    from = BasePosition;
    BasePosition = move.Next;
    walked = true;
    if (++steps == power) {
      saved = move.Next;
      power *= 2;
      steps = 0;
    }
  }
}

// The block at BasePosition and where it leads; false when the stream
// failed, or an executable header is cut short.
bool ResourceFile::ReadStep(std::int32_t size, formats::WalkMove& move, bool& passedExecutable) {
  std::uint8_t block[formats::kExeHeaderBytes] = {};
  Stream->Seek(BasePosition);
  Stream->Read(block, formats::kBlockHeaderBytes);
  if (Stream->Status != Ok) return false;
  move = formats::StepWalk(block, false, BasePosition, size);
  if (move.Step != formats::WalkStep::NeedExeHeader) return true;
  passedExecutable = true;
  Stream->Read(block + formats::kBlockHeaderBytes, formats::kExeHeaderBytes - formats::kBlockHeaderBytes);
  if (Stream->Status == ShortRead) Refusal = {OpenFault::ExecutableHeaderCutShort, BasePosition};
  if (Stream->Status != Ok) return false;
  move = formats::StepWalk(block, true, BasePosition, size);
  return true;
}

// The part's header, at BasePosition. The walk has read its signature and
// PartSize; only IndexPosition is left.
bool ResourceFile::ReadHeader() {
  std::uint8_t field[4];
  std::int32_t fieldAt = BasePosition + formats::kIndexPositionOffset;
  Stream->Seek(fieldAt);
  Stream->Read(field, sizeof field);
  if (Stream->Status == ShortRead) Refusal = {OpenFault::HeaderCutShort, BasePosition};
  if (Stream->Status != Ok) return false;
  formats::ByteCursor cursor(field, sizeof field, fieldAt);
  cursor.I32(IndexPosition);
  // The next record would be written over the header, or where no 32-bit
  // position reaches.
  if (formats::CheckIndexPosition(BasePosition, IndexPosition) != formats::PartFault::None) {
    Refuse(OpenFault::IndexInsideHeader, fieldAt, IndexPosition);
    return false;
  }
  return true;
}

// The counts of the index, at BasePosition + IndexPosition. Counts that the
// bytes behind them cannot hold are refused before anything is allocated
// for them.
bool ResourceFile::CheckIndexCounts() {
  std::int32_t at = BasePosition + IndexPosition;
  std::int32_t size = Stream->Size();
  std::uint8_t counts[formats::kCountsBytes];
  Stream->Seek(at);
  Stream->Read(counts, sizeof counts);
  if (Stream->Status == ShortRead)
    Refusal = {at >= size ? OpenFault::IndexBeyondEnd : OpenFault::IndexCutShort, at, size};
  if (Stream->Status != Ok) return false;
  formats::ByteCursor cursor(counts, sizeof counts, at);
  std::int16_t count = 0;
  std::int16_t capacity = 0;
  cursor.I16(count);
  cursor.I16(capacity);
  formats::PartFault fault = formats::CheckIndexCounts(count, capacity, static_cast<std::int64_t>(size) - at);
  if (fault == formats::PartFault::CountsDoNotFit) Refuse(OpenFault::CountsDoNotFit, at, count, capacity);
  if (fault == formats::PartFault::CountsPassTheEnd) Refuse(OpenFault::CountsPassTheEnd, at, count, size);
  return fault == formats::PartFault::None;
}

void ResourceFile::LoadIndex() {
  std::int32_t at = BasePosition + IndexPosition;
  std::int32_t size = Stream->Size();
  Stream->Seek(at);
  Index.LoadFromStream(*Stream);
  if (Stream->Status == Ok) {
    CheckEntries();
  } else {
    Refusal = {Stream->Status == ShortRead ? OpenFault::IndexCutShort : OpenFault::ReadFailed, at, size};
  }
}

// The index is searched by halving: out of order it would hide stored
// items, and a store would add a second item under a key already held. A
// key held twice is refused whatever the duplicates byte says: a store
// replaces the item of its key, and with two entries it would replace one
// and leave the other. An entry outside the records would be written into
// every index after it.
bool ResourceFile::CheckEntries() {
  std::int64_t entryAt = static_cast<std::int64_t>(BasePosition) + IndexPosition + formats::kCountsBytes;
  formats::EntryChecks checks(BasePosition, IndexPosition, Stream->Size());
  for (std::int16_t i = 0; i < Index.ItemCount; ++i) {
    const ResourceIndexEntry* entry = Index.EntryAt(i);
    const std::uint8_t* key = EntryKey(entry);
    formats::PartFault fault = checks.Next(EntryItemPosition(entry), EntryItemSize(entry), key + 1, key[0]);
    if (fault != formats::PartFault::None) {
      Refuse(fault == formats::PartFault::KeyRepeated      ? OpenFault::KeyRepeated
             : fault == formats::PartFault::KeysOutOfOrder ? OpenFault::KeysOutOfOrder
                                                           : OpenFault::EntryOutsideRecords,
             entryAt, i + 1);
      return false;
    }
    entryAt += static_cast<std::int64_t>(EntryBytesForKey(key[0]));
  }
  return true;
}

bool ResourceFile::PlaceNewPartAtEnd() {
  if (PartFound || Stream->Status != Ok) return true;
  std::int32_t size = Stream->Size();
  if (Stream->Status != Ok || BasePosition == size) return true;
  Refuse(OpenFault::ForeignBytes, BasePosition, size);
  return false;
}

void ResourceFile::StoreItem(StreamableObject* item, LongString key) {
  std::int16_t i = 0;
  ResourceIndexEntry* entry = nullptr;
  if (Index.FindKey(key.Counted(), i)) {
    entry = Index.EntryAt(i);
  } else {
    entry = MakeResourceIndexEntry(key.Counted());
    Index.InsertAt(i, entry);
  }
  SetEntryItemPosition(entry, IndexPosition);
  // A part placed so near the 32-bit limit that its next record's position
  // does not fit would wrap round and overwrite the start of the stream.
  long long recordAt = static_cast<long long>(BasePosition) + IndexPosition;
  if (recordAt < 0 || recordAt > INT32_MAX) Stream->ReportError(OsFailure, EFBIG);
  Stream->Seek(Add32(BasePosition, IndexPosition));
  Stream->PutObject(item);
  IndexPosition = Sub32(Stream->Position(), BasePosition);
  SetEntryItemSize(entry, Sub32(IndexPosition, EntryItemPosition(entry)));
  Modified = true;
}

void ResourceFile::Flush() {
  if (!Modified) return;
  Stream->Seek(Add32(BasePosition, IndexPosition));
  Index.StoreToStream(*Stream);
  std::int32_t partSize = Sub32(Stream->Position(), BasePosition);
  Stream->Write(formats::kTrailerSignature, formats::kSignatureBytes);
  WriteField(*Stream, Add32(partSize, kResourceTrailerBytes));
  Stream->Seek(BasePosition);
  Stream->Write(formats::kPartSignature, formats::kSignatureBytes);
  WriteField(*Stream, partSize);
  WriteField(*Stream, IndexPosition);
  Stream->Flush();
  Modified = false;
}

}  // namespace marvek
