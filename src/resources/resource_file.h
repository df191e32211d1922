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
// position, to find an existing part ("MZ" executable header, "NE" header,
// "FB" blocks "PR", "BL", "HF", "OV", "NB" "02"); finding none it prepares a
// new, empty part where the walk stopped, or at the end of the stream when
// the walk went through an "NE" header, so an executable stays whole. A walk
// that returns to a position already visited, leads before the start of the
// stream or past its end, or has passed an "MZ" header (and no "NE" one) and
// stops inside the stream anywhere but at its end (on bytes that are no
// block, or fewer than 8 of them), an executable header or an index that
// cannot be read whole, an index position inside the header, and an index
// that holds a key twice (whatever its duplicates byte says), put the stream
// in error (OsFailure with EINVAL for a broken walk, index position or key
// order, ShortRead for data cut short); Open tells nothing else, the caller
// tests Status. So a part is never put into an executable image, over data
// behind one, or far past the end of a file.
//
// StoreItem writes the record over the old index and enters it under its
// key; Flush writes index, trailer and header when something was stored;
// the destructor flushes and releases the index and the owned stream. None
// of them looks at Status: once the stream is in error they run through
// without touching the file.
#pragma once

#include <cstdint>

#include "resources/resource_index.h"
#include "streams/stream.h"
#include "base/counted_string.h"

namespace marvek {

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
  void Flush();
  // Reads the item stored under key (resource_item_loading.cc); null when
  // the key is not in the index, and then the stream is not touched.
  StreamableObject* LoadItem(const LongString& key);

  marvek::Stream* Stream = nullptr;
  bool Modified = false;
  std::int32_t BasePosition = 0;
  std::int32_t IndexPosition = 0;
  ResourceIndex Index;
};

// Signatures and sizes of the resource part.
constexpr std::int32_t kResourceHeaderBytes = 12;
constexpr std::int32_t kResourceTrailerBytes = 8;
constexpr std::int16_t kResourceIndexGrowthStep = 8;

}  // namespace marvek
