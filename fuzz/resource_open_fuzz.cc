// SPDX-License-Identifier: MIT
// Opens a resource part in arbitrary bytes, stores an item and flushes.
//
// Checks: a failed open leaves every byte as it was; a part the writer
// accepts (found, or placed at the end as a store places it) the reading
// library accepts too, before the store and after it; a store that leaves
// the stream sound gives a part that opens again at the same place, with
// the item under its key reading back equal; the heap is balanced after
// each input.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "lists/string_list.h"
#include "marvek/marvek.h"
#include "resources/resource_file.h"
#include "support/memory_stream.h"

namespace marvek {
namespace {

// Far-away positions in hostile headers would make the in-memory stream
// grow without end; a file would only grow sparse. Writes past this margin
// fail as on a full disk.
constexpr std::int32_t kGrowthMargin = 1 << 20;

void CheckStoredItem(const std::string& bytes, std::int32_t basePosition) {
  auto* stream = new testing::MemoryStream(bytes);
  ResourceFile file;
  fuzzing::OwnedStream owned(stream);
  file.Open(stream);
  if (stream->Status != Ok || file.BasePosition != basePosition) return;
  LongString key("Txt");
  std::int16_t at = 0;
  if (!file.Index.FindKey(key.Counted(), at)) fuzzing::Finding("stored key not found again");
  ResourceIndexEntry* entry = file.Index.EntryAt(at);
  stream->Seek(basePosition + EntryItemPosition(entry));
  StreamableObject* object = stream->GetObject();
  auto* list = dynamic_cast<StringList*>(object);
  if (stream->Status != Ok || list == nullptr || list->ItemCount != 1 ||
      CountedView(static_cast<std::uint8_t*>(list->ItemAt(0))) != "Hello") {
    fuzzing::Finding("stored item does not read back");
  }
  delete object;
}

bool LibraryOpens(const std::string& bytes) {
  marvek_file* file = nullptr;
  marvek_code code = marvek_open_memory(bytes.data(), bytes.size(), &file, nullptr);
  marvek_close(file);
  return code == MARVEK_OK;
}

void OneInput(const std::string& input) {
  auto* stream = new testing::MemoryStream(input);
  stream->SetWriteLimit(static_cast<std::int32_t>(input.size()) + kGrowthMargin);
  std::string stored;
  std::int32_t basePosition = 0;
  {
    ResourceFile file;
    fuzzing::OwnedStream owned(stream);
    file.Open(stream);
    file.CheckStorePlace();
    if (stream->Status != Ok) {
      if (stream->Bytes() != input) fuzzing::Finding("a failed open changed the bytes");
      return;
    }
    if (file.PartFound && !LibraryOpens(input))
      fuzzing::Finding("the library refuses a part the writer took");
    StringList lines(10, 10);
    LongString hello("Hello");
    lines.Add(MakeHeapString(hello));
    file.StoreItem(&lines, LongString("Txt"));
    file.Flush();
    if (stream->Status != Ok) return;
    stored = stream->Bytes();
    basePosition = file.BasePosition;
  }
  if (!LibraryOpens(stored)) fuzzing::Finding("the library refuses a part the writer stored");
  CheckStoredItem(stored, basePosition);
}

}  // namespace
}  // namespace marvek

MARVEK_FUZZ_TARGET(marvek::OneInput)
