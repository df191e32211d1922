// SPDX-License-Identifier: MIT
// Reading items back from a resource part with LoadItem: the record its
// entry names, nothing written, and entries or records that do not fit the
// part put the stream in error instead of being read as if sound.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/heap.h"
#include "lists/object_holder.h"
#include "lists/string_list.h"
#include "resources/resource_file.h"
#include "support/byte_string.h"
#include "support/registered_types.h"
#include "support/resource_layout.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

// Builds a part with the given items by storing them, as the compiler does.
std::string PartWith(const std::string& before,
                     const std::vector<std::pair<std::string, std::vector<std::string>>>& items) {
  std::string bytes;
  // The stream is handed to the file and not deleted here. The inner block ends the file's life
  // before bytes is returned.
  auto* stream = new RecordingStream(before, &bytes, nullptr);
  {
    ResourceFile file;
    file.Open(stream);
    // Items are stored in the order given, so a key that appears twice ends up naming its later
    // item.
    for (const auto& [key, lines] : items) {
      StringList* list = MakeLines(lines);
      file.StoreItem(list, LongString(key));
      // StoreItem writes the list but does not take it over, so the caller still has to delete it.
      delete list;
    }
  }
  return bytes;
}

// Returns a marker line instead of failing, so a null or wrongly typed object shows up as a plain
// mismatch in the caller's comparison. The items are counted strings, with the length in front of
// the characters.
std::vector<std::string> LinesOf(StreamableObject* object) {
  std::vector<std::string> lines;
  auto* list = dynamic_cast<StringList*>(object);
  if (list == nullptr) return {"<not a StringList>"};
  for (std::int16_t i = 0; i < list->ItemCount; ++i) {
    lines.emplace_back(CountedView(static_cast<const std::uint8_t*>(list->ItemAt(i))));
  }
  return lines;
}

// Writes starts at -1 so that an expected 0 can come only from the stream, not from a field nobody
// filled in.
struct Loaded {
  std::vector<std::string> Lines;
  bool Null = true;
  std::int16_t Status = Ok;
  std::int16_t Detail = 0;
  int Writes = -1;
  std::string BytesAfter;
};

// Opens the bytes as a part, loads one key and gathers what the tests compare. Lines stays empty
// when there is no item, and BytesAfter and Writes are meant to be looked at once the file is
// gone.
Loaded Load(const std::string& bytes, const std::string& key) {
  Loaded result;
  auto* stream = new RecordingStream(bytes, &result.BytesAfter, &result.Writes);
  {
    ResourceFile file;
    file.Open(stream);
    StreamableObject* item = file.LoadItem(LongString(key));
    result.Null = item == nullptr;
    if (item != nullptr) result.Lines = LinesOf(item);
    // Status and ErrorDetail are copied while the file, which holds the stream, still exists.
    result.Status = stream->Status;
    result.Detail = stream->ErrorDetail;
    EXPECT_FALSE(file.Modified);
    // The loaded item belongs to the caller; for a missing key this deletes null, which does
    // nothing.
    delete item;
  }
  return result;
}

class ResourceItemLoadingTest : public ::testing::Test {
 protected:
  // Records name their type by a TypeId, so the types have to be registered before an item is
  // stored or loaded.
  void SetUp() override { EnsureTypesRegistered(); }
};

TEST_F(ResourceItemLoadingTest, ReadsEachItemAndWritesNothing) {
  std::string bytes = PartWith("", {{"Txt", {"Hello"}}, {"Doc", {"a", "", "b"}}, {"Txt", {"new", "text"}}});
  struct Case {
    const char* key;
    std::vector<std::string> lines;
  };
  // "Txt" was replaced: the newer record is the one its entry names.
  for (const Case& c : {Case{"Txt", {"new", "text"}}, Case{"Doc", {"a", "", "b"}}}) {
    SCOPED_TRACE(c.key);
    Loaded loaded = Load(bytes, c.key);
    EXPECT_EQ(loaded.Status, Ok);
    EXPECT_EQ(loaded.Lines, c.lines);
    EXPECT_EQ(loaded.Writes, 0);
    EXPECT_EQ(HexDump(loaded.BytesAfter), HexDump(bytes));
  }
}

TEST_F(ResourceItemLoadingTest, MissingKeyGivesNullAndLeavesTheStreamAlone) {
  std::string bytes = PartWith("", {{"Txt", {"Hello"}}});
  // Near misses of "Txt": other case, a shorter beginning, a longer key and the empty key. None of
  // them may match, and a miss is not a stream error.
  for (const char* key : {"txt", "TXT", "Tx", "Txt2", ""}) {
    SCOPED_TRACE(key);
    Loaded loaded = Load(bytes, key);
    EXPECT_TRUE(loaded.Null);
    EXPECT_EQ(loaded.Status, Ok);
    EXPECT_EQ(loaded.Writes, 0);
  }
}

TEST_F(ResourceItemLoadingTest, ItemsOfAPartBehindOtherDataAreFoundRelativeToItsBase) {
  // A foreign block of 4 + 4 + 20 = 28 bytes, whose size field of 20 counts only what follows it.
  // The part therefore starts at 28, and a position taken from the start of the stream would miss
  // the record.
  std::string before = std::string("FBOV") + Le32(20) + std::string(20, 'x');
  std::string bytes = PartWith(before, {{"Txt", {"behind", "the block"}}});
  ASSERT_EQ(bytes.substr(0, before.size()), before);
  Loaded loaded = Load(bytes, "Txt");
  EXPECT_EQ(loaded.Status, Ok);
  EXPECT_EQ(loaded.Lines, (std::vector<std::string>{"behind", "the block"}));
}

// Each case overwrites one field of a sound part and states the Status that loading must end with.
TEST_F(ResourceItemLoadingTest, EntriesAndRecordsThatDoNotFitThePartAreErrors) {
  // The 53-byte part of "Hello" under "Txt": the entry's position is at 32,
  // its size at 36, the record's count at 14, the line at 20.
  const std::string good = PartWith("", {{"Txt", {"Hello"}}});
  ASSERT_EQ(good.size(), 53u);
  struct Case {
    const char* what;
    std::size_t at;
    std::string bytes;
    std::int16_t status;
  };
  // The record runs from 12 to 26, where the index begins, so its true size is 14. A size of 15
  // would end at 27, inside the index, and 13 is one byte less than the record needs. A line
  // length of 6 at 20 ends at 21 + 6 = 27, also inside the index, while 0x30 ends at 69, past the
  // 53 bytes of the file.
  const Case cases[] = {
      {"position inside the header", 32, Le32(4), OsFailure},
      {"position negative", 32, Le32(-100), OsFailure},
      {"record running into the index", 36, Le32(15), OsFailure},
      {"size too small for a TypeId", 36, Le32(1), OsFailure},
      {"record shorter than its entry says", 36, Le32(13), OsFailure},
      {"count beyond the capacity", 14, Le16(11), ShortRead},
      {"line reaching into the index", 20, std::string(1, '\x06'), OsFailure},
      {"line reaching past the end", 20, std::string(1, '\x30'), ShortRead},
      {"unknown TypeId", 12, Le16(7), UnknownTypeId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    // Replaces as many bytes as it puts in, so the offsets of all other fields stay true.
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    HeapCounts before = CurrentHeapCounts();
    Loaded loaded = Load(bytes, "Txt");
    EXPECT_EQ(loaded.Status, c.status);
    if (c.status == OsFailure) {
      EXPECT_EQ(loaded.Detail, EINVAL);
    }
    EXPECT_EQ(loaded.Writes, 0);
    // Whatever was built before the error was found has to be released as well.
    EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  }
}

TEST_F(ResourceItemLoadingTest, RecordCutShortByTheEndOfTheStream) {
  // The index loads, then the device fails inside the record: the failure
  // is what Status shows, not a record built from zeros taken as sound.
  std::string good = PartWith("", {{"Txt", {"Hello"}}});
  auto* stream = new MemoryStream(good);
  ResourceFile file;
  file.Open(stream);
  ASSERT_EQ(stream->Status, Ok);
  // Set only after Open, so that the index is read whole. 21 lies inside the record, which covers
  // 12 to 25.
  stream->FailReadsAfter(21);
  StreamableObject* item = file.LoadItem(LongString("Txt"));
  EXPECT_EQ(stream->Status, OsFailure);
  // The device's own detail is kept and not replaced by the EINVAL that a misfitting record gives.
  EXPECT_EQ(stream->ErrorDetail, 5);
  // Either outcome is accepted for the item, null or partly read; delete copes with both.
  delete item;
}

TEST_F(ResourceItemLoadingTest, AnyRegisteredTypeComesBackAsStored) {
  std::string bytes;
  auto* stream = new RecordingStream("", &bytes, nullptr);
  {
    ResourceFile file;
    file.Open(stream);
    auto* holder = new ObjectHolder();
    // A list inside the holder makes the record a nested one, so loading has to build two objects
    // of different types.
    holder->HeldObject = MakeLines({"held"});
    file.StoreItem(holder, LongString("Box"));
    delete holder;
  }
  auto* again = new MemoryStream(bytes);
  ResourceFile file;
  file.Open(again);
  StreamableObject* item = file.LoadItem(LongString("Box"));
  ASSERT_EQ(again->Status, Ok);
  // LoadItem returns the base type; the cast succeeds only if the TypeId in the record led back to
  // the right class.
  auto* holder = dynamic_cast<ObjectHolder*>(item);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(LinesOf(holder->HeldObject), std::vector<std::string>{"held"});
  delete item;
}

}  // namespace
}  // namespace marvek::testing
