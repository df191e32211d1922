// SPDX-License-Identifier: MIT
// A handle's cache of record blocks: loads in any order give every record
// as it lies, also those that span two blocks and those too large to be
// put together, in files whose records fit the cache and in files whose
// blocks must share its slots; a hot file's loads read nothing once its
// blocks are held; and a store into the file while the handle is open
// leaves its loads as they were.
#include "reader/record_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/os_calls.h"
#include "lists/string_list.h"
#include "marvek/marvek.hpp"
#include "resources/resource_update.h"
#include "support/registered_types.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

using reader::RecordCache;

std::string KeyOf(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "Key%05d", i);
  return key;
}

// Item i's lines: lengths that vary so that records fall across block
// edges at every place, and every 40th item a record of about 6 KiB,
// every 150th one of about 18 KiB.
constexpr int kLargeEvery = 150;

LineList LinesOf(int i) {
  LineList lines;
  bool large = i % kLargeEvery == 0;
  bool longer = i % 40 == 0;
  int count = large ? 70 : longer ? 24 : 1 + i % 9;
  for (int line = 0; line < count; ++line) {
    std::size_t length = large || longer ? 250 : static_cast<std::size_t>((i * 37 + line * 11) % 240);
    std::string text = KeyOf(i) + "/" + std::to_string(line) + ":";
    text.resize(std::max(length, text.size()), static_cast<char>('a' + (i + line) % 26));
    lines.push_back(text);
  }
  return lines;
}

// A resource file of items 0 to count - 1, stored in key order, on disk.
std::string WriteItems(ScratchFolder& folder, const char* name, int count) {
  std::vector<Store> stores;
  for (int i = 0; i < count; ++i) stores.push_back({KeyOf(i), LinesOf(i)});
  std::string path = folder / name;
  WriteWholeFile(path, StoreRun("", stores));
  return path;
}

std::int64_t RecordsBytes(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  auto at = [&](std::size_t i) { return static_cast<std::int64_t>(static_cast<unsigned char>(bytes[i])); };
  return (at(8) | at(9) << 8 | at(10) << 16 | at(11) << 24) - 12;
}

// Loads every item in a shuffled order; the keys whose lines differ from
// what was stored.
std::vector<std::string> WrongLoads(File& file, int count, unsigned seed) {
  std::vector<int> order(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  std::vector<std::string> wrong;
  for (int i : order) {
    auto list = file.LoadList(static_cast<std::size_t>(i));
    std::vector<std::string> lines;
    if (list)
      for (std::string_view line : list->EachLine()) lines.emplace_back(line);
    if (!list || lines != LinesOf(i)) wrong.push_back(KeyOf(i));
  }
  return wrong;
}

// The records larger than a block: how many, and their bytes.
struct Larger {
  long Count = 0;
  std::uint64_t Bytes = 0;
};

Larger LargerThanABlock(const File& file) {
  Larger larger;
  for (std::size_t i = 0; i < file.ItemCount(); ++i) {
    auto size = file.ItemSize(i);
    if (size && *size > RecordCache::kBlockBytes) {
      ++larger.Count;
      larger.Bytes += *size;
    }
  }
  return larger;
}

struct CacheCase {
  const char* Name;
  int Items;
  bool FitsTheCache;
};

TEST(RecordCache, LoadsInAnyOrderGiveEveryRecordAsItLies) {
  EnsureTypesRegistered();
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  const CacheCase cases[] = {
      {"fits the cache", 900, true},
      {"its blocks share the slots", 2400, false},
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = WriteItems(folder, c.Name, c.Items);
    std::int64_t held = static_cast<std::int64_t>(RecordCache::kSlots * RecordCache::kBlockBytes);
    ASSERT_EQ(RecordsBytes(path) + 12 <= held, c.FitsTheCache) << RecordsBytes(path);
    auto file = File::Open(path);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_EQ(file->ItemCount(), static_cast<std::size_t>(c.Items));
    EXPECT_EQ(WrongLoads(*file, c.Items, 1), std::vector<std::string>{});
    std::uint64_t warm = file->BytesRead();
    EXPECT_EQ(WrongLoads(*file, c.Items, 2), std::vector<std::string>{});
    // Held whole, the records are read once (but those larger than a
    // block, read into their items alone at each load); sharing slots,
    // again.
    std::uint64_t larger = LargerThanABlock(*file).Bytes;
    if (c.FitsTheCache) {
      EXPECT_EQ(file->BytesRead(), warm + larger);
    } else {
      EXPECT_GT(file->BytesRead(), warm);
    }
  }
}

// A hot file: once each block was read, loads make no system call.
void CountReads(const FileCallEvent& event, void* context) {
  if (event.Call == FileCall::Read) ++*static_cast<long*>(context);
}

TEST(RecordCache, AHotFilesLoadsMakeNoSystemCall) {
  EnsureTypesRegistered();
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  constexpr int kItems = 900;
  std::string path = WriteItems(folder, "hot.res", kItems);
  auto file = File::Open(path);
  ASSERT_TRUE(file) << file.error().message;
  long reads = 0;
  ClearFileFaults();
  WatchFileCalls(CountReads, &reads);
  EXPECT_EQ(WrongLoads(*file, kItems, 3), std::vector<std::string>{});
  long warming = reads;
  EXPECT_EQ(WrongLoads(*file, kItems, 4), std::vector<std::string>{});
  long again = reads - warming;
  ClearFileFaults();
  // At most one read a block, and one for each record larger than a block,
  // which is read into its item alone, at every load.
  long larger = LargerThanABlock(*file).Count;
  ASSERT_GT(larger, 0);
  std::int64_t blocks = RecordCache::BlockOf(RecordsBytes(path) + 12 - 1) + 1;
  EXPECT_LE(warming, blocks + larger);
  EXPECT_EQ(again, larger);
}

// One store as marvek makes it: open, lock, journal, store, close.
bool StoreLines(const std::string& path, const std::string& key, const LineList& lines) {
  ResourceUpdate update;
  if (!update.Open(FileName(path))) return false;
  StringList* list = MakeLines(lines);
  bool stored = update.Store(list, LongString(key));
  delete list;
  return stored;
}

// A store writes its record where the old index stood and the new index
// behind it; the handle open before it loads the old records, those it held
// already and those it reads after the store alike.
TEST(RecordCache, AStoreWhileAHandleIsOpenLeavesItsLoadsAsTheyWere) {
  EnsureTypesRegistered();
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = WriteItems(folder, "stored.res", 300);
  auto file = File::Open(path);
  ASSERT_TRUE(file) << file.error().message;
  // Half of them held before the store, the last one among them, whose
  // block ends where the old index begins.
  for (int i = 150; i < 300; ++i) ASSERT_TRUE(file->LoadList(static_cast<std::size_t>(i)));
  for (int i : {0, 299, 7})
    ASSERT_TRUE(StoreLines(path, KeyOf(i), {"replaced " + std::to_string(i), std::string(300, 'r')}));
  ASSERT_TRUE(StoreLines(path, "Key99999", {"new"}));
  EXPECT_EQ(file->ItemCount(), 300u);
  EXPECT_EQ(WrongLoads(*file, 300, 5), std::vector<std::string>{});
  auto now = File::Open(path);
  ASSERT_TRUE(now) << now.error().message;
  EXPECT_EQ(now->ItemCount(), 301u);
  auto replaced = now->LoadList(299);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(*replaced->EachLine().begin(), "replaced 299");
}

}  // namespace
}  // namespace marvek::testing
