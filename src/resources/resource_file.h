// SPDX-License-Identifier: MIT
// ResourceFile: named objects (items) kept inside a stream as one resource
// part, which may stand on its own or behind other data such as an
// executable image or a chain of blocks.
//
// Layout of a part (little-endian), at BasePosition:
//   header   "FBPR", PartSize (int32: header, records and index), IndexPosition
//            (int32, relative to BasePosition)
//   records  one object record per stored item, from BasePosition + 12, in
//            the order stored; a replaced record stays, unreferenced
//   index    the ResourceIndex body, at BasePosition + IndexPosition
//   trailer  "FBBL", BackDistance = PartSize + 8, at BasePosition + PartSize
// Records are only appended: a file never shrinks and nothing is moved.
//
// Open walks from block header to block header, starting at the stream's
// position, to find an existing part (formats/executable_walk.h); finding
// none it prepares a new, empty part where the walk stopped, or at the end
// of the stream when the walk went through an "NE" header, so an executable
// stays whole. Then it reads the part's header and its index, which the
// part's one decoder (formats/part_decoding.h) takes apart and checks, and
// keeps the index's bytes as the entries a store changes. What it
// cannot accept puts the stream in error and is kept in Refusal (OpenFault)
// with the offset where it was met:
//   OsFailure with EINVAL: a walk that returns to a position already
//     visited, leads before the start or past the end, or has passed an
//     "MZ" header (and no "NE" one) and stops inside the stream anywhere but
//     at its end; and the faults of the part's checks
//     (formats/part_checks.h): an index position inside the header, an
//     index that holds a key twice or out of order, an entry that points
//     outside the records;
//   ShortRead: an executable header, the part's header or the index cut
//     short, counts the file cannot hold.
// A stream that fails otherwise keeps its own status and gives ReadFailed.
// The caller tests Status; Refusal says why. So a part is never put into an
// executable image, over data behind one, or far past the end of a file.
//
// StoreItem writes the record over the old index and enters it under its
// key; a key the index does not hold, in an index that is full and does not
// grow (formats::IndexTakesNewKey), is not entered: the stream written to
// is put in error (EINVAL) and FullIndexKey names the key; StoreRecordBytes does the same with a record's
// bytes copied as they are from another stream (a compaction's). Flush writes index, trailer and header when
// something was stored; the destructor flushes and releases the index and the owned stream. None of them
// looks at Status: once the stream is in error they run through without touching the file.
#pragma once

#include <cstdint>
#include <span>

#include "base/counted_string.h"
#include "formats/executable_walk.h"
#include "formats/header_walk.h"
#include "formats/part_decoding.h"
#include "formats/part_refusal.h"
#include "formats/resource_part.h"
#include "resources/resource_index.h"
#include "resources/store_image.h"
#include "streams/stream.h"

namespace marvek {

// Why Open refused a stream. The first group is met on the walk, before any
// part is found; the rest in a part that was found.
enum class OpenFault : std::uint8_t {
  None,
  ReadFailed,       // the stream failed, or was in error already
  ForeignBytes,     // for a store: the walk stops, no part found, before the end (Offset: where; Value: the
                    // size)
  PartWouldBeLost,  // for a store: the part is found through bytes the store writes over (Value: the end
                    // of the furthest block read)
  WalkInCircle,     // a block header leads back to one already passed (Value: where to)
  WalkBeforeStart,  // a block header leads before the start (Value: where to)
  WalkPastEnd,      // a block header leads past the end (Value: where to)
  WalkInsideExecutable,  // the walk stops inside an executable image or behind it, not at its end
  ExecutableHeaderCutShort,
  HeaderCutShort,       // the part's header
  IndexInsideHeader,    // Value: the index position, inside the header or past 32 bits
  IndexBeyondEnd,       // Value: the file's size
  IndexCutShort,        // its counts or its entries end with the file (Value: the file's size)
  CountsDoNotFit,       // Value: the count, Limit: the capacity
  CountsPassTheEnd,     // more entries than the bytes behind them hold (Value: the count, Limit: the file's
                        // size)
  KeysOutOfOrder,       // Value: the entry's number, from 1; Offset is the entry's
  KeyRepeated,          // Value: the entry's number, from 1; Offset is the entry's
  EntryOutsideRecords,  // Value: the entry's number, from 1; Offset is the entry's
};

// True for the faults of a part that was found.
constexpr bool IsPartFault(OpenFault fault) { return fault >= OpenFault::HeaderCutShort; }

struct OpenRefusal {
  OpenFault Reason = OpenFault::None;
  std::int64_t Offset = 0;  // in the stream: the block, header, field or entry concerned
  std::int64_t Value = 0;   // what was read there, as the reason names it
  std::int64_t Limit = 0;
  // What the words of every program tell of it (formats/part_refusal.h),
  // for the faults of the walk and of a part found.
  formats::RefusalFacts Facts;
};

class ResourceFile : public StreamableObject {
 public:
  ResourceFile() = default;
  // Flushes, releases the index and its entries, destroys the stream.
  ~ResourceFile() override;

  // Takes ownership of stream (a heap object) and looks for a part in it.
  void Open(marvek::Stream* stream);
  // Writes item as one object record and enters it under key, replacing an
  // item of the same key. The item stays the caller's.
  void StoreItem(StreamableObject* item, LongString key);
  // Writes the size bytes at position at of from, unchanged, as the record
  // of the item key (a counted string, length byte first), replacing an
  // item of the same key.
  void StoreRecordBytes(const std::uint8_t* key, marvek::Stream& from, std::int32_t at, std::int32_t size);
  void Flush();
  // Writes index, trailer and header now, also of a part that holds no
  // item: a new part left empty is still a part.
  void WritePart();
  // Gives the stream back to a caller that keeps it (one given to Open
  // that is no heap object of the file's own): it is neither flushed into
  // nor destroyed by the file any more.
  void ReleaseStream();
  // For a store, after Open: a new part goes only where it overwrites
  // nothing, at the end of the stream (an empty one included), and a part
  // found is stored into only when the walk finds it again afterwards: the
  // blocks it was found through lie in front of the bytes a store writes.
  // Refuses a walk that stopped before the end (ForeignBytes) and a part
  // found through bytes the store would write over (PartWouldBeLost), with
  // the stream in error, and returns false.
  bool CheckStorePlace();
  // Reads the item stored under key (resource_item_loading.cc); null when
  // the key is not in the index, and then the stream is not touched.
  StreamableObject* LoadItem(const LongString& key);

  // The same steps as StoreItem and WritePart, into another stream than
  // the file's: a store made in memory first (StoreImage) and then written
  // with WriteStore. The index and the positions change as StoreItem and
  // WritePart change them.
  void StoreItemInto(marvek::Stream& to, StreamableObject* item, LongString key);
  void WritePartInto(marvek::Stream& to);
  // An image holds what is written to it whatever the pieces, so it takes
  // the index in runs of entries as they lie; a file's stream takes them
  // one write each, as its buffer has always been filled.
  void WritePartInto(StoreImage& to);
  // Writes the store made in image to the stream: the records, the index and
  // the trailer, then the header, then flushes.
  void WriteStore(const StoreImage& image);

  // The key of a store refused because the index is full and does not
  // grow; empty when none was.
  bool IndexWasFull() const { return indexWasFull_; }
  const LongString& FullIndexKey() const { return fullIndexKey_; }

  marvek::Stream* Stream = nullptr;
  bool Modified = false;
  // Open found an existing part's header (at BasePosition), whether or not
  // the rest of the part could be read.
  bool PartFound = false;
  std::int32_t BasePosition = 0;
  std::int32_t IndexPosition = 0;
  ResourceIndex Index;
  OpenRefusal Refusal;

 private:
  std::int64_t walkReadUpTo_ = 0;
  // How the search for the resource part ends.
  enum class PartSearch { Found, NotFound, Broken };
  PartSearch WalkToPart(bool& passedNewHeader);
  PartSearch RefuseWalk(OpenFault reason, formats::PartRefusal told, const formats::WalkOutcome& walk);
  bool ReadHeader();
  bool ReadIndexCounts();
  void LoadIndex();
  bool LoadIndexFrom(std::int32_t at, std::int64_t end, std::int32_t size);
  void WriteIndexTrailerHeader(marvek::Stream& to, bool inRuns);
  void RefuseEntries(formats::PartRefusal refused, const formats::RefusalFacts& facts, std::int32_t at,
                     std::int32_t size);
  void ReleaseOffsets(std::uint32_t* offsets) const;
  formats::PartPlace Place() const { return {BasePosition, dataSize_}; }
  // Notes the shared facts of a refusal (formats/part_refusal.h).
  void Tell(formats::PartRefusal reason, std::int64_t at);
  // The entry of key for a record written where the index stands, and the
  // positions once the record is written.
  ResourceIndexEntry* EnterRecord(const std::uint8_t* key);
  void EndRecord(marvek::Stream& to, ResourceIndexEntry* entry);
  // Records the fault and, unless the stream failed already, puts it in error.
  void Refuse(OpenFault reason, std::int64_t offset, std::int64_t value = 0, std::int64_t limit = 0);

  bool indexWasFull_ = false;
  LongString fullIndexKey_;
  std::int32_t partSize_ = 0;     // the header's, as the walk read it
  bool foundFromTheEnd_ = false;  // reached through the trailer at the file's end
  formats::IndexCounts indexCounts_;
  std::int64_t dataSize_ = 0;
};

}  // namespace marvek
