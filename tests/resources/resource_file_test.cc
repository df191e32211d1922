// SPDX-License-Identifier: MIT
#include "resources/resource_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/heap.h"
#include "formats/coding.h"
#include "lists/string_list.h"
#include "support/byte_string.h"
#include "support/executable_image.h"
#include "support/hello_store_cases.h"
#include "support/memory_stream.h"
#include "support/registered_types.h"
#include "support/resource_layout.h"
#include "support/stored_files.h"

namespace marvek {
namespace {

using testing::ByteString;
using testing::Changed;
using testing::ElfImage;
using testing::HexDump;
using testing::Le16;
using testing::Le32;
using testing::MakeLines;
using testing::MemoryStream;
using testing::RecordingStream;
using testing::ReferenceResourceFile;
using testing::StringListRecord;

const std::string kHelloPart = testing::HelloPart();

using testing::Store;

struct RunResult {
  std::string Bytes;
  int Writes = 0;
  std::int16_t Status = Ok;
};

// Opens a resource file over bytes (the walk starting at start), stores the
// items in order, notes the status, and destroys the file.
RunResult StoreInto(const std::string& bytes, const std::vector<Store>& stores, std::int32_t start = 0) {
  testing::EnsureTypesRegistered();
  RunResult result;
  {
    ResourceFile file;
    auto* stream = new RecordingStream(bytes, &result.Bytes, &result.Writes);
    stream->Seek(start);
    file.Open(stream);
    for (const Store& store : stores) {
      StringList* lines = MakeLines(store.second);
      file.StoreItem(lines, LongString(store.first));
      delete lines;
    }
    file.Flush();
    result.Status = file.Stream->Status;
  }
  return result;
}

// An executable image of `size` bytes: "MZ", the bytes of the last page and
// the page count, the relocation table offset at 0x18, the field at 0x3C.
std::string Executable(int size, int relocationOffset, int newHeader = 0) {
  return testing::ExecutableImage(size, relocationOffset, newHeader, "abcdefghijklmnopqrstuvwxyz");
}

// A new-style executable: "MZ" naming an "NE" header at 0x80.
std::string NewExecutable(int size) {
  std::string image = Executable(size, 0x40, 0x80);
  image.replace(0x80, 2, "NE");
  return image;
}

std::string Block(const char* signatureAndKind, std::int32_t length) {
  return std::string(signatureAndKind, 4) + Le32(length);
}

// The shared table of stores, through the library.
class ResourceFileStoreTable : public ::testing::TestWithParam<testing::HelloStoreCase> {};

TEST_P(ResourceFileStoreTable, GivesTheTableBytes) {
  const testing::HelloStoreCase& c = GetParam();
  RunResult r = StoreInto(c.Before, {{c.Key.empty() ? "Txt" : c.Key, {"Hello"}}});
  EXPECT_EQ(r.Status, Ok);
  EXPECT_EQ(HexDump(r.Bytes), HexDump(c.After));
}

INSTANTIATE_TEST_SUITE_P(Stores, ResourceFileStoreTable, ::testing::ValuesIn(testing::HelloStoreCases()),
                         [](const ::testing::TestParamInfo<testing::HelloStoreCase>& info) {
                           return info.param.Name;
                         });

TEST(ResourceFileStoreTest, NineKeysGiveCapacitySixteenAndALongKeyIsCutTo255) {
  std::vector<Store> stores;
  for (int i = 0; i < 9; ++i) stores.push_back({std::string(1, static_cast<char>('A' + i)), {"x"}});
  RunResult nine = StoreInto("", stores);
  std::int32_t indexAt = GetInt32(reinterpret_cast<const std::uint8_t*>(nine.Bytes.data()) + 8);
  EXPECT_EQ(HexDump(nine.Bytes.substr(indexAt, 6)), HexDump(Le16(9) + Le16(16) + Le16(8)));

  std::string longKey(300, 'K');
  RunResult cut = StoreInto("", {{longKey, {"x"}}});
  // Record of 2 + 6 + 2 bytes at 12, the index at 22: counts, then the entry.
  EXPECT_EQ(HexDump(cut.Bytes.substr(22 + 6, 9 + 255)),
            HexDump(Le32(12) + Le32(10) + "\xFF" + std::string(255, 'K')));
  EXPECT_EQ(cut.Bytes.size(), 12u + 10 + 6 + 264 + 1 + 8);
}

// Many runs into one file, checked after each against the model.
TEST(ResourceFileStoreTest, ManyRunsMatchTheLayoutModel) {
  std::vector<std::vector<Store>> runs;
  runs.push_back({{"Txt", {"Hello"}}});
  runs.push_back({{"Doc", {"a", "", "bc"}}, {"Txt", {"replaced"}}});
  std::vector<Store> many;
  for (int i = 0; i < 12; ++i) many.push_back({"key" + std::to_string(i), {std::string(i, 'z')}});
  runs.push_back(many);
  runs.push_back({{"key5", std::vector<std::string>(23, "line")}, {"", {"empty key"}}});
  runs.push_back({});
  runs.push_back({{std::string(255, '\xFF'), {"last"}}, {"Doc", {}}, {"Doc", {"again"}}});
  std::vector<Store> grow;
  for (int i = 0; i < 9; ++i) grow.push_back({"g" + std::to_string(i), {"g"}});
  runs.push_back(grow);

  ReferenceResourceFile model;
  std::string bytes;
  int run = 0;
  for (const auto& stores : runs) {
    SCOPED_TRACE("run " + std::to_string(++run));
    RunResult r = StoreInto(bytes, stores);
    model.BeginRun();
    for (const Store& s : stores) model.Store(s.first, StringListRecord(s.second));
    model.EndRun();
    ASSERT_EQ(r.Status, Ok);
    ASSERT_EQ(HexDump(r.Bytes), HexDump(model.Bytes()));
    if (stores.empty()) {
      EXPECT_EQ(r.Writes, 0);
    }
    bytes = r.Bytes;
  }
  EXPECT_EQ(model.Capacity(), 32);  // 25 keys, grown by 8 across the loads
}

TEST(ResourceFileStoreTest, NothingStoredWritesNothing) {
  for (const std::string& before : {std::string(), kHelloPart, std::string("plain text file\n")}) {
    SCOPED_TRACE(HexDump(before));
    RunResult r = StoreInto(before, {});
    EXPECT_EQ(r.Writes, 0);
    EXPECT_EQ(r.Bytes, before);
  }
}

TEST(ResourceFileStoreTest, SecondFlushWritesNothing) {
  testing::EnsureTypesRegistered();
  std::string bytes;
  int writes = 0;
  int afterFirst = 0;
  {
    ResourceFile file;
    auto* stream = new RecordingStream("", &bytes, &writes);
    file.Open(stream);
    StringList* lines = MakeLines({"Hello"});
    file.StoreItem(lines, LongString("Txt"));
    delete lines;
    file.Flush();
    EXPECT_FALSE(file.Modified);
    afterFirst = stream->Writes();
    std::string bytesAfterFirst = stream->Bytes();
    file.Flush();
    EXPECT_EQ(stream->Writes(), afterFirst);
    EXPECT_EQ(stream->Bytes(), bytesAfterFirst);
  }
  // The destructor's own flush has nothing to write either.
  EXPECT_EQ(writes, afterFirst);
  EXPECT_EQ(HexDump(bytes), HexDump(kHelloPart));
}

// Records copied as bytes out of another part are entered exactly as the
// objects stored: the same file, a replaced key included, whose record the
// later copy is; a part given back to its caller is written only when told.
TEST(ResourceFileStoreTest, RecordBytesCopiedFromAnotherPartGiveTheBytesOfStoringTheObjects) {
  testing::EnsureTypesRegistered();
  const std::vector<Store> stores = {{"Txt", {"a", "bc"}}, {"Doc", {"d"}}, {"Txt", {"replaced"}}};
  std::string stored = StoreInto("", stores).Bytes;
  // Each store's record alone, taken from a part of its own.
  std::vector<std::string> records;
  for (const Store& store : stores) records.push_back(StringListRecord(store.second));
  MemoryStream from;
  for (const std::string& record : records)
    from.Write(record.data(), static_cast<std::uint16_t>(record.size()));
  MemoryStream target;
  {
    ResourceFile part;
    part.Open(&target);
    std::int32_t at = 0;
    for (std::size_t i = 0; i < stores.size(); ++i) {
      part.StoreRecordBytes(LongString(stores[i].first).Counted(), from, at,
                            static_cast<std::int32_t>(records[i].size()));
      at += static_cast<std::int32_t>(records[i].size());
    }
    part.WritePart();
    part.ReleaseStream();
  }
  EXPECT_EQ(HexDump(target.Bytes()), HexDump(stored));
  EXPECT_EQ(from.Status, Ok);

  // Stored into and given back unwritten: the stream keeps the record where
  // it went, behind the room of the header, and neither index, trailer nor
  // header is written.
  MemoryStream unwritten;
  {
    ResourceFile part;
    part.Open(&unwritten);
    part.StoreRecordBytes(LongString("Txt").Counted(), from, 0, static_cast<std::int32_t>(records[0].size()));
    part.ReleaseStream();
  }
  EXPECT_EQ(HexDump(unwritten.Bytes()), HexDump(std::string(12, '\0') + records[0]));
  // A part of no item is still written whole when told: header, empty
  // index, trailer.
  MemoryStream empty;
  {
    ResourceFile part;
    part.Open(&empty);
    part.WritePart();
    part.ReleaseStream();
  }
  EXPECT_EQ(HexDump(empty.Bytes()), HexDump("FBPR" + Le32(19) + Le32(12) + Le16(0) + Le16(0) + Le16(8) +
                                            std::string(1, '\0') + "FBBL" + Le32(27)));
}

TEST(ResourceFileStoreTest, StreamInErrorBeforeStoringLeavesTheFileAsItWas) {
  testing::EnsureTypesRegistered();
  for (const std::string& before : {std::string(), kHelloPart}) {
    std::string bytes;
    int writes = -1;
    {
      ResourceFile file;
      file.Open(new RecordingStream(before, &bytes, &writes));
      ASSERT_EQ(file.Stream->Status, Ok);
      file.Stream->ReportError(OsFailure, EIO);
      StringList* lines = MakeLines({"Hello"});
      file.StoreItem(lines, LongString("New"));
      delete lines;
    }
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(bytes, before);
  }
}

class Unregistered : public StreamableObject {};

TEST(ResourceFileStoreTest, UnregisteredItemWritesNothingButIsIndexed) {
  std::string bytes;
  int writes = -1;
  {
    ResourceFile file;
    file.Open(new RecordingStream(kHelloPart, &bytes, &writes));
    Unregistered item;
    file.StoreItem(&item, LongString("Odd"));
    EXPECT_EQ(file.Stream->Status, UnregisteredClass);
    EXPECT_EQ(file.Index.ItemCount, 2);
  }
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(bytes, kHelloPart);
}

TEST(ResourceFileStoreTest, FullDeviceKeepsWhatWasWrittenBeforeTheFailure) {
  testing::EnsureTypesRegistered();
  std::string bytes;
  int writes = 0;
  std::int16_t status = Ok;
  {
    ResourceFile file;
    auto* stream = new RecordingStream(kHelloPart, &bytes, &writes);
    stream->SetWriteLimit(45);  // the record fits, the index does not
    file.Open(stream);
    StringList* lines = MakeLines({"Hello"});
    file.StoreItem(lines, LongString("Txt"));
    delete lines;
    file.Flush();
    status = file.Stream->Status;
  }
  EXPECT_EQ(status, ShortWrite);
  // The new record stands over the old index; header and trailer are as they were.
  EXPECT_EQ(HexDump(bytes),
            HexDump(kHelloPart.substr(0, 26) + kHelloPart.substr(12, 14) + kHelloPart.substr(40)));
}

TEST(ResourceFileStoreTest, DestructionReleasesIndexEntriesAndStream) {
  testing::EnsureTypesRegistered();
  HeapCounts before = CurrentHeapCounts();
  {
    ResourceFile file;
    file.Open(new MemoryStream(kHelloPart));
    StringList* lines = MakeLines({"a", "b"});
    file.StoreItem(lines, LongString("Second"));
    delete lines;
  }
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

// ---- Opening: the walk from block header to block header ----

struct OpenCase {
  const char* Name;
  std::string Bytes;
  std::int32_t Start;
  std::int16_t Status;
  std::int16_t Detail;
  std::int32_t Base;
  std::int32_t IndexPosition;
  std::int16_t Items;
};

// A part as the writer leaves it with Hello under the keys "A" and "B":
// their key bytes stand at kFirstKey and kSecondKey, the duplicates byte of
// the index at kPairDuplicates.
constexpr std::size_t kFirstKey = 12 + 2 * 14 + 6 + 9;
constexpr std::size_t kSecondKey = kFirstKey + 1 + 9;
constexpr std::size_t kPairDuplicates = kSecondKey + 1;
std::string TwoKeyPart() {
  std::string bytes = StoreInto("", {{"A", {"Hello"}}, {"B", {"Hello"}}}).Bytes;
  EXPECT_EQ(bytes.substr(kFirstKey - 1, 2),
            "\x01"
            "A");
  EXPECT_EQ(bytes.substr(kSecondKey - 1, 3), std::string("\x01"
                                                         "B\0",
                                                         3));
  return bytes;
}

std::vector<OpenCase> OpenCases() {
  std::string dos = Executable(1000, 0x1C);
  std::string dosWholePages = Executable(1024, 0x3F);
  std::string ne = NewExecutable(0x200);
  std::string pe = Executable(0x200, 0x40, 0x80);
  pe.replace(0x80, 4, std::string("PE\0\0", 4));
  std::string elf = ElfImage();
  std::string part = kHelloPart;
  std::string twoOverlays = Block("FBOV", 10) + std::string(10, 'o') + Block("FBOV", 0);
  // Damaged indexes are made from what the writer wrote: the part with Hello
  // under Txt (index counts at 26), and one with "A" and "B" (below).
  std::string pair = TwoKeyPart();
  return {
      {"empty stream", "", 0, Ok, 0, 0, 12, 0},
      {"fewer than 8 bytes", "FBPR\x01", 0, Ok, 0, 0, 12, 0},
      {"plain text", "Eight or more bytes of text\r\n", 0, Ok, 0, 0, 12, 0},
      {"our own file", part, 0, Ok, 0, 0, 26, 1},
      {"dos executable alone", dos, 0, Ok, 0, 1000, 12, 0},
      {"dos executable of whole pages", dosWholePages, 0, Ok, 0, 1024, 12, 0},
      {"dos executable with a part", dos + part, 0, Ok, 0, 1000, 26, 1},
      {"ne executable with a part", ne + part, 0, Ok, 0, 0x200, 26, 1},
      {"ne executable without a part", ne, 0, Ok, 0, 0x200, 12, 0},
      {"ne executable whose trailer leads nowhere", ne + Block("FBBL", 100), 0, Ok, 0, 0x208, 12, 0},
      // The host's images: the part goes to the end, as behind "NE".
      {"pe executable with a part", pe + part, 0, Ok, 0, 0x200, 26, 1},
      {"pe executable without a part", pe, 0, Ok, 0, 0x200, 12, 0},
      {"elf program with a part", elf + part, 0, Ok, 0, 0x200, 26, 1},
      {"elf program without a part", elf, 0, Ok, 0, 0x200, 12, 0},
      {"elf header of 62 bytes", elf.substr(0, 62), 0, Ok, 0, 62, 12, 0},
      {"elf program whose trailer leads nowhere", elf + Block("FBBL", 100), 0, Ok, 0, 0x208, 12, 0},
      {"two overlays in front of a part", twoOverlays + part, 0, Ok, 0, 26, 26, 1},
      {"dos executable and overlays", dos + twoOverlays, 0, Ok, 0, 1026, 12, 0},
      {"unknown FB kind", Block("FBOV", 4) + "xxxx" + Block("FBXX", 0), 0, Ok, 0, 12, 12, 0},
      {"NB of another kind", Block("NB01", 0), 0, Ok, 0, 0, 12, 0},
      {"NB 02 back to a part", part + Block("NB02", 53), 53, Ok, 0, 0, 26, 1},
      {"HF back to an unknown block", part + Block("XXXX", 0) + "12345678" + Block("FBHF", 0), 69, Ok, 0, 53,
       12, 0},
      // Broken walks and parts: the stream is put in error. A part past the
      // end would make a sparse file of up to 2 GiB.
      {"overlay past the end", Block("FBOV", 100), 0, OsFailure, EINVAL, 108, 12, 0},
      {"trailer pointing at itself", Block("FBBL", 8), 0, OsFailure, EINVAL, 0, 12, 0},
      {"two blocks pointing at each other", Block("FBOV", 8) + "........" + Block("FBBL", 24), 0, OsFailure,
       EINVAL, 16, 12, 0},
      {"trailer before the start", Block("FBBL", 100), 0, OsFailure, EINVAL, 0, 12, 0},
      {"HF before the start", Block("FBHF", 0), 0, OsFailure, EINVAL, 0, 12, 0},
      {"negative page count",
       [] {
         std::string e = Executable(600, 0x1C);
         e.replace(4, 2, Le16(-1));
         return e;
       }(),
       0, OsFailure, EINVAL, 0, 12, 0},
      {"executable header cut short", "MZ" + std::string(30, '\0'), 0, ShortRead, 0, 0, 12, 0},
      {"elf header cut short", elf.substr(0, 61), 0, ShortRead, 0, 0, 12, 0},
      {"pe header cut short", pe.substr(0, 0x80 + 61), 0, ShortRead, 0, 0, 12, 0},
      {"elf program whose trailer leads before the start", elf + Block("FBBL", 0x300), 0, OsFailure, EINVAL,
       0, 12, 0},
      {"index beyond the end", Changed(part, 8, Le32(1000)), 0, ShortRead, 0, 0, 12, 0},
      {"index cut short in its entries", part.substr(0, 40), 0, ShortRead, 0, 0, 12, 0},
      {"index cut short in a key", part.substr(0, 42), 0, ShortRead, 0, 0, 12, 0},
      {"index position inside the header", Changed(part, 8, Le32(4)), 0, OsFailure, EINVAL, 0, 12, 0},
      {"negative item count", Changed(part, 26, Le16(-1)), 0, ShortRead, 0, 0, 12, 0},
      {"count above capacity", Changed(part, 26, Le16(1) + Le16(0)), 0, ShortRead, 0, 0, 12, 0},
      {"keys out of order", Changed(Changed(pair, kFirstKey, "B"), kSecondKey, "A"), 0, OsFailure, EINVAL, 0,
       12, 0},
      {"a key held twice", Changed(pair, kSecondKey, "A"), 0, OsFailure, EINVAL, 0, 12, 0},
      {"a key held twice in an index that says it admits duplicates",
       Changed(Changed(pair, kSecondKey, "A"), kPairDuplicates, "\x01"), 0, OsFailure, EINVAL, 0, 12, 0},
      // Walks behind an executable header that would put the part over the
      // image or over data that is not a part.
      {"LE executable", Changed(pe, 0x80, "LE"), 0, OsFailure, EINVAL, 0x80, 12, 0},
      {"PE signature with other bytes behind it", Changed(pe, 0x82, "\x01"), 0, OsFailure, EINVAL, 0x80, 12,
       0},
      {"dos executable followed by other data", dos + "data that is no resource part", 0, OsFailure, EINVAL,
       1000, 12, 0},
      {"dos executable followed by a few bytes", dos + "abc", 0, OsFailure, EINVAL, 1000, 12, 0},
      {"dos executable followed by an unknown block", dos + Block("FBXX", 0), 0, OsFailure, EINVAL, 1000, 12,
       0},
      {"dos executable whose image runs past the end", Executable(1000, 0x1C).substr(0, 700), 0, OsFailure,
       EINVAL, 1000, 12, 0},
      {"capacity above the maximum", Changed(part, 28, Le16(20000)), 0, ShortRead, 0, 0, 12, 0},
  };
}

TEST(ResourceFileOpenTest, WalkFindsOrPlacesThePartAndNeverWrites) {
  for (const OpenCase& c : OpenCases()) {
    SCOPED_TRACE(c.Name);
    std::string bytes;
    int writes = -1;
    {
      ResourceFile file;
      auto* stream = new RecordingStream(c.Bytes, &bytes, &writes);
      stream->Seek(c.Start);
      file.Open(stream);
      EXPECT_EQ(file.Stream->Status, c.Status);
      EXPECT_EQ(file.Stream->ErrorDetail, c.Detail);
      EXPECT_EQ(file.Refusal.Reason == OpenFault::None, c.Status == Ok)
          << static_cast<int>(file.Refusal.Reason);
      EXPECT_FALSE(file.Modified);
      if (c.Status == Ok) {
        EXPECT_EQ(file.BasePosition, c.Base);
        EXPECT_EQ(file.IndexPosition, c.IndexPosition);
        EXPECT_EQ(file.Index.ItemCount, c.Items);
        if (c.Items == 0) {
          EXPECT_EQ(file.Index.Capacity, 0);
          EXPECT_EQ(file.Index.GrowthStep, 8);
        }
      }
    }
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(bytes, c.Bytes);
  }
}

TEST(ResourceFileOpenTest, BrokenFilesStayExactlyAsTheyWereWhenStoredInto) {
  for (const OpenCase& c : OpenCases()) {
    if (c.Status == Ok) continue;
    SCOPED_TRACE(c.Name);
    RunResult r = StoreInto(c.Bytes, {{"Txt", {"Hello"}}}, c.Start);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Writes, 0);
    EXPECT_EQ(r.Bytes, c.Bytes);
  }
}

TEST(ResourceFileOpenTest, HostileCountsAllocateNothing) {
  for (const OpenCase& c : OpenCases()) {
    if (c.Status != ShortRead) continue;
    SCOPED_TRACE(c.Name);
    auto* stream = new MemoryStream(c.Bytes);
    ResourceFile file;
    HeapCounts before = CurrentHeapCounts();
    file.Open(stream);
    // At most one entry's block while a key is read: never an array for the counts.
    EXPECT_LE(CurrentHeapCounts().LiveBytes - before.LiveBytes, 264u);
  }
  // A count the bytes cannot hold, however large, is refused before any
  // allocation for it.
  std::string huge = Changed(kHelloPart, 26, Le16(16380) + Le16(16380));
  auto* stream = new MemoryStream(huge);
  ResourceFile file;
  HeapCounts before = CurrentHeapCounts();
  file.Open(stream);
  EXPECT_EQ(file.Stream->Status, ShortRead);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
}

// A part whose size says it ends before its index's counts do, or inside
// its index, is read as far as the counts and the file reach, as a part
// whose size reaches the end: the part's own end only spares a read.
TEST(ResourceFileOpenTest, APartSizeEndingInsideTheIndexReadsTheIndexAsTheFileHoldsIt) {
  // Two items, the index at offset 40 of 66 bytes, found by a fuzzer.
  const std::string found = std::string(
      "\x46\x42\x50\x52\x2B\x00\x00\x00\x28\x00\x00\x00\x37\x4E\x3A\x00"
      "\x0A\x00\x0A\x00\x00\x00\x1C\x6C\x6C\x6F\x34\x4E\x01\x00\x0A\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x6F\x01\x00\x08\x00\x08\x00\x1A\x00"
      "\x00\x00\x0E\x00\x00\x00\x0A\x00\x0A\x00\x05\xC8\x65\x3A\x0A\x2A"
      "\x4E\x01",
      66);
  ASSERT_EQ(found.size(), 66u);
  auto openOf = [](const std::string& bytes) {
    ResourceFile file;
    file.Open(new MemoryStream(bytes));
    return std::make_pair(static_cast<int>(file.Stream->Status), static_cast<int>(file.Index.ItemCount));
  };
  const auto whole = openOf(Changed(found, 4, Le32(66)));
  for (std::int32_t partSize : {40, 41, 43, 45, 46, 47, 60, 65}) {
    SCOPED_TRACE(partSize);
    EXPECT_EQ(openOf(Changed(found, 4, Le32(partSize))), whole);
  }
}

TEST(ResourceFileOpenTest, StreamAlreadyInErrorGivesANewPartAtMinusOne) {
  auto* stream = new MemoryStream(kHelloPart);
  stream->ReportError(OpenFailure, ENOENT);
  ResourceFile file;
  file.Open(stream);
  EXPECT_EQ(file.Stream->Status, OpenFailure);
  EXPECT_EQ(file.Stream->ErrorDetail, ENOENT);
  EXPECT_EQ(file.BasePosition, -1);
  EXPECT_EQ(file.IndexPosition, 12);
  EXPECT_EQ(file.Index.ItemCount, 0);
}

TEST(ResourceFileOpenTest, LongChainOfBlocksIsWalkedToItsEnd) {
  std::string chain;
  for (int i = 0; i < 1000; ++i) chain += Block("FBOV", 0);
  RunResult r = StoreInto(chain + kHelloPart, {});
  EXPECT_EQ(r.Status, Ok);
  auto* stream = new MemoryStream(chain + kHelloPart);
  ResourceFile file;
  file.Open(stream);
  EXPECT_EQ(file.BasePosition, 8000);
  EXPECT_EQ(file.Index.ItemCount, 1);
}

// Placement: what a store does to the bytes around the part.
TEST(ResourceFileStoreTest, PartsBehindOtherDataKeepThatDataWhole) {
  struct Case {
    const char* Name;
    std::string Before;
    std::int32_t Base;
  };
  std::string dos = Executable(1000, 0x1C);
  std::string ne = NewExecutable(0x200);
  std::string pe = Executable(0x200, 0x40, 0x80);
  pe.replace(0x80, 4, std::string("PE\0\0", 4));
  std::string elf = ElfImage();
  std::string overlays = Block("FBOV", 10) + std::string(10, 'o') + Block("FBOV", 0);
  for (const Case& c : {Case{"dos", dos, 1000}, Case{"ne", ne, 0x200}, Case{"overlays", overlays, 26},
                        Case{"ne with a trailer leading nowhere", ne + Block("FBBL", 100), 0x208},
                        Case{"pe", pe, 0x200}, Case{"elf", elf, 0x200},
                        Case{"elf with a trailer leading nowhere", elf + Block("FBBL", 100), 0x208}}) {
    SCOPED_TRACE(c.Name);
    RunResult first = StoreInto(c.Before, {{"Txt", {"Hello"}}});
    EXPECT_EQ(first.Status, Ok);
    EXPECT_EQ(HexDump(first.Bytes), HexDump(c.Before + kHelloPart));

    // Found again on the next run, through the same walk.
    RunResult second = StoreInto(first.Bytes, {{"Doc", {"two", "lines"}}});
    ReferenceResourceFile model(c.Before, c.Base);
    model.Run("Txt", StringListRecord({"Hello"}));
    model.Run("Doc", StringListRecord({"two", "lines"}));
    EXPECT_EQ(HexDump(second.Bytes), HexDump(model.Bytes()));
  }
}

TEST(ResourceFileStoreTest, UnknownDataIsOverwrittenFromWhereTheWalkStopped) {
  std::string text(100, 't');
  RunResult r = StoreInto(text, {{"Txt", {"Hello"}}});
  EXPECT_EQ(HexDump(r.Bytes), HexDump(kHelloPart + text.substr(53)));

  std::string unknownAfterOverlay = Block("FBOV", 4) + "xxxx" + Block("FBXX", 0) + "tail bytes behind";
  RunResult o = StoreInto(unknownAfterOverlay, {{"Txt", {"Hello"}}});
  EXPECT_EQ(HexDump(o.Bytes), HexDump(unknownAfterOverlay.substr(0, 12) + kHelloPart));
}

}  // namespace
}  // namespace marvek

namespace marvek {
namespace {

// An overlay whose length leads the walk just below the 32-bit limit: the
// next record's position no longer fits, and the store must not wrap round
// to the start of the stream.
// A part behind an ELF program, found through the trailer in the file's
// last bytes, whose old index had bytes behind it: the new index ends short
// of the old one's end, and zeros fill the part so that its trailer stays
// the file's last bytes, where the next open finds it.
TEST(ResourceFileStoreTest, APartFoundFromTheEndKeepsItsTrailerThereWhenItsIndexGetsShorter) {
  // Found by a fuzzer: the part at 74, its index at 111 with 27 bytes behind it.
  const std::string found = std::string(
      "\x7F\x45\x4C\x46\x02\x01\x01\x00\x00\x00\x00\xCC\x98\x98\x98\x98"
      "\x98\x98\x98\x98\x98\xCC\xCC\xCC\x01\x00\x00\x00\x00\x00\x00\x01"
      "\xCC\xCC\xCC\xCC\xCC\xCC\xCC\xCC\xCC\xCC\xD4\xCC\xCC\xCC\xCC\xCC"
      "\xCC\xCC\xCC\xCC\xCC\xCC\xCC\xCC\xCC\xCC\xCC\xCC\xFF\xFF\x5F\x20"
      "\x00\x00\x00\x38\xCC\xCC\xCC\xCC\xCC\xCC\x46\x42\x50\x52\x47\x00"
      "\x00\x00\x25\x00\x00\x00\x37\x4E\x01\x00\x0A\x00\x0A\x00\x05\x48"
      "\x65\x6C\x6C\x6F\x37\x4E\x01\x08\x00\x0C\x00\x00\x00\x0E\x00\x00"
      "\x00\x01\x00\x00\x25\x00\x00\x20\x00\x00\x4C\x34\x00\x00\xFF\xFF"
      "\x00\x00\x00\x06\x46\xF7\xFF\x42\xFF\x4F\x56\x04\x03\x54\x78\x74"
      "\x00\x46\x42\x42\x4C\x4F\x00\x00\x00",
      153);
  RunResult r = StoreInto(found, {{"Txt", {"Hello"}}});
  ASSERT_EQ(r.Status, Ok);
  ASSERT_EQ(r.Bytes.size(), found.size());
  EXPECT_EQ(HexDump(r.Bytes.substr(found.size() - 8)), HexDump("FBBL" + Le32(79)));
  ResourceFile again;
  again.Open(new MemoryStream(r.Bytes));
  EXPECT_EQ(again.Stream->Status, Ok);
  EXPECT_TRUE(again.PartFound);
  EXPECT_EQ(again.BasePosition, 74);
  EXPECT_EQ(again.Index.ItemCount, 1);
}

TEST(ResourceFileStoreTest, APartAtTheThirtyTwoBitLimitIsRefusedNotWrapped) {
  std::string bytes = Block("FBOV", 0x7FFFFFF0) + std::string(20, 'x');
  RunResult r = StoreInto(bytes, {{"Txt", {"Hello"}}});
  EXPECT_EQ(r.Status, OsFailure);
  EXPECT_EQ(r.Writes, 0);
  EXPECT_EQ(r.Bytes, bytes);
}

}  // namespace
}  // namespace marvek
