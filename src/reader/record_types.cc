// SPDX-License-Identifier: MIT
#include "reader/record_types.h"

#include "formats/object_record.h"

namespace marvek::reader {
namespace {

// Maps a record's TypeId to its name and body layout by searching a small constant table from the
// front. The pointer handed out leads into that table and stays valid for the whole run, so scan
// results can keep it. The scanner reports a null answer as an unknown TypeId.
constexpr RecordType kTypes[] = {
    {formats::kItemCollectionTypeId, "ItemCollection", BodyLayout::Records},
    {formats::kSortedStringCollectionTypeId, "SortedStringCollection", BodyLayout::SortedCounted},
    {formats::kSortedZStringCollectionTypeId, "SortedZStringCollection", BodyLayout::SortedZStrings},
    {formats::kStackListTypeId, "StackList", BodyLayout::Records},
    {formats::kQueueListTypeId, "QueueList", BodyLayout::Records},
    {formats::kBoundedListTypeId, "BoundedList", BodyLayout::Records},
    {formats::kStringListTypeId, "StringList", BodyLayout::CountedStrings},
    {formats::kObjectHolderTypeId, "ObjectHolder", BodyLayout::Holder},
};

}  // namespace

const RecordType* FindRecordType(std::uint16_t typeId) {
  for (const RecordType& type : kTypes) {
    if (type.TypeId == typeId) return &type;
  }
  return nullptr;
}

}  // namespace marvek::reader
