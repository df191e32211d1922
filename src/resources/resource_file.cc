// SPDX-License-Identifier: MIT
#include "resources/resource_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/heap.h"
#include "formats/byte_cursor.h"
#include "formats/coding.h"
#include "formats/executable_walk.h"
#include "formats/header_walk.h"
#include "formats/object_record.h"
#include "formats/part_checks.h"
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

// The bytes Open keeps of a part's index and trailer, read as the stream
// they came from: positions are the stream's, and reading past them fails
// as the end of the stream would (RanOut tells it from a malformed body).
class KeptBytesStream : public Stream {
 public:
  KeptBytesStream(const std::uint8_t* bytes, std::size_t count, std::int32_t at, std::int32_t size)
      : bytes_(bytes), count_(count), at_(at), size_(size) {}
  std::int32_t Position() override { return Status == Ok ? at_ + static_cast<std::int32_t>(next_) : -1; }
  std::int32_t Size() override { return Status == Ok ? size_ : -1; }
  void Read(void* buffer, std::uint16_t count) override {
    if (Status == Ok && next_ + count > count_) {
      ranOut_ = true;
      ReportError(ShortRead, 0);
    }
    if (Status != Ok) {
      std::memset(buffer, 0, count);
      return;
    }
    std::memcpy(buffer, bytes_ + next_, count);
    next_ += count;
  }
  void Seek(std::int32_t position) override {
    if (Status == Ok) next_ = position < at_ ? count_ + 1 : static_cast<std::size_t>(position - at_);
  }
  void Truncate() override {}
  void Write(const void*, std::uint16_t) override {
    if (Status == Ok) ReportError(OsFailure, EBADF);
  }
  bool RanOut() const { return ranOut_; }

 private:
  const std::uint8_t* bytes_;
  std::size_t count_;
  std::size_t next_ = 0;
  std::int32_t at_;
  std::int32_t size_;
  bool ranOut_ = false;
};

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
  indexCount_ = 0;
  dataSize_ = Stream->Status == Ok ? Stream->Size() : 0;
  BasePosition = Stream->Position();
  bool passedNewHeader = false;
  PartSearch end = WalkToPart(passedNewHeader);
  PartFound = end == PartSearch::Found;
  foundFromTheEnd_ = PartFound && passedNewHeader;
  if (end == PartSearch::Found && ReadHeader() && CheckIndexCounts()) {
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
  std::int32_t fieldAt = BasePosition + formats::kIndexPositionOffset;
  Stream->Seek(fieldAt);
  Stream->Read(field, sizeof field);
  if (Stream->Status == ShortRead) {
    Refusal = {OpenFault::HeaderCutShort, BasePosition, 0, 0, {}};
    Tell(formats::PartRefusal::HeaderCutShort, BasePosition);
  }
  if (Stream->Status != Ok) return false;
  formats::ByteCursor cursor(field, sizeof field, fieldAt);
  cursor.I32(IndexPosition);
  // The next record would be written over the header, or where no 32-bit
  // position reaches.
  if (formats::CheckIndexPosition(BasePosition, IndexPosition) != formats::PartFault::None) {
    Refuse(OpenFault::IndexInsideHeader, fieldAt, IndexPosition);
    Tell(formats::PartRefusal::IndexInsideHeader, fieldAt);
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
  if (Stream->Status == ShortRead) {
    Refusal = {at >= size ? OpenFault::IndexBeyondEnd : OpenFault::IndexCutShort, at, size, 0, {}};
    Tell(at >= size ? formats::PartRefusal::IndexBeyondEnd : formats::PartRefusal::IndexCutShort, at);
  }
  if (Stream->Status != Ok) return false;
  formats::ByteCursor cursor(counts, sizeof counts, at);
  std::int16_t count = 0;
  std::int16_t capacity = 0;
  cursor.I16(count);
  cursor.I16(capacity);
  formats::PartFault fault = formats::CheckIndexCounts(count, capacity, static_cast<std::int64_t>(size) - at);
  if (fault == formats::PartFault::CountsDoNotFit) Refuse(OpenFault::CountsDoNotFit, at, count, capacity);
  if (fault == formats::PartFault::CountsPassTheEnd) Refuse(OpenFault::CountsPassTheEnd, at, count, size);
  if (fault != formats::PartFault::None) {
    Tell(formats::PartRefusal::CountsDoNotFit, at);
    Refusal.Facts.Count = count;
    Refusal.Facts.Capacity = capacity;
  }
  indexCount_ = count;
  return fault == formats::PartFault::None;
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
  if (end > at && end - at <= formats::IndexMostBytes(formats::kMaxCapacity) && LoadIndexFrom(at, end, size))
    return;
  std::int64_t longest = at + formats::IndexMostBytes(indexCount_);
  LoadIndexFrom(at, longest < size ? longest : size, size);
}

// Reads the index from at to end in one read and loads it from those bytes,
// which are dropped then. False when the index runs on past end inside the
// stream.
bool ResourceFile::LoadIndexFrom(std::int32_t at, std::int64_t end, std::int32_t size) {
  auto bytes = static_cast<std::size_t>(end - at);
  auto* tail = static_cast<std::uint8_t*>(Allocate(bytes));
  Stream->Seek(at);
  Stream->ReadBytes(tail, bytes);
  bool loaded = true;
  if (Stream->Status != Ok) {
    Refusal = {
        Stream->Status == ShortRead ? OpenFault::IndexCutShort : OpenFault::ReadFailed, at, size, 0, {}};
    Tell(formats::PartRefusal::IndexCutShort, at);
  } else {
    KeptBytesStream kept(tail, bytes, at, size);
    Index.LoadFromStream(kept);
    if (kept.Status == Ok) {
      CheckEntries();
    } else if (kept.RanOut() && end < size) {
      loaded = false;
    } else {
      Stream->ReportError(ShortRead, 0);
      Refusal = {OpenFault::IndexCutShort, at, size, 0, {}};
      TellWhereEntriesEnd(tail, bytes, at);
    }
  }
  Release(tail, bytes);
  return loaded;
}

// The index's bytes end with the data: inside which entry, or before the
// duplicates byte.
void ResourceFile::TellWhereEntriesEnd(const std::uint8_t* index, std::size_t bytes, std::int32_t at) {
  std::size_t end = 0;
  std::int32_t entry = 0;
  Tell(formats::PartRefusal::IndexCutShort, at);
  if (bytes < formats::kCountsBytes ||
      formats::FindEntriesEnd(index + formats::kCountsBytes, bytes - formats::kCountsBytes, indexCount_, end,
                              entry))
    return;
  Tell(entry == 0 ? formats::PartRefusal::NoDuplicatesByte : formats::PartRefusal::EntriesCutShort, at);
  Refusal.Facts.Entry = entry;
  Refusal.Facts.Count = indexCount_;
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
      Tell(fault == formats::PartFault::KeyRepeated      ? formats::PartRefusal::KeyRepeated
           : fault == formats::PartFault::KeysOutOfOrder ? formats::PartRefusal::KeysOutOfOrder
                                                         : formats::PartRefusal::EntryOutsideRecords,
           entryAt);
      Refusal.Facts.Entry = i + 1;
      Refusal.Facts.EntryPosition = EntryItemPosition(entry);
      Refusal.Facts.EntrySize = EntryItemSize(entry);
      // The key stays the index's, which the file keeps until it is opened
      // again or destroyed.
      Refusal.Facts.Key = key + 1;
      Refusal.Facts.KeyLength = key[0];
      return false;
    }
    entryAt += static_cast<std::int64_t>(EntryBytesForKey(key[0]));
  }
  return true;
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

void ResourceFile::WritePartInto(marvek::Stream& to) {
  to.Seek(Add32(BasePosition, IndexPosition));
  Index.StoreToStream(to);
  std::int32_t partSize = Sub32(to.Position(), BasePosition);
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
