// Helpers for the resource tests: string lists to store, a stream that hands
// its bytes out when the resource file destroys it, and a model of a
// resource file built from the layout alone, without the code under test.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_stream.h"
#include "base/counted_string.h"
#include "lists/string_list.h"

namespace marvek::testing {

// A StringList made as the run makes Lines: Create(10, 10), one Add per line.
inline StringList* MakeLines(const std::vector<std::string>& lines) {
  auto* list = new StringList(10, 10);
  for (const std::string& line : lines) list->Add(MakeHeapString(LongString(line)));
  return list;
}

// A memory stream that, when destroyed, leaves its bytes and its count of
// writes where the test can see them.
class RecordingStream : public MemoryStream {
 public:
  RecordingStream(std::string bytes, std::string* bytesOut, int* writesOut)
      : MemoryStream(std::move(bytes)), bytesOut_(bytesOut), writesOut_(writesOut) {}
  ~RecordingStream() override {
    if (bytesOut_ != nullptr) *bytesOut_ = Bytes();
    if (writesOut_ != nullptr) *writesOut_ = Writes();
  }

 private:
  std::string* bytesOut_;
  int* writesOut_;
};

inline std::string Le16(int value) {
  std::string s;
  s.push_back(static_cast<char>(value & 0xFF));
  s.push_back(static_cast<char>((value >> 8) & 0xFF));
  return s;
}
inline std::string Le32(long long value) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return s;
}

// The object record of a string list made by MakeLines: TypeId 20023, the
// counts (the capacity grown by 10 from 10), then each line as a counted
// string, an empty line as the single byte 0.
inline std::string StringListRecord(const std::vector<std::string>& lines) {
  int count = static_cast<int>(lines.size());
  int capacity = 10;
  while (capacity < count) capacity += 10;
  std::string r = Le16(20023) + Le16(count) + Le16(capacity) + Le16(10);
  for (const std::string& line : lines) {
    std::string cut = line.substr(0, 255);
    r.push_back(static_cast<char>(cut.size()));
    r += cut;
  }
  return r;
}

// What a resource file holds after a sequence of runs, each opening the
// file, storing some items and closing it, worked out from the layout:
// records are appended where the index stood, the index follows in key
// order (std::string compares bytes as unsigned values, shorter first), then
// the trailer; the header is written last, over the part's first 12 bytes.
class ReferenceResourceFile {
 public:
  explicit ReferenceResourceFile(std::string bytes = {}, std::int32_t base = 0)
      : bytes_(std::move(bytes)), base_(base) {}

  void BeginRun() { stored_ = false; }
  void Store(const std::string& key, const std::string& record) {
    std::string k = key.substr(0, 255);
    if (entries_.find(k) == entries_.end() && static_cast<int>(entries_.size()) == capacity_) {
      capacity_ += 8;
    }
    entries_[k] = {indexPosition_, static_cast<std::int32_t>(record.size())};
    Put(base_ + indexPosition_, record);
    indexPosition_ += static_cast<std::int32_t>(record.size());
    stored_ = true;
  }
  void EndRun() {
    if (!stored_) return;
    std::string index = Le16(static_cast<int>(entries_.size())) + Le16(capacity_) + Le16(8);
    for (const auto& [key, place] : entries_) {
      index += Le32(place.first) + Le32(place.second);
      index.push_back(static_cast<char>(key.size()));
      index += key;
    }
    index.push_back('\0');
    std::int32_t partSize = indexPosition_ + static_cast<std::int32_t>(index.size());
    Put(base_ + indexPosition_, index + "FBBL" + Le32(partSize + 8));
    Put(base_, "FBPR" + Le32(partSize) + Le32(indexPosition_));
  }
  const std::string& Bytes() const { return bytes_; }
  int Capacity() const { return capacity_; }

 private:
  void Put(std::int32_t at, const std::string& data) {
    std::size_t end = static_cast<std::size_t>(at) + data.size();
    if (bytes_.size() < end) bytes_.resize(end, '\0');
    bytes_.replace(static_cast<std::size_t>(at), data.size(), data);
  }

  std::string bytes_;
  std::int32_t base_;
  std::int32_t indexPosition_ = 12;
  int capacity_ = 0;
  std::map<std::string, std::pair<std::int32_t, std::int32_t>> entries_;
  bool stored_ = false;
};

}  // namespace marvek::testing
