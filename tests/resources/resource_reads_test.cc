// SPDX-License-Identifier: MIT
// Storing into a resource file reads the block headers it walks and the
// index, and never an item record: the cost of a store does not grow with
// the items already in the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "lists/string_list.h"
#include "resources/resource_file.h"
#include "support/memory_stream.h"
#include "support/registered_types.h"

namespace marvek {
namespace {

// A memory stream that notes where each read began and how long it was.
class ReadRecordingStream : public testing::MemoryStream {
 public:
  ReadRecordingStream(std::string bytes, std::vector<std::pair<std::int32_t, int>>* reads)
      : MemoryStream(std::move(bytes)), reads_(reads) {}
  void Read(void* buffer, std::uint16_t count) override {
    if (Status == Ok) reads_->push_back({Position(), count});
    MemoryStream::Read(buffer, count);
  }

 private:
  std::vector<std::pair<std::int32_t, int>>* reads_;
};

std::string FileWithItems(int items) {
  auto* stream = new testing::MemoryStream();
  ResourceFile file;
  file.Open(stream);
  StringList lines(10, 10);
  lines.Add(MakeHeapString(LongString("one line of text")));
  for (int i = 0; i < items; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "Item%04d", i);
    file.StoreItem(&lines, LongString(key));
  }
  file.Flush();
  return stream->Bytes();
}

TEST(ResourceReadsTest, AStoreReadsOnlyTheHeaderAndTheIndex) {
  testing::EnsureTypesRegistered();
  const std::string before = FileWithItems(1000);
  std::vector<std::pair<std::int32_t, int>> reads;
  std::int32_t oldIndexPosition = 0;
  {
    ResourceFile file;
    file.Open(new ReadRecordingStream(before, &reads));
    ASSERT_EQ(file.Stream->Status, Ok);
    ASSERT_EQ(file.Index.ItemCount, 1000);
    oldIndexPosition = file.IndexPosition;
    StringList lines(10, 10);
    lines.Add(MakeHeapString(LongString("new")));
    file.StoreItem(&lines, LongString("Topic"));
    file.Flush();
    EXPECT_EQ(file.Stream->Status, Ok);
  }
  const std::int32_t indexBytes = static_cast<std::int32_t>(before.size()) - oldIndexPosition - 8;
  long total = 0;
  for (const auto& [position, count] : reads) {
    SCOPED_TRACE(std::to_string(position) + "+" + std::to_string(count));
    bool inHeader = position >= 0 && position + count <= 12;
    bool inIndex = position >= oldIndexPosition && position + count <= oldIndexPosition + indexBytes;
    EXPECT_TRUE(inHeader || inIndex);
    total += count;
  }
  // The walk's 8 header bytes, IndexPosition, the index counts once to check
  // them and the whole index once to load it.
  EXPECT_EQ(total, 8 + 4 + 6 + indexBytes);
}

}  // namespace
}  // namespace marvek
