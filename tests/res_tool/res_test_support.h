// Helpers for the tests of marvek-res: resource files made by the
// compiler's own store path in memory, and a part's
// index read straight from the layout, without the code under test (every
// item's key with the position and size of its record, and its bytes).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "resources/resource_file.h"
#include "resources/resource_test_support.h"
#include "support/registered_types.h"

namespace marvek::testing {

using Lines = std::vector<std::string>;
using Store = std::pair<std::string, Lines>;

// One run of the compiler's resource path over bytes: open, store, close.
inline std::string StoreRun(const std::string& bytes, const std::vector<Store>& stores) {
  EnsureTypesRegistered();
  std::string after;
  {
    ResourceFile file;
    file.Open(new RecordingStream(bytes, &after, nullptr));
    for (const auto& [key, lines] : stores) {
      StringList* list = MakeLines(lines);
      file.StoreItem(list, LongString(key));
      delete list;
    }
  }
  return after;
}

using PartEntries = std::map<std::string, std::pair<std::int32_t, std::int32_t>>;

inline std::int32_t Int32At(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
  return static_cast<std::int32_t>(value);
}

// The entries of the part whose header stands at base.
inline PartEntries EntriesOf(const std::string& bytes, std::size_t base) {
  std::size_t index = base + static_cast<std::size_t>(Int32At(bytes, base + 8));
  int count = static_cast<std::uint8_t>(bytes.at(index)) | static_cast<std::uint8_t>(bytes.at(index + 1)) << 8;
  PartEntries entries;
  std::size_t at = index + 6;
  for (int i = 0; i < count; ++i) {
    std::size_t length = static_cast<std::uint8_t>(bytes.at(at + 8));
    entries[bytes.substr(at + 9, length)] = {Int32At(bytes, at), Int32At(bytes, at + 4)};
    at += 9 + length;
  }
  return entries;
}

inline std::string RecordOf(const std::string& bytes, std::size_t base, std::pair<std::int32_t, std::int32_t> entry) {
  return bytes.substr(base + static_cast<std::size_t>(entry.first), static_cast<std::size_t>(entry.second));
}

}  // namespace marvek::testing
