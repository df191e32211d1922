// SPDX-License-Identifier: MIT
// Compaction of a resource part: a new part that holds only the records
// its index references, each record's bytes unchanged, in index order,
// followed by index, trailer and header as a store lays them out.
//
// The new part is built by a fresh ResourceFile over the target, with the
// records' bytes stored one by one in index order (StoreRecordBytes) and
// index, trailer and header written by its own WritePart, so the result is
// exactly the file that storing the same items one after another into a new
// part gives: the same positions, and an index of growth step 8 whose
// capacity is the least multiple of 8 that holds the items. Bytes in front
// of the old part (an executable image, other blocks) are copied first,
// unchanged; bytes behind its trailer are not.
//
// A part left without items is still written: header, an index with no
// entries (capacity 0, growth step 8) and trailer, 27 bytes, so the file
// stays a resource file, and a store into it gives the same bytes as a
// store into a new file behind the same bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "resources/resource_file.h"
#include "streams/stream.h"
#include "tool_common/checked_file.h"

namespace marvek {

// Keys given as words (a command line's), each at most 255 bytes.
class KeyList {
 public:
  KeyList() = default;
  KeyList(char* const* words, int count) : words_(words), count_(count) {}
  int Count() const { return count_; }
  std::string_view At(int i) const { return words_[i]; }
  // True when key (a counted string, length byte first) is one of them.
  bool Holds(const std::uint8_t* key) const;

 private:
  char* const* words_ = nullptr;
  int count_ = 0;
};

// True when every item of the part can be copied: its entry lies inside the
// records and its record reads whole, exactly as long as the entry says.
// Otherwise tells what is damaged, naming the key, and gives false.
bool CheckItems(CheckedFile& source);

// True when every key of keys is an item of the part; otherwise tells each
// one that is not and gives false.
bool CheckKeysPresent(CheckedFile& source, const KeyList& keys);

// Writes the compacted file into target (borrowed, written from position 0,
// expected empty): the bytes in front of source's part, then the new part
// without the items in removed, each record copied from source's stream as
// its index (read and checked by the reading library) places it. True when
// both streams stayed Ok.
bool WriteCompacted(CheckedFile& source, const KeyList& removed, Stream& target);

}  // namespace marvek
