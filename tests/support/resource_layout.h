// SPDX-License-Identifier: MIT
// A model of the files the system writes, worked out from their layout
// alone, without the code under test: the record of a string list, the
// bytes of a resource file after a sequence of runs, and a part's index
// read back straight from the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/byte_string.h"

namespace marvek::testing {

// The counts that open a collection's body: count, capacity, growth step.
inline std::string CollectionCounts(int count, int capacity, int step) {
  return Le16(count) + Le16(capacity) + Le16(step);
}
// A counted string: its length in one byte, then its bytes (at most 255).
inline std::string Counted(const std::string& text) {
  std::string cut = text.substr(0, 255);
  return std::string(1, static_cast<char>(cut.size())) + cut;
}

// The object record of a string list: TypeId 20023, the counts, then each
// line as a counted string, an empty line as the single byte 0. By default
// the counts are those of a list made as the run makes Lines (MakeLines):
// the capacity grown by 10 from 10, growth step 10.
inline std::string StringListRecord(const std::vector<std::string>& lines, int capacity = -1, int step = 10) {
  int count = static_cast<int>(lines.size());
  if (capacity < 0) {
    capacity = 10;
    while (capacity < count) capacity += 10;
  }
  std::string r = Le16(20023) + CollectionCounts(count, capacity, step);
  for (const std::string& line : lines) r += Counted(line);
  return r;
}

// A part of `items` keys K00000, K00001, ... as stores one after another
// leave it, the stores given as (item, version) in order; linesOf(item,
// version) gives the lines of each record, and the index names each key's
// last record.
template <typename LinesOf>
std::string PartOfStores(int items, const std::vector<std::pair<int, int>>& stores, LinesOf linesOf) {
  std::string records;
  std::vector<std::pair<long long, long long>> newest(static_cast<std::size_t>(items));
  for (const auto& [item, version] : stores) {
    std::string record = StringListRecord(linesOf(item, version));
    newest[static_cast<std::size_t>(item)] = {12 + static_cast<long long>(records.size()),
                                              static_cast<long long>(record.size())};
    records += record;
  }
  long long indexAt = 12 + static_cast<long long>(records.size());
  std::string index = Le16(items) + Le16((items + 7) / 8 * 8) + Le16(8);
  for (int i = 0; i < items; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%05d", i);
    index += Le32(newest[static_cast<std::size_t>(i)].first) +
             Le32(newest[static_cast<std::size_t>(i)].second) + std::string(1, '\x06') + key;
  }
  index.push_back('\0');
  long long partSize = indexAt + static_cast<long long>(index.size());
  return "FBPR" + Le32(partSize) + Le32(indexAt) + records + index + "FBBL" + Le32(partSize + 8);
}

// The same, stored in turn from version `first` to `last` (every key's first
// version, then every key's next, ...).
template <typename LinesOf>
std::string PartOfVersions(int items, int first, int last, LinesOf linesOf) {
  std::vector<std::pair<int, int>> stores;
  for (int v = first; v <= last; ++v) {
    for (int i = 0; i < items; ++i) stores.emplace_back(i, v);
  }
  return PartOfStores(items, stores, linesOf);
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
      // The index grows by 8, but never past the 16380 entries it can hold.
      capacity_ = capacity_ + 8 > 16380 ? 16380 : capacity_ + 8;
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
  // One run that stores one item.
  void Run(const std::string& key, const std::string& record) {
    BeginRun();
    Store(key, record);
    EndRun();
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

// The part one run writes into an empty file: the records in the order
// given under their keys (which must differ), then the index in key order.
inline std::string OnePart(const std::vector<std::pair<std::string, std::string>>& items) {
  ReferenceResourceFile file;
  file.BeginRun();
  for (const auto& [key, record] : items) file.Store(key, record);
  file.EndRun();
  return file.Bytes();
}

// A part's index read from the bytes: each key with the position (from the
// part's start) and size of its record.
using PartEntries = std::map<std::string, std::pair<std::int32_t, std::int32_t>>;

// The entries of the part whose header stands at base.
inline PartEntries EntriesOf(const std::string& bytes, std::size_t base) {
  std::size_t index = base + static_cast<std::size_t>(Le32At(bytes, base + 8));
  int count = Le16At(bytes, index);
  PartEntries entries;
  std::size_t at = index + 6;
  for (int i = 0; i < count; ++i) {
    std::size_t length = static_cast<std::uint8_t>(bytes.at(at + 8));
    entries[bytes.substr(at + 9, length)] = {Le32At(bytes, at), Le32At(bytes, at + 4)};
    at += 9 + length;
  }
  return entries;
}

inline std::string RecordOf(const std::string& bytes, std::size_t base,
                            std::pair<std::int32_t, std::int32_t> entry) {
  return bytes.substr(base + static_cast<std::size_t>(entry.first), static_cast<std::size_t>(entry.second));
}

// The items of the part at base: each key with its record's bytes.
inline std::map<std::string, std::string> PartItems(const std::string& bytes, std::size_t base) {
  std::map<std::string, std::string> items;
  for (const auto& [key, entry] : EntriesOf(bytes, base)) items[key] = RecordOf(bytes, base, entry);
  return items;
}

}  // namespace marvek::testing
