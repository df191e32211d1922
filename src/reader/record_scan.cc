// SPDX-License-Identifier: MIT
#include "reader/record_scan.h"

#include <cstdio>

#include "formats/object_record.h"
#include "reader/fault.h"

namespace marvek::reader {
namespace {

using formats::ByteCursor;

// Where in its container the record or string being read stands, for the
// message of a fault met inside it.
struct Place {
  // Null for the outermost record, whose faults are then told without a container.
  const RecordType* Container = nullptr;
  int Element = 0;  // from 1; 0 when the fault is in the container's own fields
};

// Reads a record by recursive descent: Record takes the TypeId, Body picks the parts by layout,
// and Records or a holder comes back to Record one level deeper. All share one cursor, so each
// part must be read in the order of the bytes. The first failure is handed up unchanged and ends
// the scan.
class Scanner {
 public:
  Scanner(ByteCursor& cursor, marvek_error* err, RecordVisitor* visitor)
      : cursor_(cursor), err_(err), visitor_(visitor) {}

  marvek_code Record(int depth, RecordHead& head, Place place);

 private:
  marvek_code Fault(std::int64_t offset, const char* what, Place place);
  marvek_code CutShort(std::int64_t offset, const char* what, Place place) {
    char text[128];
    std::snprintf(text, sizeof text, "the data ends inside %s", what);
    return Fault(offset, text, place);
  }
  marvek_code Counts(int depth, const RecordType& type, RecordHead& head);
  marvek_code Strings(int depth, const RecordType& type, std::int16_t count);
  marvek_code Records(int depth, const RecordType& type, std::int16_t count);
  marvek_code Flag(int depth, const RecordType& type, RecordHead& head);
  marvek_code Body(int depth, const RecordType& type, RecordHead& head);

  ByteCursor& cursor_;
  marvek_error* err_;
  RecordVisitor* visitor_;
};

// The message names the element and its container: "(line 2 of a
// StringList)", "(item 1 of an ItemCollection)", or "(in a StringList)".
marvek_code Scanner::Fault(std::int64_t offset, const char* what, Place place) {
  if (place.Container == nullptr) return Fail(err_, MARVEK_E_RECORD, offset, "%s", what);
  const char* name = place.Container->Name;
  if (place.Element == 0) {
    return Fail(err_, MARVEK_E_RECORD, offset, "%s (in %s %s)", what, ArticleFor(name), name);
  }
  const char* element = place.Container->Layout == BodyLayout::CountedStrings ? "line" : "item";
  return Fail(err_, MARVEK_E_RECORD, offset, "%s (%s %d of %s %s)", what, element, place.Element,
              ArticleFor(name), name);
}

marvek_code Scanner::Counts(int depth, const RecordType& type, RecordHead& head) {
  std::int64_t offset = cursor_.Offset();
  Place in{&type, 0};
  // One check covers all three 16-bit fields, which is why the results of the reads below are not
  // looked at.
  if (cursor_.Remaining() < formats::kCountsBytes) return CutShort(offset, "the counts of a collection", in);
  cursor_.I16(head.Count);
  cursor_.I16(head.Capacity);
  cursor_.I16(head.GrowthStep);
  // Tested before the visitor is told and before an element is read, so the loops over Count never
  // start from a negative or oversized count.
  if (!formats::CountsFit(head.Count, head.Capacity)) {
    char text[128];
    std::snprintf(text, sizeof text, "count %d and capacity %d do not fit (0 <= count <= capacity <= %d)",
                  head.Count, head.Capacity, formats::kMaxCapacity);
    return Fault(offset, text, in);
  }
  if (visitor_ != nullptr) visitor_->Counts(depth, head);
  return MARVEK_OK;
}

marvek_code Scanner::Strings(int depth, const RecordType& type, std::int16_t count) {
  // A ZString here has a 16-bit length in front, the other strings one byte: five characters take
  // 7 bytes or 6.
  bool wide = type.Layout == BodyLayout::SortedZStrings;
  for (int number = 1; number <= count; ++number) {
    std::int64_t offset = cursor_.Offset();
    std::uint16_t length = 0;
    std::uint8_t shortLength = 0;
    bool haveLength = wide ? cursor_.U16(length) : cursor_.U8(shortLength);
    if (!wide) length = shortLength;
    const std::uint8_t* bytes = nullptr;
    // The length is used only if it was read. The error's offset is that of the string's length
    // field, not of the missing bytes.
    if (!haveLength || !cursor_.Take(length, bytes)) {
      return Fail(err_, MARVEK_E_RECORD, offset, "the data ends inside string %d of %d of %s %s", number,
                  count, ArticleFor(type.Name), type.Name);
    }
    if (visitor_ != nullptr) visitor_->String(depth, number, bytes, length);
  }
  return MARVEK_OK;
}

marvek_code Scanner::Records(int depth, const RecordType& type, std::int16_t count) {
  for (int number = 1; number <= count; ++number) {
    if (visitor_ != nullptr) visitor_->Element(depth, number);
    // The element's head is dropped after the check; what it held reaches a caller only through
    // the visitor.
    RecordHead element;
    // The place travels down for messages: a fault at the TypeId of the third record in a
    // StackList ends with "(item 3 of a StackList)".
    marvek_code code = Record(depth + 1, element, Place{&type, number});
    if (code != MARVEK_OK) return code;
  }
  return MARVEK_OK;
}

marvek_code Scanner::Flag(int depth, const RecordType& type, RecordHead& head) {
  bool holder = type.Layout == BodyLayout::Holder;
  if (!cursor_.U8(head.Flag)) {
    return CutShort(
        cursor_.Offset(),
        holder ? "the omit byte of an object holder" : "the duplicates byte of a sorted collection",
        Place{&type, 0});
  }
  if (visitor_ != nullptr) visitor_->Flag(depth, type, head.Flag);
  return MARVEK_OK;
}

marvek_code Scanner::Body(int depth, const RecordType& type, RecordHead& head) {
  marvek_code code = MARVEK_OK;
  switch (type.Layout) {
    case BodyLayout::Records:
      code = Counts(depth, type, head);
      // Count may be used only once Counts has accepted it, so each step waits for the one before
      // to succeed.
      if (code == MARVEK_OK) code = Records(depth, type, head.Count);
      break;
    case BodyLayout::CountedStrings:
      code = Counts(depth, type, head);
      if (code == MARVEK_OK) code = Strings(depth, type, head.Count);
      break;
    case BodyLayout::SortedCounted:
    case BodyLayout::SortedZStrings:
      code = Counts(depth, type, head);
      if (code == MARVEK_OK) code = Strings(depth, type, head.Count);
      if (code == MARVEK_OK) code = Flag(depth, type, head);
      break;
    case BodyLayout::Holder: {
      code = Flag(depth, type, head);
      // Any omit byte other than 0 ends the holder right there, with HeldType left null.
      if (code != MARVEK_OK || head.Flag != 0) break;
      RecordHead held;
      code = Record(depth + 1, held, Place{&type, 0});
      // Copied on failure too; it stays null when the held record is the null object or its type
      // was not recognised.
      head.HeldType = held.Type;
      break;
    }
  }
  return code;
}

marvek_code Scanner::Record(int depth, RecordHead& head, Place place) {
  std::int64_t offset = cursor_.Offset();
  std::uint16_t typeId = 0;
  if (!cursor_.U16(typeId)) return CutShort(offset, "the TypeId of a record", place);
  // The null object is its TypeId alone. It returns ahead of the nesting check, so it is accepted
  // even at the depth where another record would be refused, and head is left untouched.
  if (typeId == formats::kNullTypeId) {
    if (visitor_ != nullptr) visitor_->Record(depth, nullptr);
    return MARVEK_OK;
  }
  const RecordType* type = FindRecordType(typeId);
  char text[96];
  if (type == nullptr) {
    std::snprintf(text, sizeof text, "unknown TypeId %u", typeId);
    return Fault(offset, text, place);
  }
  // Depth counts from 0, so a limit of 3 would admit depths 0, 1 and 2. This bounds the recursion,
  // and with it the stack that deeply nested input can use. An unknown TypeId at that depth is
  // reported as unknown, not as nesting.
  if (depth >= formats::kMaxObjectNesting) {
    return Fail(err_, MARVEK_E_NESTING, offset, "records nested more than %d deep",
                formats::kMaxObjectNesting);
  }
  head.Type = type;
  if (visitor_ != nullptr) visitor_->Record(depth, type);
  return Body(depth, *type, head);
}

}  // namespace

// Goes by the first letter alone: "an ItemCollection", "a StringList". An empty name gives "a".
const char* ArticleFor(const char* name) {
  switch (name[0]) {
    case 'A':
    case 'E':
    case 'I':
    case 'O':
    case 'U':
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
      return "an";
    default:
      return "a";
  }
}

marvek_code ScanRecord(ByteCursor& cursor, RecordHead& head, marvek_error* err, RecordVisitor* visitor) {
  Scanner scanner(cursor, err, visitor);
  // A reused head must be cleared, since Record writes nothing into it for the null object and old
  // values would show through.
  head = RecordHead{};
  return scanner.Record(0, head, Place{});
}

}  // namespace marvek::reader
