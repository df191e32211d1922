#include "dump/dump_tree.h"

#include "dump/dump_record_scan.h"
#include "collections/item_collection.h"
#include "collections/sorted_collection.h"
#include "lists/object_holder.h"

namespace marvek {
namespace {

void Indent(DumpWriter& out, int depth) {
  for (int i = 0; i < depth; ++i) out.Put("  ");
}

void PutNumber(DumpWriter& out, int depth, std::int16_t number) {
  Indent(out, depth);
  out.PutChar('[');
  out.PutDecimal(number);
  out.Put("] ");
}

// The rest of the line that names a record, and the lines below it.
void PutRecord(StreamableObject* object, int depth, DumpWriter& out) {
  if (object == nullptr) {
    out.Put("null\n");
    return;
  }
  const StreamTypeRecord* type = TypeRecordOf(*object);
  if (type == nullptr) {
    out.Put("object of an unregistered class\n");
    return;
  }
  out.Put(type->ClassLink->Name);
  out.Put(" (TypeId ");
  out.PutDecimal(type->TypeId);
  out.Put(")\n");
  BodyLayout layout = LayoutOf(*type);
  if (layout == BodyLayout::Holder) {
    auto* holder = static_cast<ObjectHolder*>(object);
    Indent(out, depth + 1);
    out.Put("omit object ");
    out.PutDecimal(holder->OmitObject);
    if (holder->OmitObject != 0) {
      out.Put(" (no object stored)\n");
      return;
    }
    out.PutChar('\n');
    Indent(out, depth + 1);
    out.Put("held: ");
    PutRecord(holder->HeldObject, depth + 1, out);
    return;
  }
  if (layout == BodyLayout::Unknown) return;
  auto* collection = static_cast<ItemCollection*>(object);
  Indent(out, depth + 1);
  out.Put("count ");
  out.PutDecimal(collection->ItemCount);
  out.Put(", capacity ");
  out.PutDecimal(collection->Capacity);
  out.Put(", growth step ");
  out.PutDecimal(collection->GrowthStep);
  out.PutChar('\n');
  for (std::int16_t i = 0; i < collection->ItemCount; ++i) {
    Item item = collection->ItemAt(i);
    PutNumber(out, depth + 1, static_cast<std::int16_t>(i + 1));
    switch (layout) {
      case BodyLayout::Objects:
        PutRecord(static_cast<StreamableObject*>(item), depth + 1, out);
        break;
      case BodyLayout::Strings:
      case BodyLayout::SortedStrings:
        if (item == nullptr) {
          out.Put("null\n");
        } else {
          out.PutQuotedCounted(static_cast<const std::uint8_t*>(item));
          out.PutChar('\n');
        }
        break;
      case BodyLayout::SortedZStrings:
        if (item == nullptr) {
          out.Put("null\n");
        } else {
          out.PutQuoted(static_cast<const char*>(item));
          out.PutChar('\n');
        }
        break;
      default:
        break;
    }
  }
  if (layout == BodyLayout::SortedStrings || layout == BodyLayout::SortedZStrings) {
    Indent(out, depth + 1);
    out.Put("allow duplicates ");
    out.PutDecimal(static_cast<SortedItemCollection*>(object)->AllowDuplicates);
    out.PutChar('\n');
  }
}

}  // namespace

void PrintObjectTree(StreamableObject* object, int depth, DumpWriter& out) {
  Indent(out, depth);
  PutRecord(object, depth, out);
}

int PrintTree(DumpSource& source, const LongString* key, DumpWriter& out) {
  RecordScan scan;
  if (key == nullptr) {
    if (!source.ScanStreamRecord(scan)) return 1;
  } else {
    const ResourceIndexEntry* entry = source.FindItem(*key);
    if (entry == nullptr || !source.ScanItem(entry, scan)) return 1;
  }
  StreamableObject* object = nullptr;
  if (!source.Load(key, scan, object)) return 1;
  if (key != nullptr) {
    out.Put("item ");
    out.PutQuoted(key->View());
    out.Put(", ");
  }
  out.Put("record at offset ");
  out.PutDecimal(scan.Start);
  out.Put(", ");
  out.PutDecimal(scan.End - scan.Start);
  out.Put(" bytes\n");
  PrintObjectTree(object, 0, out);
  delete object;
  return 0;
}

}  // namespace marvek
