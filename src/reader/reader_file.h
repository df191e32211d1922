// SPDX-License-Identifier: MIT
// The handles behind the C API: an opened file with its index, and a loaded
// item with its record. Each owns its blocks (malloc'd) and nothing is
// shared between handles, so separate handles work from separate threads.
//
// An opened file keeps the index as it stands in the file (its entries,
// 9 + L bytes each, in place), the offset of every kMarkStride-th entry and
// a window of the records its loads read (ByteSource); entries are decoded
// where they are needed. A file opened from memory keeps even the index in
// the caller's buffer, and reads its records there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "marvek/marvek.h"
#include "reader/byte_source.h"
#include "reader/change_watch.h"
#include "reader/record_scan.h"

namespace marvek::reader {

struct IndexEntry {
  std::int32_t Position = 0;          // of the record, from the part's base
  std::int32_t Size = 0;              // of the record
  const std::uint8_t* Key = nullptr;  // into the file's index bytes
  std::uint8_t KeyLength = 0;
  std::int64_t Offset = 0;  // of the entry in the file
};

struct Line {
  const std::uint8_t* Bytes;  // into the item's record
  std::size_t Length;
};

// Every kMarkStride-th entry's offset is kept: a lookup halves over those
// and steps over at most kMarkStride - 1 entries behind one.
constexpr std::size_t kMarkStride = 16;

// The index of a resource part, read by ReadPartIndex (part_index.h).
struct PartIndex {
  std::int32_t Base = 0;
  std::int32_t PartSize = 0;
  std::int32_t IndexPosition = 0;
  const std::uint8_t* Entries = nullptr;  // the first entry's bytes
  std::int64_t EntriesOffset = 0;         // where they stand in the file
  std::uint8_t* Owned = nullptr;          // Entries' block, null when in the caller's memory
  std::uint32_t* Marks = nullptr;         // of entries 0, kMarkStride, ...: offsets into Entries
  std::size_t Count = 0;
};

void ReleasePartIndex(PartIndex& index);
// Entry i (< Count) of an index that opened: its fields were checked then.
IndexEntry EntryAt(const PartIndex& index, std::size_t i);
// The entry of key, or false with at where it would stand.
bool FindEntry(const PartIndex& index, const std::uint8_t* key, std::size_t length, std::size_t& at);

}  // namespace marvek::reader

struct marvek_file {
  marvek::reader::ByteSource Source;
  marvek_kind Kind = MARVEK_STREAM_FILE;
  marvek::reader::PartIndex Index;
  marvek::reader::FileSnapshot Snapshot;  // of a file opened by path or descriptor
};

// One block (malloc'd) holds the item, its line table and, unless it points
// into the caller's memory, its record (reader/item_loader.cc).
struct marvek_item {
  const std::uint8_t* Record = nullptr;
  std::size_t Length = 0;
  std::int64_t Offset = 0;
  marvek::reader::RecordHead Head;
  marvek::reader::Line* Lines = nullptr;  // string lists only
  std::size_t LineCount = 0;
};
