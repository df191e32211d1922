// SPDX-License-Identifier: MIT
// The reading library's API over files the system's own writer makes: the
// types marvek does not write, a file of 16380 items with the bytes each
// step reads, handles on several threads, and the C++ face.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "collections/item_collection.h"
#include "collections/sorted_string_collection.h"
#include "collections/sorted_zstring_collection.h"
#include "lists/bounded_list.h"
#include "lists/object_holder.h"
#include "lists/queue_list.h"
#include "lists/stack_list.h"
#include "marvek/marvek.hpp"
#include "reader/reader_files.h"
#include "support/byte_string.h"
#include "support/memory_stream.h"
#include "version/marvek_version.h"

namespace marvek::testing {
namespace {

// A file on disk for the tests that open by path; removed at the end.
class FileOnDisk {
 public:
  // The process id keeps test processes running at once apart, and the counter keeps files within
  // one process apart, so neither overwrites a path the other is reading.
  explicit FileOnDisk(const std::string& bytes)
      : path_(::testing::TempDir() + "marvek_reader_" + std::to_string(getpid()) + "_" +
              std::to_string(counter_++) + ".res") {
    // The stream is a temporary, so it is flushed and closed at the end of this statement; a test
    // that opens the path right after construction finds the bytes on disk.
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  // Runs also when a failed ASSERT leaves the test early, so the file goes away then too.
  ~FileOnDisk() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  // Shared by every instance and not atomic: make these objects on one thread, as the threaded
  // test does before it starts its workers.
  static inline int counter_ = 0;
  std::string path_;
};

// The zero padding makes byte order and number order agree (K00009 before K00010), so in a file
// holding Key(0) upward without gaps, key i is also item i of the index. That holds up to 99999.
std::string Key(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "K%05d", i);
  return key;
}

// One item of each registered type besides StringList, as its storer writes it.
struct OtherType {
  // Serves twice: as the key the object is stored under and as the type name the library is
  // expected to report.
  const char* Name;
  std::uint16_t TypeId;
  // Owned by the test that asked for the list, which deletes it after its last use.
  StreamableObject* Object;
};

// Builds one object of each type, filled just enough that its record has contents to compare. The
// caller takes over the objects. The order here is not the order of the keys in the stored file.
std::vector<OtherType> OtherTypes() {
  auto* stack = new StackList(4, 4);
  stack->Push(MakeLines({"pushed"}));
  auto* queue = new QueueList(10, 10);
  queue->Push(nullptr);
  auto* bounded = new BoundedList(2, 2);
  bounded->MaxCount = 2;
  bounded->Add(MakeLines({"old"}));
  auto* holder = new ObjectHolder();
  holder->HeldObject = MakeLines({"held"});
  auto* strings = new SortedStringCollection(10, 10);
  strings->Add(MakeHeapString(LongString("A")));
  auto* zstrings = new SortedZStringCollection(10, 10);
  // The string comes out of a stream, so the collection is handed one that ReadZString itself has
  // made.
  MemoryStream zsource(ByteString({0x02, 0x00, 'z', 'z'}));
  zstrings->Add(zsource.ReadZString());
  auto* items = new ItemCollection(4, 4);
  items->Add(new ObjectHolder());
  items->Add(MakeLines({"x", "y"}));
  return {{"StackList", 20020, stack},
          {"QueueList", 20021, queue},
          {"BoundedList", 20022, bounded},
          {"ObjectHolder", 20024, holder},
          {"SortedStringCollection", 51, strings},
          {"SortedZStringCollection", 69, zstrings},
          {"ItemCollection", 50, items}};
}

// For each type the list loader must refuse and name the real type, and the record loader must
// then give the same item's bytes exactly as the object writes them.
TEST(ReaderOtherTypes, RefusedAsListsAndGivenAsRawRecords) {
  std::vector<OtherType> types = OtherTypes();
  std::vector<std::pair<std::string, StreamableObject*>> items;
  for (const OtherType& type : types) items.emplace_back(type.Name, type.Object);
  std::string bytes = StoreObjects("", items);

  marvek_file* file = nullptr;
  ASSERT_EQ(marvek_open_memory(bytes.data(), bytes.size(), &file, nullptr), MARVEK_OK);
  ASSERT_EQ(marvek_item_count(file), types.size());
  for (const OtherType& type : types) {
    SCOPED_TRACE(type.Name);
    std::size_t index = 0;
    // The index is sorted by key, not by storing order: StackList is stored first but comes last
    // of the seven, at index 6. The position in types can't be used as the item's index.
    ASSERT_EQ(marvek_find_item(file, type.Name, std::strlen(type.Name), &index, nullptr), MARVEK_OK);
    marvek_error error{};
    // Fresh for each type, so the null check after the refused load is not answered by an item of
    // the round before.
    marvek_item* item = nullptr;
    EXPECT_EQ(marvek_load_list(file, index, &item, &error), MARVEK_E_NOT_STRING_LIST);
    EXPECT_EQ(item, nullptr);
    EXPECT_NE(std::string(error.message).find(std::string("is a ") + type.Name), std::string::npos)
        << error.message;
    // Kept aside because the next call is given the same error struct. It can be checked only once
    // the raw record is loaded and tells its own offset.
    std::int64_t refusedAt = error.offset;
    ASSERT_EQ(marvek_load_record(file, index, &item, &error), MARVEK_OK) << error.message;
    EXPECT_EQ(refusedAt, marvek_item_offset(item));
    EXPECT_EQ(marvek_item_type_id(item), type.TypeId);
    EXPECT_STREQ(marvek_item_type_name(item), type.Name);
    EXPECT_EQ(marvek_list_count(item), 0u);
    std::size_t length = 0;
    const std::uint8_t* record = marvek_item_record(item, &length);
    // RecordOf writes the object once more for comparison, so the object has to live until here,
    // and the item must not be freed before its bytes are copied.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record), length), RecordOf(type.Object));
    marvek_item_free(item);
    delete type.Object;
  }
  marvek_close(file);
}

// 16380 items, the most an index holds. Opening reads one read-ahead of
// 4096 bytes at 0 (the walk's block and the header) and the index with the
// trailer behind it; loading one item reads its record and nothing else.
TEST(ReaderLargeFile, SixteenThousandItemsOpenAndLoadByTheirRecordsAlone) {
  StreamableObject* lines = MakeLines({"first", "second"});
  std::vector<std::pair<std::string, StreamableObject*>> items;
  // Stored backwards, so that record order and key order are opposite: a loader that took item i
  // for the i-th record, instead of following the index, would land on the wrong offset.
  for (int i = 16379; i >= 0; --i) items.emplace_back(Key(i), lines);
  // One object is written under all the keys, so it is deleted once, as soon as the bytes exist.
  std::string bytes = StoreObjects("", items);
  delete lines;
  FileOnDisk disk(bytes);

  marvek_error error{};
  marvek_file* file = nullptr;
  ASSERT_EQ(marvek_open_path(disk.Path().c_str(), &file, &error), MARVEK_OK) << error.message;
  ASSERT_EQ(marvek_item_count(file), 16380u);
  std::int64_t indexAt = Le32At(bytes, 8);
  // Each record takes 21 bytes, so the index starts at 12 + 16380 * 21 = 343992. Index and trailer
  // take 6 + 16380 * 15 + 1 + 8 = 245715 bytes, which makes 249811 read in all.
  EXPECT_EQ(marvek_bytes_read(file), 4096 + (bytes.size() - static_cast<std::size_t>(indexAt)));
  // The first, a middle and the last key. Their records, and the ones that follow them, lie whole
  // within one block of 4096; an index whose record crosses a block's edge would not fit the byte
  // counts expected below.
  for (int i : {0, 8190, 16379}) {
    const std::uint8_t* key = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(marvek_item_key(file, static_cast<std::size_t>(i), &key, &length), MARVEK_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key), length), Key(i));
    std::size_t found = 0;
    ASSERT_EQ(marvek_find_item(file, Key(i).data(), Key(i).size(), &found, nullptr), MARVEK_OK);
    EXPECT_EQ(found, static_cast<std::size_t>(i));
    // The counter runs on over the life of the handle, so a single load is measured as a
    // difference.
    std::uint64_t before = marvek_bytes_read(file);
    marvek_item* item = nullptr;
    ASSERT_EQ(marvek_load_list(file, found, &item, &error), MARVEK_OK) << error.message;
    std::size_t recordLength = 0;
    marvek_item_record(item, &recordLength);
    // The TypeId, the list's three two-byte fields, then each line behind its length byte: 1 + 5
    // for "first" and 1 + 6 for "second".
    EXPECT_EQ(recordLength, 2u + 6 + 6 + 7);
    // Stored from the last key to the first: key i's record is the
    // (16380 - i)th.
    std::int64_t offset = 12 + static_cast<std::int64_t>(16379 - i) * 21;
    EXPECT_EQ(marvek_item_offset(item), offset);
    // One read of the block of 4 KiB that holds the record, cut to the
    // records (after the header, never into the index); the record of the
    // key before, which follows it in the same block, reads nothing.
    std::int64_t blockAt = offset / 4096 * 4096;
    // Traced for the three keys: i = 16379 has its record at 12 and reads 12 to 4096, 4084 bytes;
    // i = 8190 at 171981 reads the whole block from 167936, 4096 bytes; i = 0 at 343971 reads from
    // 339968 to the index at 343992, 4024 bytes.
    std::int64_t blockEnd = std::min<std::int64_t>(blockAt + 4096, indexAt);
    EXPECT_EQ(marvek_bytes_read(file) - before,
              static_cast<std::uint64_t>(blockEnd - std::max<std::int64_t>(blockAt, 12)));
    // Key 0 has no key before it, and its record is the last one before the index.
    if (i > 0) {
      marvek_item* next = nullptr;
      before = marvek_bytes_read(file);
      ASSERT_EQ(marvek_load_list(file, found - 1, &next, &error), MARVEK_OK) << error.message;
      EXPECT_EQ(marvek_item_offset(next), offset + 21);
      EXPECT_EQ(marvek_bytes_read(file) - before, 0u);
      marvek_item_free(next);
    }
    const std::uint8_t* line = nullptr;
    ASSERT_EQ(marvek_list_line(item, 1, &line, &length), MARVEK_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(line), length), "second");
    marvek_item_free(item);
  }
  marvek_close(file);
}

// Opening by path: what cannot be read is told with the path; a file of
// one item smaller than the read-ahead is read once, whole, and its item
// costs its record.
TEST(ReaderPaths, FoldersMissingFilesAndTheBytesOfASmallFile) {
  marvek_error error{};
  marvek_file* file = nullptr;
  std::string folder = ::testing::TempDir();
  EXPECT_EQ(marvek_open_path(folder.c_str(), &file, &error), MARVEK_E_NOT_FILE);
  EXPECT_NE(std::string(error.message).find("it is a folder"), std::string::npos) << error.message;
  EXPECT_EQ(marvek_open_path((folder + "no such file.res").c_str(), &file, &error), MARVEK_E_IO);
  // The ending is the system's own text for the error, so the check also shows that the cause is
  // passed on and not just the path.
  EXPECT_NE(std::string(error.message).find("no such file.res: No such file or directory"), std::string::npos)
      << error.message;
  EXPECT_EQ(file, nullptr);

  StreamableObject* lines = MakeLines({"AB", "C"});
  FileOnDisk disk(StoreObjects("", {{"Help", lines}}));
  delete lines;
  ASSERT_EQ(marvek_open_path(disk.Path().c_str(), &file, &error), MARVEK_OK) << error.message;
  // Header 12, record 13, index 6 + 13 + 1, trailer 8: the whole file.
  EXPECT_EQ(marvek_bytes_read(file), 12u + 13 + 6 + 13 + 1 + 8);
  marvek_item* item = nullptr;
  ASSERT_EQ(marvek_load_list(file, 0, &item, &error), MARVEK_OK);
  // The record's 13 bytes count a second time: 53 for opening, 66 after the load, though the
  // opening read had already covered them.
  EXPECT_EQ(marvek_bytes_read(file), 12u + 13 + 6 + 13 + 1 + 8 + 13);
  marvek_item_free(item);
  marvek_close(file);
}

TEST(ReaderThreads, SeparateHandlesReadTheSameFileAtOnce) {
  std::vector<std::pair<std::string, StreamableObject*>> items;
  std::vector<StreamableObject*> lists;
  for (int i = 0; i < 200; ++i) {
    lists.push_back(MakeLines({Key(i), "line"}));
    items.emplace_back(Key(i), lists.back());
  }
  std::string bytes = StoreObjects("", items);
  for (StreamableObject* list : lists) delete list;
  FileOnDisk disk(bytes);
  // Starts at -1 and is set to 0 once the file is open, so a thread that could not open it is not
  // mistaken for one that found nothing wrong.
  std::vector<int> wrong(4, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread writes only its own
    // element of a vector that is never resized, so no lock is needed, and the joins come before
    // the captured locals are read or destroyed.
    threads.emplace_back([&, t] {
      auto file = File::Open(disk.Path());
      if (!file) return;
      wrong[static_cast<std::size_t>(t)] = 0;
      for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < file->ItemCount(); ++i) {
          auto item = file->LoadList(i);
          if (!item || item->Line(0) != file->Key(i)) ++wrong[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(ReaderCppApi, ResultsCarryValuesOrErrors) {
  auto missing = File::Open("/nonexistent/folder/app.res");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, MARVEK_E_IO);
  EXPECT_NE(std::string(missing.error().message).find("/nonexistent/folder/app.res"), std::string::npos);

  // The length is given because a plain literal would end at the leading zero byte; the line has
  // to come back with both its bytes.
  StreamableObject* help = MakeLines({"Use it", std::string("\0z", 2)});
  auto* holder = new ObjectHolder();
  std::string bytes = StoreObjects("", {{"Help", help}, {"Box", holder}});
  delete help;
  delete holder;
  auto file = File::FromMemory(bytes.data(), bytes.size());
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file.error().code, MARVEK_OK);
  EXPECT_TRUE(file->IsResourceFile());
  // Sorted order, though Help was stored first. This is what makes item 0 the ObjectHolder further
  // down.
  EXPECT_EQ(file->Keys(), (std::vector<std::string_view>{"Box", "Help"}));
  // Loaded before the handle is moved away and closed, and read only after that.
  auto lines = file->LoadList("Help");
  EXPECT_FALSE(file->LoadList("Nope"));
  EXPECT_EQ(file->LoadList("Nope").error().code, MARVEK_E_NO_ITEM);
  EXPECT_EQ(file->LoadList("Box").error().code, MARVEK_E_NOT_STRING_LIST);
  ASSERT_TRUE(file->LoadRecord(0));
  EXPECT_EQ(file->LoadRecord(0).value().TypeName(), "ObjectHolder");
  {
    File moved = std::move(*file);  // the Record outlives the handle it came from
    EXPECT_EQ(moved.ItemCount(), 2u);
  }
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->Lines(), (std::vector<std::string_view>{"Use it", std::string_view("\0z", 2)}));
  EXPECT_EQ(lines->Capacity(), 10);
  EXPECT_EQ(lines->GrowthStep(), 10);
  // No line 2: nothing, not an empty line.
  EXPECT_EQ(lines->Line(2), std::nullopt);
  EXPECT_EQ(lines->Line(1), std::string_view("\0z", 2));
}

TEST(ReaderArguments, NullHandlesAndIndexesOutOfRangeAreRefused) {
  marvek_error error{};
  marvek_file* file = nullptr;
  EXPECT_EQ(marvek_open_memory(nullptr, 4, &file, &error), MARVEK_E_ARGUMENT);
  EXPECT_EQ(marvek_open_path(nullptr, &file, nullptr), MARVEK_E_ARGUMENT);
  EXPECT_EQ(marvek_load_list(nullptr, 0, nullptr, &error), MARVEK_E_ARGUMENT);
  // A bare record with no header or index around it: it opens as a stream file, has no items to
  // count, and its one object is reached through MARVEK_STREAM_OBJECT instead of an index.
  std::string bytes = RecordOf(MakeLines({"a"}));
  ASSERT_EQ(marvek_open_memory(bytes.data(), bytes.size(), &file, &error), MARVEK_OK);
  EXPECT_EQ(marvek_file_kind(file), MARVEK_STREAM_FILE);
  EXPECT_EQ(marvek_item_count(file), 0u);
  marvek_item* item = nullptr;
  EXPECT_EQ(marvek_load_list(file, 0, &item, &error), MARVEK_E_ARGUMENT);
  ASSERT_EQ(marvek_load_list(file, MARVEK_STREAM_OBJECT, &item, &error), MARVEK_OK);
  const std::uint8_t* line = nullptr;
  std::size_t length = 0;
  // The list has one line, so 1 is the first index past the end and 0 the last one that is good.
  EXPECT_EQ(marvek_list_line(item, 1, &line, &length), MARVEK_E_ARGUMENT);
  EXPECT_EQ(marvek_list_line(item, 0, &line, &length), MARVEK_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(line), length), "a");
  marvek_item_free(item);
  marvek_close(file);
  // Closing or freeing null is allowed and does nothing, so cleanup code needs no check of its
  // own.
  marvek_close(nullptr);
  marvek_item_free(nullptr);
  EXPECT_STREQ(marvek_code_name(MARVEK_E_INDEX_ORDER), "MARVEK_E_INDEX_ORDER");
  EXPECT_STREQ(marvek_version(), MARVEK_VERSION);
  // The right side is a std::string, so this compares the text and not the pointers.
  EXPECT_EQ(marvek_version(),
            std::to_string(MARVEK_VERSION_MAJOR) + "." + std::to_string(MARVEK_VERSION_MINOR));
  // A value with no code of its own still gets a name, never null.
  EXPECT_STREQ(marvek_code_name(static_cast<marvek_code>(99)), "MARVEK_E_UNKNOWN");
}

}  // namespace
}  // namespace marvek::testing
