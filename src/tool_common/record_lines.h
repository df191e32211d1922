// SPDX-License-Identifier: MIT
// RecordLines: the lines of a scanned StringList (the strings of its
// outermost record) as views into the record's bytes, for the tools that
// compare items line by line (marvek-res verify, marvek-dump diff). Another
// type gives no lines and IsList false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader/record_scan.h"
#include "tool_common/scanned_record.h"

namespace marvek {

class RecordLines : public reader::RecordVisitor {
 public:
  explicit RecordLines(const ScannedRecord& scan);
  RecordLines(const RecordLines&) = delete;
  RecordLines& operator=(const RecordLines&) = delete;
  ~RecordLines() override;

  bool IsList() const { return isList_; }
  std::size_t Count() const { return count_; }
  std::string_view At(std::size_t i) const { return lines_[i]; }

  void Record(int, const reader::RecordType*) override {}
  void Counts(int, const reader::RecordHead&) override {}
  void Element(int, int) override {}
  void String(int depth, int, const std::uint8_t* bytes, std::size_t length) override;
  void Flag(int, const reader::RecordType&, std::uint8_t) override {}

 private:
  bool isList_ = false;
  std::string_view* lines_ = nullptr;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
};

// The number of the first line (from 0) where a and b differ, the shorter
// one's count when one is the start of the other, or SIZE_MAX when their
// lines are the same.
std::size_t FirstDifferentLine(const RecordLines& a, const RecordLines& b);

}  // namespace marvek
