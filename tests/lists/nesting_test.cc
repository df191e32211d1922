// SPDX-License-Identifier: MIT
// Records nested in records: holders in holders and queues in queues read
// back at any depth the system could have written, and hostile depths are
// refused with the stream in error instead of running the stack out.
#include <gtest/gtest.h>

#include <string>

#include "base/heap.h"
#include "lists/object_holder.h"
#include "lists/queue_list.h"
#include "support/byte_string.h"
#include "support/memory_stream.h"
#include "support/registered_types.h"

namespace marvek {
namespace {

// depth holders, each holding the next; the innermost holds null.
std::string NestedHolders(int depth) {
  std::string bytes;
  for (int i = 0; i < depth; ++i) bytes += testing::ByteString({0x38, 0x4E, 0x00});
  return bytes + testing::ByteString({0x00, 0x00});
}

// depth queues of one item each, the innermost empty.
std::string NestedQueues(int depth) {
  std::string bytes;
  for (int i = 0; i < depth; ++i)
    bytes += testing::ByteString({0x35, 0x4E, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00});
  bytes += testing::ByteString({0x35, 0x4E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  return bytes;
}

int HolderDepth(StreamableObject* object) {
  int depth = 0;
  while (auto* holder = dynamic_cast<ObjectHolder*>(object)) {
    ++depth;
    object = holder->HeldObject;
  }
  return depth;
}

TEST(NestingTest, HoldersUpToTheBoundReadBackWhole) {
  testing::EnsureTypesRegistered();
  HeapCounts before = CurrentHeapCounts();
  testing::MemoryStream stream(NestedHolders(MaxObjectNesting));
  StreamableObject* object = stream.GetObject();
  EXPECT_EQ(stream.Status, Ok);
  EXPECT_EQ(HolderDepth(object), MaxObjectNesting);
  testing::MemoryStream out;
  out.PutObject(object);
  EXPECT_EQ(out.Bytes(), NestedHolders(MaxObjectNesting));
  delete object;
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
}

TEST(NestingTest, DeeperRecordsAreRefusedWithTheStreamInError) {
  testing::EnsureTypesRegistered();
  struct Case {
    const char* Name;
    std::string Bytes;
    std::int16_t RefusedTypeId;
  };
  const Case cases[] = {
      {"holders one past the bound", NestedHolders(MaxObjectNesting + 1), 20024},
      {"a hundred thousand holders", NestedHolders(100000), 20024},
      {"a hundred thousand queues", NestedQueues(100000), 20021},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HeapCounts before = CurrentHeapCounts();
    testing::MemoryStream stream(c.Bytes);
    StreamableObject* object = stream.GetObject();
    EXPECT_EQ(stream.Status, NestingTooDeep);
    EXPECT_EQ(stream.ErrorDetail, c.RefusedTypeId);
    ASSERT_NE(object, nullptr);  // the outer records are built, the stream tells
    delete object;
    EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
    EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
  }
}

// depth holders in memory, each holding the next; the innermost holds null.
ObjectHolder* MakeNestedHolders(int depth) {
  ObjectHolder* outer = nullptr;
  for (int i = 0; i < depth; ++i) {
    auto* holder = new ObjectHolder();
    holder->HeldObject = outer;
    outer = holder;
  }
  return outer;
}

// Writing refuses exactly what reading refuses: whatever PutObject writes
// with Status Ok reads back whole.
TEST(NestingTest, WritingRefusesTheDepthThatReadingRefuses) {
  testing::EnsureTypesRegistered();
  HeapCounts before = CurrentHeapCounts();
  {
    ObjectHolder* deepest = MakeNestedHolders(MaxObjectNesting);
    testing::MemoryStream out;
    out.PutObject(deepest);
    EXPECT_EQ(out.Status, Ok);
    EXPECT_EQ(out.Bytes(), NestedHolders(MaxObjectNesting));
    delete deepest;
  }
  for (int depth : {MaxObjectNesting + 1, MaxObjectNesting + 500}) {
    SCOPED_TRACE(depth);
    ObjectHolder* tooDeep = MakeNestedHolders(depth);
    testing::MemoryStream out;
    out.PutObject(tooDeep);
    EXPECT_EQ(out.Status, NestingTooDeep);
    EXPECT_EQ(out.ErrorDetail, 20024);
    // Nothing of the refused record is written: the bytes stop behind the
    // last holder that reading takes, with its held object missing.
    EXPECT_EQ(out.Bytes(), NestedHolders(MaxObjectNesting).substr(0, 3 * MaxObjectNesting));
    testing::MemoryStream back(out.Bytes());
    delete back.GetObject();
    EXPECT_NE(back.Status, Ok);
    delete tooDeep;
  }
  // The refusal leaves no depth behind: a later write at the bound succeeds.
  ObjectHolder* again = MakeNestedHolders(MaxObjectNesting);
  testing::MemoryStream out;
  out.PutObject(again);
  EXPECT_EQ(out.Status, Ok);
  delete again;
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
}

// Queues nested in queues count like holders in holders.
TEST(NestingTest, WritingCountsCollectionsInCollections) {
  testing::EnsureTypesRegistered();
  QueueList* outer = new QueueList(1, 1);
  QueueList* innermost = outer;
  for (int i = 1; i <= MaxObjectNesting; ++i) {
    auto* inner = new QueueList(1, 1);
    innermost->Add(inner);
    innermost = inner;
  }
  testing::MemoryStream out;
  out.PutObject(outer);
  EXPECT_EQ(out.Status, NestingTooDeep);
  EXPECT_EQ(out.ErrorDetail, 20021);
  delete outer;
}

TEST(NestingTest, TheBoundCountsDepthNotRecords) {
  testing::EnsureTypesRegistered();
  // Many records side by side at a small depth are no nesting at all.
  std::string bytes = testing::ByteString({0x35, 0x4E, 0xD0, 0x07, 0xD0, 0x07, 0x00, 0x00});
  for (int i = 0; i < 2000; ++i) bytes += NestedHolders(1);
  testing::MemoryStream stream(bytes);
  StreamableObject* object = stream.GetObject();
  EXPECT_EQ(stream.Status, Ok);
  auto* queue = dynamic_cast<QueueList*>(object);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->ItemCount, 2000);
  delete object;
}

}  // namespace
}  // namespace marvek
