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

bool CheckItems(DumpSource& source) {
  ResourceIndex& index = source.Resources().Index;
  for (std::int16_t i = 0; i < index.ItemCount; ++i) {
    ScannedRecord scan;
    if (!source.ScanItem(index.EntryAt(i), scan)) return false;
  }
  return true;
}

bool CheckKeysPresent(DumpSource& source, const KeyList& keys) {
  bool all = true;
  for (int i = 0; i < keys.Count(); ++i) {
    if (source.FindItem(LongString(keys.At(i))) == nullptr) all = false;
  }
  return all;
}

bool WriteCompacted(ResourceFile& source, const KeyList& removed, Stream& target) {
  Stream& from = *source.Stream;
  target.Seek(0);
  CopyBytes(from, 0, source.BasePosition, target);
  // A fresh ResourceFile whose walk starts behind the copied bytes finds no
  // part there and prepares a new one at that position.
  ResourceFile part;
  part.Open(&target);
  ResourceIndex& index = source.Index;
  for (std::int16_t i = 0; i < index.ItemCount; ++i) {
    const ResourceIndexEntry* entry = index.EntryAt(i);
    if (removed.Holds(EntryKey(entry))) continue;
    part.StoreRecordBytes(EntryKey(entry), from, source.BasePosition + EntryItemPosition(entry),
                          EntryItemSize(entry));
  }
  part.WritePart();  // an empty part is written too
  bool written = from.Status == Ok && target.Status == Ok;
  part.ReleaseStream();  // the target stays the caller's
  return written;
}

}  // namespace marvek
