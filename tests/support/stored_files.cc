// SPDX-License-Identifier: MIT
#include "support/stored_files.h"

#include "base/heap_string.h"
#include "resources/resource_file.h"
#include "support/registered_types.h"

namespace marvek::testing {

StringList* MakeLines(const std::vector<std::string>& lines) {
  // The caller owns the returned list and must delete it.
  auto* list = new StringList(10, 10);
  for (const std::string& line : lines) list->Add(MakeHeapString(LongString(line)));
  return list;
}

std::string RecordOf(StreamableObject* object) {
  EnsureTypesRegistered();
  MemoryStream stream;
  stream.PutObject(object);
  return stream.Bytes();
}

std::string StoreObjects(const std::string& bytes,
                         const std::vector<std::pair<std::string, StreamableObject*>>& items) {
  EnsureTypesRegistered();
  std::string after;
  {
    // The inner block matters: the bytes reach after only when the file, and with it the stream,
    // is destroyed, so the return must come later. For the same reason after is declared outside
    // and outlives both.
    ResourceFile file;
    file.Open(new RecordingStream(bytes, &after, nullptr));
    for (const auto& [key, object] : items) file.StoreItem(object, LongString(key));
  }
  return after;
}

std::string StoreRun(const std::string& bytes, const std::vector<Store>& stores) {
  std::vector<std::pair<std::string, StreamableObject*>> items;
  // Stores under the same key are not merged: {"A", x} then {"A", y} become two items, stored in
  // that order. The lists must live until StoreObjects returns and are deleted here afterwards.
  for (const auto& [key, lines] : stores) items.emplace_back(key, MakeLines(lines));
  std::string after = StoreObjects(bytes, items);
  for (const auto& item : items) delete item.second;
  return after;
}

}  // namespace marvek::testing
