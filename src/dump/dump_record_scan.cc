/*
 * Reads one record recursively off the stream and drops what it reads, keeping only header fields,
 * the end offset and a description of the first damage. ScanRecord makes one Scanner, whose Record
 * method takes a TypeId, picks the body's grammar through LayoutOf and calls itself for stored
 * objects. Reading goes through Take, which moves the running offset forward, and failures go
 * through Fail, which adds the place from the scanner's innermost record and item number. A false
 * result goes straight up through the callers, so one scan reports one damage.
 */
#include "dump/dump_record_scan.h"

#include <cstring>
#include <typeinfo>

#include "collections/item_collection.h"
#include "collections/sorted_string_collection.h"
#include "collections/sorted_zstring_collection.h"
#include "lists/bounded_list.h"
#include "base/byte_order.h"
#include "lists/object_holder.h"
#include "lists/queue_list.h"
#include "lists/stack_list.h"
#include "lists/string_list.h"

namespace marvek {
namespace {

class Scanner {
 public:
  Scanner(Stream& stream, long long start, RecordScan& scan) : stream_(stream), at_(start), scan_(scan) {}

  // heldType, when given, learns the type of the record (null for null).
  bool Record(int depth, bool top, const StreamTypeRecord** heldType = nullptr);
  long long At() const { return at_; }

 private:
  bool Take(void* buffer, std::uint16_t count, const char* what);
  bool Skip(std::uint32_t count, const char* what);
  bool Fail(long long offset, std::string_view what);
  bool Counts(std::int16_t& count, bool top);
  bool CountedStrings(std::int16_t count);
  bool ZStrings(std::int16_t count);

  Stream& stream_;
  // Moves only after a whole successful read, so on failure it still is the start of the piece
  // that could not be read.
  long long at_;
  RecordScan& scan_;
  const StreamTypeRecord* innermost_ = nullptr;
  // Counts from 1 while items are read and is 0 outside them, which is how Fail chooses its
  // wording.
  int item_ = 0;
};

bool Scanner::Fail(long long offset, std::string_view what) {
  scan_.DamageOffset = offset;
  scan_.Damage.Put(what);
  if (innermost_ != nullptr && item_ > 0) {
    scan_.Damage.Put(" (");
    scan_.Damage.Put(LayoutOf(*innermost_) == BodyLayout::Strings ? "line " : "item ");
    scan_.Damage.PutDecimal(item_);
    scan_.Damage.Put(" of a ");
    scan_.Damage.Put(innermost_->ClassLink->Name);
    scan_.Damage.Put(")");
  } else if (innermost_ != nullptr) {
    scan_.Damage.Put(" (in a ");
    scan_.Damage.Put(innermost_->ClassLink->Name);
    scan_.Damage.Put(")");
  }
  return false;
}

bool Scanner::Take(void* buffer, std::uint16_t count, const char* what) {
  long long offset = at_;
  stream_.Read(buffer, count);
  if (stream_.Status == ShortRead) {
    FixedText text;
    text.Put("the file ends inside ");
    text.Put(what);
    return Fail(offset, text.View());
  }
  if (stream_.Status != Ok) {
    FixedText text;
    text.Put("reading ");
    text.Put(what);
    text.Put(" failed: ");
    text.Put(std::strerror(stream_.ErrorDetail));
    return Fail(offset, text.View());
  }
  at_ += count;
  return true;
}

// Reads instead of seeking, so a file that ends inside the bytes is noticed. A length of 600 goes
// as 256, 256 and 88; a failure is reported at the start of its chunk, and a length of 0 reads
// nothing.
bool Scanner::Skip(std::uint32_t count, const char* what) {
  std::uint8_t chunk[256];
  while (count > 0) {
    std::uint16_t take = count < sizeof chunk ? static_cast<std::uint16_t>(count) : sizeof chunk;
    if (!Take(chunk, take, what)) return false;
    count -= take;
  }
  return true;
}

bool Scanner::Counts(std::int16_t& count, bool top) {
  long long offset = at_;
  std::uint8_t header[6];
  if (!Take(header, sizeof header, "the counts of a collection")) return false;
  count = GetInt16(header);
  std::int16_t capacity = GetInt16(header + 2);
  // Kept before the check below, so the values of a damaged outermost header can still be shown.
  if (top) {
    scan_.Count = count;
    scan_.Capacity = capacity;
    scan_.GrowthStep = GetInt16(header + 4);
  }
  if (count < 0 || count > capacity || capacity > MaxCapacity) {
    FixedText text;
    text.Put("count ");
    text.PutDecimal(count);
    text.Put(" and capacity ");
    text.PutDecimal(capacity);
    text.Put(" do not fit (0 <= count <= capacity <= 16380)");
    return Fail(offset, text.View());
  }
  return true;
}

bool Scanner::CountedStrings(std::int16_t count) {
  for (item_ = 1; item_ <= count; ++item_) {
    std::uint8_t length = 0;
    if (!Take(&length, 1, "the length byte of a string")) return false;
    if (!Skip(length, "a string")) return false;
  }
  // After 3 strings item_ stands at 4; without the reset a failure at the duplicates byte would be
  // told as item 4.
  item_ = 0;
  return true;
}

bool Scanner::ZStrings(std::int16_t count) {
  for (item_ = 1; item_ <= count; ++item_) {
    std::uint8_t length[2];
    if (!Take(length, 2, "the length of a string")) return false;
    if (!Skip(GetUint16(length), "a string")) return false;
  }
  item_ = 0;
  return true;
}

bool Scanner::Record(int depth, bool top, const StreamTypeRecord** heldType) {
  long long offset = at_;
  std::uint8_t field[2];
  if (!Take(field, 2, "the TypeId of a record")) return false;
  std::uint16_t typeId = GetUint16(field);
  if (top) scan_.TypeId = typeId;
  // The null object is its two TypeId bytes alone. It is accepted before the depth check, so it
  // may stand one level below the deepest record.
  if (typeId == 0) return true;
  const StreamTypeRecord* record = FindTypeRecord(typeId);
  if (record == nullptr) {
    FixedText text;
    text.Put("unknown TypeId ");
    text.PutDecimal(typeId);
    return Fail(offset, text.View());
  }
  if (top) scan_.Type = record;
  if (heldType != nullptr) *heldType = record;
  // The outermost record has depth 0, so depth 199 is the last one whose body is read.
  if (depth >= kMaxRecordNesting) return Fail(offset, "records nested more than 200 deep");

  // item_ is also the loop counter of the Objects case below, so a nested call must put back the
  // caller's value or the caller's loop would lose its place.
  const StreamTypeRecord* outer = innermost_;
  int outerItem = item_;
  innermost_ = record;
  item_ = 0;
  std::int16_t count = 0;
  bool sound = true;
  switch (LayoutOf(*record)) {
    case BodyLayout::Objects:
      sound = Counts(count, top);
      for (item_ = 1; sound && item_ <= count; ++item_) sound = Record(depth + 1, false);
      item_ = 0;
      break;
    case BodyLayout::Strings:
      sound = Counts(count, top) && CountedStrings(count);
      break;
    case BodyLayout::SortedStrings:
    case BodyLayout::SortedZStrings: {
      std::uint8_t flag = 0;
      sound = Counts(count, top) &&
              (LayoutOf(*record) == BodyLayout::SortedStrings ? CountedStrings(count) : ZStrings(count)) &&
              Take(&flag, 1, "the duplicates byte of a sorted collection");
      if (top) scan_.Flag = flag;
      break;
    }
    case BodyLayout::Holder: {
      std::uint8_t omit = 0;
      sound = Take(&omit, 1, "the omit byte of an object holder");
      if (top) scan_.Flag = omit;
      if (sound && omit == 0) {
        sound = Record(depth + 1, false, top ? &scan_.HeldType : nullptr);
      }
      break;
    }
    case BodyLayout::Unknown:
      // The length of such a body cannot be told, so nothing behind it could be found; the damage
      // is placed at the TypeId.
      sound = Fail(offset, "a registered type whose layout marvek-dump does not know");
      break;
  }
  innermost_ = outer;
  item_ = outerItem;
  return sound;
}

}  // namespace

// Compares exact types, so a class derived from one of these is Unknown until it is listed here.
BodyLayout LayoutOf(const StreamTypeRecord& record) {
  const std::type_info& type = *record.ClassLink->Type;
  if (type == typeid(StringList)) return BodyLayout::Strings;
  if (type == typeid(SortedStringCollection)) return BodyLayout::SortedStrings;
  if (type == typeid(SortedZStringCollection)) return BodyLayout::SortedZStrings;
  if (type == typeid(ObjectHolder)) return BodyLayout::Holder;
  if (type == typeid(ItemCollection) || type == typeid(StackList) || type == typeid(QueueList) ||
      type == typeid(BoundedList)) {
    return BodyLayout::Objects;
  }
  return BodyLayout::Unknown;
}

const StreamTypeRecord* TypeRecordOf(const StreamableObject& object) {
  const std::type_info& type = ClassLinkOf(object);
  for (const StreamTypeRecord* r = FirstTypeRecord(); r != nullptr; r = r->NextRecord) {
    if (*r->ClassLink->Type == type) return r;
  }
  return nullptr;
}

// Only Start, End and Whole are set afresh, so scan comes in newly made. After a failure End stays
// at start.
bool ScanRecord(Stream& stream, long long start, RecordScan& scan) {
  scan.Start = start;
  scan.End = start;
  Scanner scanner(stream, start, scan);
  scan.Whole = scanner.Record(0, true);
  if (scan.Whole) scan.End = scanner.At();
  return scan.Whole;
}

}  // namespace marvek
