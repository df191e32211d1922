// SPDX-License-Identifier: MIT
#include "tool_common/record_lines.h"

#include <cstdint>

#include "base/heap.h"
#include "formats/object_record.h"

namespace marvek {

// Collects the strings of a string list record as lines that two records can be compared by. The
// constructor walks the record with itself as visitor, which calls String for the strings; any
// other record type is not walked and leaves no lines. The lines are views, so the bytes they
// point to must outlive this object.
RecordLines::RecordLines(const ScannedRecord& scan) {
  const reader::RecordType* type = scan.Head.Type;
  isList_ = type != nullptr && type->TypeId == formats::kStringListTypeId;
  if (isList_) VisitRecord(scan, *this);
}

RecordLines::~RecordLines() {
  if (lines_ != nullptr) Release(lines_, capacity_ * sizeof(std::string_view));
}

void RecordLines::String(int depth, int, const std::uint8_t* bytes, std::size_t length) {
  if (depth != 0) return;
  if (count_ == capacity_) {
    // Room grows 64, 128, 256 and so on.
    std::size_t wanted = capacity_ == 0 ? 64 : capacity_ * 2;
    void* block = lines_ == nullptr ? Allocate(wanted * sizeof(std::string_view))
                                    : Resize(lines_, capacity_ * sizeof(std::string_view),
                                             wanted * sizeof(std::string_view));
    lines_ = static_cast<std::string_view*>(block);
    capacity_ = wanted;
  }
  lines_[count_++] = std::string_view(reinterpret_cast<const char*>(bytes), length);
}

std::size_t FirstDifferentLine(const RecordLines& a, const RecordLines& b) {
  std::size_t common = a.Count() < b.Count() ? a.Count() : b.Count();
  for (std::size_t i = 0; i < common; ++i) {
    if (a.At(i) != b.At(i)) return i;
  }
  // SIZE_MAX means no difference. Where one list merely continues the other, as with 3 equal lines
  // against 5, the result is 3, an index only the longer one has.
  return a.Count() == b.Count() ? SIZE_MAX : common;
}

}  // namespace marvek
