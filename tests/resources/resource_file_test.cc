#include "resources/resource_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "resources/resource_test_support.h"
#include "base/heap.h"
#include "support/memory_stream.h"
#include "support/registered_types.h"
#include "base/byte_order.h"
#include "lists/string_list.h"

namespace marvek {
namespace {

using testing::ByteString;
using testing::HexDump;
using testing::Le16;
using testing::Le32;
using testing::MakeLines;
using testing::MemoryStream;
using testing::RecordingStream;
using testing::ReferenceResourceFile;
using testing::StringListRecord;

// The file a new resource file becomes with the one line Hello under "Txt".
const std::string kHelloPart = ByteString({
    0x46, 0x42, 0x50, 0x52, 0x2D, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00,  // header
    0x37, 0x4E, 0x01, 0x00, 0x0A, 0x00, 0x0A, 0x00,                          // the list
    0x05, 0x48, 0x65, 0x6C, 0x6C, 0x6F,                                      // Hello
    0x01, 0x00, 0x08, 0x00, 0x08, 0x00, 0x0C, 0x00, 0x00, 0x00,              // index
    0x0E, 0x00, 0x00, 0x00, 0x03, 0x54, 0x78, 0x74, 0x00,                    //
    0x46, 0x42, 0x42, 0x4C, 0x35, 0x00, 0x00, 0x00});                        // trailer

using Store = std::pair<std::string, std::vector<std::string>>;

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
  std::string image(static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i) image[i] = static_cast<char>('a' + i % 26);
  image.replace(0, 2, "MZ");
  image.replace(2, 2, Le16(size % 512));
  image.replace(4, 2, Le16((size + 511) / 512));
  image.replace(0x18, 2, Le16(relocationOffset));
  image.replace(0x3C, 2, Le16(newHeader));
  return image;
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

TEST(ResourceFileStoreTest, NewFileReplacementAndAdditionByteForByte) {
  RunResult created = StoreInto("", {{"Txt", {"Hello"}}});
  EXPECT_EQ(created.Status, Ok);
  EXPECT_EQ(HexDump(created.Bytes), HexDump(kHelloPart));

  RunResult replaced = StoreInto(kHelloPart, {{"Txt", {"Hello"}}});
  std::string expected67 = kHelloPart.substr(0, 26) + kHelloPart.substr(12, 14) +
                           ByteString({0x01, 0x00, 0x08, 0x00, 0x08, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x0E,
                                       0x00, 0x00, 0x00, 0x03, 0x54, 0x78, 0x74, 0x00}) +
                           "FBBL" + Le32(67);
  expected67.replace(0, 12, "FBPR" + Le32(59) + Le32(40));
  EXPECT_EQ(HexDump(replaced.Bytes), HexDump(expected67));

  RunResult added = StoreInto(kHelloPart, {{"Doc", {"Hello"}}});
  std::string expected79 = "FBPR" + Le32(71) + Le32(40) + kHelloPart.substr(12, 14) +
                           kHelloPart.substr(12, 14) +
                           ByteString({0x02, 0x00, 0x08, 0x00, 0x08, 0x00,                    //
                                       0x1A, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x03, 'D', 'o', 'c',  //
                                       0x0C, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x03, 'T', 'x', 't',  //
                                       0x00}) +
                           "FBBL" + Le32(79);
  EXPECT_EQ(HexDump(added.Bytes), HexDump(expected79));
}

TEST(ResourceFileStoreTest, KeysAreTakenByteForByte) {
  struct Case {
    const char* key;
    bool behindTxt;
  };
  for (Case c : {Case{"txt", true}, Case{"TXT", false}}) {
    SCOPED_TRACE(c.key);
    RunResult r = StoreInto(kHelloPart, {{c.key, {"Hello"}}});
    std::string txtEntry = Le32(12) + Le32(14) + "\x03Txt";
    std::string newEntry = Le32(26) + Le32(14) + "\x03" + c.key;
    std::string entries = c.behindTxt ? txtEntry + newEntry : newEntry + txtEntry;
    EXPECT_EQ(HexDump(r.Bytes.substr(40, 31)),
              HexDump(Le16(2) + Le16(8) + Le16(8) + entries + std::string(1, '\0')));
    EXPECT_EQ(r.Bytes.size(), 79u);
  }
}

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
  EXPECT_EQ(HexDump(bytes), HexDump(kHelloPart.substr(0, 26) + kHelloPart.substr(12, 14) +
                                    kHelloPart.substr(40)));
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

std::vector<OpenCase> OpenCases() {
  std::string dos = Executable(1000, 0x1C);
  std::string dosWholePages = Executable(1024, 0x3F);
  std::string ne = NewExecutable(0x200);
  std::string part = kHelloPart;
  std::string twoOverlays = Block("FBOV", 10) + std::string(10, 'o') + Block("FBOV", 0);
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
      {"two overlays in front of a part", twoOverlays + part, 0, Ok, 0, 26, 26, 1},
      {"dos executable and overlays", dos + twoOverlays, 0, Ok, 0, 1026, 12, 0},
      {"unknown FB kind", Block("FBOV", 4) + "xxxx" + Block("FBXX", 0), 0, Ok, 0, 12, 12, 0},
      {"NB of another kind", Block("NB01", 0), 0, Ok, 0, 0, 12, 0},
      {"NB 02 back to a part", part + Block("NB02", 53), 53, Ok, 0, 0, 26, 1},
      {"HF back to an unknown block", part + Block("XXXX", 0) + "12345678" + Block("FBHF", 0), 69, Ok,
       0, 53, 12, 0},
      // Broken walks and parts: the stream is put in error. A part past the
      // end would make a sparse file of up to 2 GiB.
      {"overlay past the end", Block("FBOV", 100), 0, OsFailure, EINVAL, 108, 12, 0},
      {"trailer pointing at itself", Block("FBBL", 8), 0, OsFailure, EINVAL, 0, 12, 0},
      {"two blocks pointing at each other", Block("FBOV", 8) + "........" + Block("FBBL", 24), 0,
       OsFailure, EINVAL, 16, 12, 0},
      {"trailer before the start", Block("FBBL", 100), 0, OsFailure, EINVAL, 0, 12, 0},
      {"HF before the start", Block("FBHF", 0), 0, OsFailure, EINVAL, 0, 12, 0},
      {"negative page count", [] {
         std::string e = Executable(600, 0x1C);
         e.replace(4, 2, Le16(-1));
         return e;
       }(), 0, OsFailure, EINVAL, 0, 12, 0},
      {"executable header cut short", "MZ" + std::string(30, '\0'), 0, ShortRead, 0, 0, 12, 0},
      {"index beyond the end", "FBPR" + Le32(45) + Le32(1000) + std::string(20, '\0'), 0, ShortRead,
       0, 0, 12, 0},
      {"index cut short in its entries", part.substr(0, 40), 0, ShortRead, 0, 0, 12, 0},
      {"index cut short in a key", part.substr(0, 42), 0, ShortRead, 0, 0, 12, 0},
      {"index position inside the header", "FBPR" + Le32(45) + Le32(4) + std::string(20, '\0'), 0,
       OsFailure, EINVAL, 0, 12, 0},
      {"negative item count", "FBPR" + Le32(19) + Le32(12) + Le16(-1) + Le16(8) + Le16(8) + "\0", 0,
       ShortRead, 0, 0, 12, 0},
      {"count above capacity", "FBPR" + Le32(19) + Le32(12) + Le16(2) + Le16(1) + Le16(8) +
                                   std::string(19, '\0'),
       0, ShortRead, 0, 0, 12, 0},
      {"keys out of order", "FBPR" + Le32(39) + Le32(12) + Le16(2) + Le16(8) + Le16(8) + Le32(0) + Le32(0) +
                                "\x01" "B" + Le32(0) + Le32(0) + "\x01" "A" + std::string(1, '\0'),
       0, OsFailure, EINVAL, 0, 12, 0},
      {"a key held twice", "FBPR" + Le32(39) + Le32(12) + Le16(2) + Le16(8) + Le16(8) + Le32(0) + Le32(0) +
                               "\x01" "A" + Le32(0) + Le32(0) + "\x01" "A" + std::string(1, '\0'),
       0, OsFailure, EINVAL, 0, 12, 0},
      {"a key held twice in an index that says it admits duplicates",
       "FBPR" + Le32(39) + Le32(12) + Le16(2) + Le16(8) + Le16(8) + Le32(0) + Le32(0) + "\x01" "A" + Le32(0) +
           Le32(0) + "\x01" "A" + std::string(1, '\x01'),
       0, OsFailure, EINVAL, 0, 12, 0},
      // Walks behind an executable header that would put the part over the
      // image or over data that is not a part.
      {"32-bit executable", [] {
         std::string pe = Executable(0x200, 0x40, 0x80);
         pe.replace(0x80, 4, std::string("PE\0\0", 4));
         return pe;
       }(), 0, OsFailure, EINVAL, 0x80, 12, 0},
      {"dos executable followed by other data", dos + "data that is no resource part", 0, OsFailure, EINVAL,
       1000, 12, 0},
      {"dos executable followed by a few bytes", dos + "abc", 0, OsFailure, EINVAL, 1000, 12, 0},
      {"dos executable followed by an unknown block", dos + Block("FBXX", 0), 0, OsFailure, EINVAL, 1000,
       12, 0},
      {"dos executable whose image runs past the end", Executable(1000, 0x1C).substr(0, 700), 0, OsFailure,
       EINVAL, 1000, 12, 0},
      {"capacity above the maximum", "FBPR" + Le32(19) + Le32(12) + Le16(0) + Le16(20000) + Le16(8) +
                                         std::string(1, '\0'),
       0, ShortRead, 0, 0, 12, 0},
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
      EXPECT_EQ(file.Refusal.Reason == OpenFault::None, c.Status == Ok) << static_cast<int>(file.Refusal.Reason);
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
  std::string huge = "FBPR" + Le32(19) + Le32(12) + Le16(16380) + Le16(16380) + Le16(8) + std::string(40, '\0');
  auto* stream = new MemoryStream(huge);
  ResourceFile file;
  HeapCounts before = CurrentHeapCounts();
  file.Open(stream);
  EXPECT_EQ(file.Stream->Status, ShortRead);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, before.LiveBytes);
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
  std::string overlays = Block("FBOV", 10) + std::string(10, 'o') + Block("FBOV", 0);
  for (const Case& c : {Case{"dos", dos, 1000}, Case{"ne", ne, 0x200}, Case{"overlays", overlays, 26},
                        Case{"ne with a trailer leading nowhere", ne + Block("FBBL", 100), 0x208}}) {
    SCOPED_TRACE(c.Name);
    RunResult first = StoreInto(c.Before, {{"Txt", {"Hello"}}});
    EXPECT_EQ(first.Status, Ok);
    EXPECT_EQ(HexDump(first.Bytes), HexDump(c.Before + kHelloPart));

    // Found again on the next run, through the same walk.
    RunResult second = StoreInto(first.Bytes, {{"Doc", {"two", "lines"}}});
    ReferenceResourceFile model(c.Before, c.Base);
    model.BeginRun();
    model.Store("Txt", StringListRecord({"Hello"}));
    model.EndRun();
    model.BeginRun();
    model.Store("Doc", StringListRecord({"two", "lines"}));
    model.EndRun();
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
TEST(ResourceFileStoreTest, APartAtTheThirtyTwoBitLimitIsRefusedNotWrapped) {
  std::string bytes = Block("FBOV", 0x7FFFFFF0) + std::string(20, 'x');
  RunResult r = StoreInto(bytes, {{"Txt", {"Hello"}}});
  EXPECT_EQ(r.Status, OsFailure);
  EXPECT_EQ(r.Writes, 0);
  EXPECT_EQ(r.Bytes, bytes);
}

}  // namespace
}  // namespace marvek
