// The handles behind the C API: an opened file with its index, and a loaded
// item with its record. Each owns its blocks (malloc'd) and nothing is
// shared between handles, so separate handles work from separate threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "marvek/marvek.h"
#include "reader/byte_source.h"
#include "reader/record_scan.h"

namespace marvek::reader {

struct IndexEntry {
  std::int32_t Position;    // of the record, from the part's base
  std::int32_t Size;        // of the record
  const std::uint8_t* Key;  // into the file's index bytes
  std::uint8_t KeyLength;
  std::int64_t Offset;  // of the entry in the file
};

struct Line {
  const std::uint8_t* Bytes;  // into the item's record
  std::size_t Length;
};

// The index of a resource part, read by ReadPartIndex (part_index.h).
struct PartIndex {
  std::int32_t Base = 0;
  std::int32_t PartSize = 0;
  std::int32_t IndexPosition = 0;
  std::uint8_t* Bytes = nullptr;  // the index as read
  IndexEntry* Entries = nullptr;
  std::size_t Count = 0;
};

void ReleasePartIndex(PartIndex& index);

}  // namespace marvek::reader

struct marvek_file {
  marvek::reader::ByteSource Source;
  marvek_kind Kind = MARVEK_STREAM_FILE;
  marvek::reader::PartIndex Index;
};

struct marvek_item {
  std::uint8_t* Record = nullptr;
  std::size_t Length = 0;
  std::int64_t Offset = 0;
  marvek::reader::RecordHead Head;
  marvek::reader::Line* Lines = nullptr;  // string lists only
  std::size_t LineCount = 0;
};
