// Helpers for the tests of marvek-res: resource files made by the
// compiler's own store path in memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "resources/resource_file.h"
#include "resources/resource_test_support.h"
#include "support/resource_layout.h"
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

}  // namespace marvek::testing
