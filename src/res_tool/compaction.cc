// SPDX-License-Identifier: MIT
#include "res_tool/compaction.h"

#include <cstring>

#include "streams/stream_copy.h"

namespace marvek {

bool KeyList::Holds(const std::uint8_t* key) const {
  std::string_view wanted = CountedView(key);
  for (int i = 0; i < count_; ++i) {
    if (At(i) == wanted) return true;
  }
  return false;
}

bool CheckItems(CheckedFile& source, GatheredRecords& gathered) {
  std::size_t next = 0;
  do {
    if (!gathered.Gather(source, next)) return false;
    next = gathered.End();
  } while (next < source.ItemCount());
  return true;
}

bool CheckKeysPresent(CheckedFile& source, const KeyList& keys) {
  bool all = true;
  for (int i = 0; i < keys.Count(); ++i) {
    std::size_t at = 0;
    if (!source.FindItem(LongString(keys.At(i)), at)) all = false;
  }
  return all;
}

bool WriteCompacted(CheckedFile& source, const KeyList& removed, GatheredRecords& gathered, Stream& target) {
  Stream& from = source.Data();
  target.Seek(0);
  CopyBytes(from, 0, source.PartOffset(), target);
  // A fresh ResourceFile whose walk starts behind the copied bytes finds no
  // part there and prepares a new one at that position.
  ResourceFile part;
  part.Open(&target);
  bool gatheredWell = true;
  for (std::size_t i = 0; i < source.ItemCount() && gatheredWell; ++i) {
    reader::IndexEntry entry = source.Entry(i);
    LongString key(CheckedFile::KeyOf(entry));
    if (removed.Holds(key.Counted())) continue;
    if (!gathered.Holds(i)) gatheredWell = gathered.Gather(source, i);
    if (gatheredWell) part.StoreRecordBytes(key.Counted(), gathered.Bytes(), gathered.At(i), entry.Size);
  }
  if (gatheredWell) part.WritePart();  // an empty part is written too
  bool written = gatheredWell && from.Status == Ok && gathered.Bytes().Status == Ok && target.Status == Ok;
  part.ReleaseStream();  // the target stays the caller's
  return written;
}

}  // namespace marvek
