// SPDX-License-Identifier: MIT
// Compaction of a resource part: a new part that holds only the records
// its index references, each record's bytes unchanged, in index order,
// followed by index, trailer and header as a store lays them out.
//
// The records are read once, in file order, and checked (GatheredRecords);
// a fresh ResourceFile over the target stores them one by one in index
// order (StoreRecordBytes) and writes the rest (WritePart), so the result is
// the file that storing the same items one after another into a new part
// gives: the same positions, and an index of growth step 8 whose capacity is
// the least multiple of 8 that holds the items. Bytes in front of the old
// part (an executable image, other blocks) are copied first, unchanged;
// bytes behind its trailer are not. A part left without items is still
// written (27 bytes: header, an empty index of capacity 0 and growth step 8,
// trailer), so the file stays a resource file, and a store into it gives
// the bytes a store into a new file behind the same bytes gives.
#pragma once

#include <cstdint>
#include <string_view>

#include "res_tool/gathered_records.h"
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
// Otherwise tells what is damaged, naming the key (the first in index
// order), and gives false. Every record is read once, in file order, into
// gathered, which keeps the records read last for WriteCompacted.
bool CheckItems(CheckedFile& source, GatheredRecords& gathered);

// True when every key of keys is an item of the part; otherwise tells each
// one that is not and gives false.
bool CheckKeysPresent(CheckedFile& source, const KeyList& keys);

// Writes the compacted file into target (borrowed, written from position 0,
// expected empty): the bytes in front of source's part, then the new part
// without the items in removed, each record copied from gathered (as
// CheckItems left it), where source's index places it; a part larger than
// one turn of gathered is gathered again turn by turn. True when the
// streams stayed Ok.
bool WriteCompacted(CheckedFile& source, const KeyList& removed, GatheredRecords& gathered, Stream& target);

}  // namespace marvek
