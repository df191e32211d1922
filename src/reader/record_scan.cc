#include "reader/record_scan.h"

#include "formats/object_record.h"
#include "reader/fault.h"

namespace marvek::reader {
namespace {

using formats::ByteCursor;

class Scanner {
 public:
  Scanner(ByteCursor& cursor, marvek_error* err) : cursor_(cursor), err_(err) {}

  marvek_code Record(int depth, RecordHead* head);

 private:
  marvek_code CutShort(std::int64_t offset, const char* what, const RecordType& type) {
    return Fail(err_, MARVEK_E_RECORD, offset, "the data ends inside %s of a %s", what, type.Name);
  }
  marvek_code Counts(const RecordType& type, RecordHead& head);
  marvek_code Strings(const RecordType& type, std::int16_t count, bool wide);
  marvek_code Records(std::int16_t count, int depth);

  ByteCursor& cursor_;
  marvek_error* err_;
};

marvek_code Scanner::Counts(const RecordType& type, RecordHead& head) {
  std::int64_t offset = cursor_.Offset();
  if (cursor_.Remaining() < formats::kCountsBytes) return CutShort(offset, "the counts", type);
  cursor_.I16(head.Count);
  cursor_.I16(head.Capacity);
  cursor_.I16(head.GrowthStep);
  if (!formats::CountsFit(head.Count, head.Capacity)) {
    return Fail(err_, MARVEK_E_RECORD, offset,
                "count %d and capacity %d of a %s do not fit (0 <= count <= capacity <= %d)", head.Count,
                head.Capacity, type.Name, formats::kMaxCapacity);
  }
  return MARVEK_OK;
}

marvek_code Scanner::Strings(const RecordType& type, std::int16_t count, bool wide) {
  for (int line = 1; line <= count; ++line) {
    std::int64_t offset = cursor_.Offset();
    std::uint16_t length = 0;
    std::uint8_t shortLength = 0;
    bool haveLength = wide ? cursor_.U16(length) : cursor_.U8(shortLength);
    if (!wide) length = shortLength;
    if (!haveLength || !cursor_.Skip(length)) {
      return Fail(err_, MARVEK_E_RECORD, offset, "the data ends inside string %d of %d of a %s", line, count,
                  type.Name);
    }
  }
  return MARVEK_OK;
}

marvek_code Scanner::Records(std::int16_t count, int depth) {
  for (int i = 0; i < count; ++i) {
    marvek_code code = Record(depth + 1, nullptr);
    if (code != MARVEK_OK) return code;
  }
  return MARVEK_OK;
}

marvek_code Scanner::Record(int depth, RecordHead* head) {
  std::int64_t offset = cursor_.Offset();
  std::uint16_t typeId = 0;
  if (!cursor_.U16(typeId)) return Fail(err_, MARVEK_E_RECORD, offset, "the data ends inside a TypeId");
  if (typeId == formats::kNullTypeId) return MARVEK_OK;
  const RecordType* type = FindRecordType(typeId);
  if (type == nullptr) return Fail(err_, MARVEK_E_RECORD, offset, "unknown TypeId %u", typeId);
  if (depth >= formats::kMaxObjectNesting) {
    return Fail(err_, MARVEK_E_NESTING, offset, "records nested more than %d deep", formats::kMaxObjectNesting);
  }
  RecordHead local;
  RecordHead& fields = head != nullptr ? *head : local;
  fields.Type = type;
  marvek_code code = MARVEK_OK;
  std::uint8_t flag = 0;
  switch (type->Layout) {
    case BodyLayout::Records:
      code = Counts(*type, fields);
      if (code == MARVEK_OK) code = Records(fields.Count, depth);
      break;
    case BodyLayout::CountedStrings:
    case BodyLayout::SortedCounted:
    case BodyLayout::SortedZStrings:
      code = Counts(*type, fields);
      if (code == MARVEK_OK) code = Strings(*type, fields.Count, type->Layout == BodyLayout::SortedZStrings);
      if (code == MARVEK_OK && type->Layout != BodyLayout::CountedStrings && !cursor_.U8(flag)) {
        code = CutShort(cursor_.Offset(), "the duplicates byte", *type);
      }
      break;
    case BodyLayout::Holder:
      if (!cursor_.U8(flag)) return CutShort(cursor_.Offset(), "the omit byte", *type);
      if (flag == 0) code = Record(depth + 1, nullptr);
      break;
  }
  return code;
}

}  // namespace

marvek_code ScanRecord(ByteCursor& cursor, RecordHead& head, marvek_error* err) {
  Scanner scanner(cursor, err);
  head = RecordHead{};
  return scanner.Record(0, &head);
}

}  // namespace marvek::reader
