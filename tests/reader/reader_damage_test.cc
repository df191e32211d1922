// SPDX-License-Identifier: MIT
// Damaged files, made by running marvek and then changing bytes of what it
// wrote: each gives its code, the offset of the fault and a message that
// names it; the system's own opener and loader refuse the same bytes.
//
// The resource file holds Help ("AB", "C"), Hint ("x") and Usage ("usage"),
// stored in that order:
//   0 header | 12 Help record (13) | 25 Hint (10) | 35 Usage (14) |
//   49 index: counts, entries at 55 Help, 68 Hint, 81 Usage, 95 duplicates
//   byte | 96 trailer, 104 bytes in all.
// The stream file is the 13 bytes 37 4E 02 00 0A 00 0A 00 02 41 42 01 43.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "marvek/marvek.h"
#include "reader/reader_files.h"
#include "support/byte_string.h"
#include "support/cli_runner.h"

namespace marvek::testing {
namespace {

enum class Base { Resource, Stream, BehindDosImage, BehindElfImage, BehindPeImage };

const std::string& BaseBytes(Base base) {
  static const std::string resource = RunMarvekRuns(
      {{"a.txt", "AB\r\nC\r\n"}, {"b.txt", "x\r\n"}, {"c.txt", "usage\r\n"}},
      {{"a.txt", "r.res", "Help"}, {"b.txt", "r.res", "Hint"}, {"c.txt", "r.res", "Usage"}}, "r.res");
  static const std::string stream = RunMarvekRuns({{"a.txt", "AB\r\nC\r\n"}}, {{"a.txt"}}, "a.STR");
  static const std::string dos = RunMarvekRuns({{"a.txt", "AB\r\nC\r\n"}, {"d.res", DosImage(600)}},
                                               {{"a.txt", "d.res", "Help"}}, "d.res");
  // Help alone behind the image: the part's 53 bytes at 0x200 and 0x400.
  static const std::string elf =
      RunMarvekRuns({{"a.txt", "AB\r\nC\r\n"}, {"d.res", ElfImage()}}, {{"a.txt", "d.res", "Help"}}, "d.res");
  static const std::string pe =
      RunMarvekRuns({{"a.txt", "AB\r\nC\r\n"}, {"d.res", PeImage()}}, {{"a.txt", "d.res", "Help"}}, "d.res");
  switch (base) {
    case Base::Resource:
      return resource;
    case Base::Stream:
      return stream;
    case Base::BehindDosImage:
      return dos;
    case Base::BehindElfImage:
      return elf;
    default:
      return pe;
  }
}

using Change = std::function<void(std::string&)>;

Change Put(std::size_t at, const std::string& bytes) {
  return [at, bytes](std::string& file) { file.replace(at, bytes.size(), bytes); };
}
Change CutTo(std::size_t size) {
  return [size](std::string& file) { file.resize(size); };
}
Change Append(const std::string& bytes) {
  return [bytes](std::string& file) { file += bytes; };
}

struct Damage {
  std::string Name;
  Base From;
  Change Apply;
  std::optional<std::string> LoadKey;  // the fault shows when this item loads; none: at opening
  marvek_code Code;
  std::int64_t Offset;
  std::string Says;  // part of the message
};

std::string PrintName(const ::testing::TestParamInfo<Damage>& info) { return info.param.Name; }
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.Name; }

std::vector<Damage> Damages() {
  const Base R = Base::Resource;
  const Base S = Base::Stream;
  return {
      {"Empty", R, CutTo(0), {}, MARVEK_E_NOT_MARVEK, 0, "it is empty"},
      {"OneByte", R, CutTo(1), {}, MARVEK_E_NOT_MARVEK, 0, "a single byte"},
      {"PartHeaderCutShort", R, CutTo(10), {}, MARVEK_E_PART_HEADER, 0, "header at offset 0 is cut short"},
      {"IndexPositionInHeader", R, Put(8, Le32(4)), {}, MARVEK_E_PART_HEADER, 8, "index position 4"},
      {"IndexBeyondEnd", R, Put(8, Le32(1000)), {}, MARVEK_E_INDEX, 1000, "lies beyond the end"},
      {"IndexCutShort", R, CutTo(52), {}, MARVEK_E_INDEX, 49, "cut short"},
      {"IndexCountAboveCapacity", R, Put(49, Le16(9)), {}, MARVEK_E_INDEX, 49, "count 9, capacity 8"},
      {"IndexCapacityAboveMost", R, Put(51, Le16(16381)), {}, MARVEK_E_INDEX, 49, "capacity 16381"},
      {"IndexCountPastEnd", R, Put(49, Le16(8)), {}, MARVEK_E_INDEX, 49, "count 8"},
      {"IndexKeyRunsPastEnd", R, Put(63, ByteString({255})), {}, MARVEK_E_INDEX, 55, "entry 1 of 3"},
      {"IndexKeysOutOfOrder", R, Put(64, "Z"), {}, MARVEK_E_INDEX_ORDER, 68, "sorts before"},
      {"IndexKeyRepeats", R, Put(77, "Help"), {}, MARVEK_E_INDEX_ORDER, 68, "repeats"},
      {"WalkInCircle", R, Put(0, "FBBL" + Le32(8)), {}, MARVEK_E_WALK, 0, "circle"},
      {"WalkBeforeStart", R, Put(0, "FBHF"), {}, MARVEK_E_WALK, 0, "before the start"},
      {"WalkPastEnd",
       R,
       Put(0, "FBOV" + Le32(1000)),
       {},
       MARVEK_E_WALK,
       0,
       "past the end of the data (to 1008"},
      {"ImageWithoutPart",
       Base::BehindDosImage,
       CutTo(600),
       {},
       MARVEK_E_NOT_MARVEK,
       600,
       "an executable image with no resource part"},
      {"ExeHeaderCutShort",
       Base::BehindDosImage,
       CutTo(40),
       {},
       MARVEK_E_EXE_HEADER,
       0,
       "62 bytes are needed"},
      // The header's last field, at 60, is the first one a walk does not
      // need: one byte short of it is still a header cut short.
      {"ExeHeaderOneByteShort",
       Base::BehindDosImage,
       CutTo(61),
       {},
       MARVEK_E_EXE_HEADER,
       0,
       "62 bytes are needed"},
      {"ExeHeaderWhole",
       Base::BehindDosImage,
       CutTo(62),
       {},
       MARVEK_E_WALK,
       0,
       "past the end of the data (to 600, of 62 bytes)"},
      // The host's images: the walk goes to the end of the file, where the
      // trailer leads back to the part.
      {"ElfImageWithoutPart",
       Base::BehindElfImage,
       CutTo(0x200),
       {},
       MARVEK_E_NOT_MARVEK,
       0x200 - 8,
       "an executable image with no resource part"},
      {"ElfHeaderCutShort",
       Base::BehindElfImage,
       CutTo(61),
       {},
       MARVEK_E_EXE_HEADER,
       0,
       "62 bytes are needed"},
      {"ElfTrailerLeadsBeforeStart",
       Base::BehindElfImage,
       Put(0x200 + 49, Le32(100000)),
       {},
       MARVEK_E_WALK,
       0x200 + 45,
       "before the start"},
      {"ElfTrailerLeadsPastEnd",
       Base::BehindElfImage,
       Put(0x200 + 49, Le32(-100)),
       {},
       MARVEK_E_WALK,
       0x200 + 45,
       "past the end of the data (to 665, of 565 bytes)"},
      {"PeHeaderCutShort",
       Base::BehindPeImage,
       CutTo(0x80 + 40),
       {},
       MARVEK_E_EXE_HEADER,
       0x80,
       "62 bytes are needed, 40 are there"},
      {"PeImageWithoutPart",
       Base::BehindPeImage,
       CutTo(0x400),
       {},
       MARVEK_E_NOT_MARVEK,
       0x400 - 8,
       "an executable image with no resource part"},
      {"PartBehindPeImageIndexPosition",
       Base::BehindPeImage,
       Put(0x400 + 8, Le32(3)),
       {},
       MARVEK_E_PART_HEADER,
       0x400 + 8,
       "resource part at offset 1024"},
      {"PartBehindImageIndexPosition",
       Base::BehindDosImage,
       Put(608, Le32(3)),
       {},
       MARVEK_E_PART_HEADER,
       608,
       "resource part at offset 600"},
      {"EntryPointsIntoHeader",
       R,
       Put(55, Le32(4)),
       {},
       MARVEK_E_ENTRY,
       55,
       "item \"Help\": its index entry"},
      {"EntryPassesIndex", R, Put(85, Le32(100)), {}, MARVEK_E_ENTRY, 81, "size 100"},
      {"EntryLongerThanRecord", R, Put(59, Le32(14)), "Help", MARVEK_E_RECORD_SIZE, 12, "13 bytes long"},
      {"EntryShorterThanRecord", R, Put(59, Le32(12)), "Help", MARVEK_E_RECORD, 23, "string 2 of 2"},
      {"RecordTypeUnknown", R, Put(25, Le16(9999)), "Hint", MARVEK_E_RECORD, 25, "unknown TypeId 9999"},
      {"RecordCountAboveCapacity", R, Put(37, Le16(11)), "Usage", MARVEK_E_RECORD, 37,
       "count 11 and capacity 10"},
      {"StreamTypeUnknown", S, Put(0, Le16(9999)), {}, MARVEK_E_NOT_MARVEK, 0, "no registered TypeId (9999)"},
      {"StreamCutShort", S, CutTo(12), "", MARVEK_E_RECORD, 11, "string 2 of 2 of a StringList"},
      {"StreamCountsCutShort", S, CutTo(5), "", MARVEK_E_RECORD, 2, "inside the counts"},
      {"StreamBytesBehindRecord", S, Append("z"), "", MARVEK_E_RECORD_SIZE, 13,
       "1 byte follows its record, at offset 13"},
      {"StreamCountAboveCapacity", S, Put(2, Le16(11)), "", MARVEK_E_RECORD, 2, "count 11 and capacity 10"},
  };
}

class DamagedFile : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFile, GivesItsCodeOffsetAndReason) {
  const Damage& damage = GetParam();
  std::string bytes = BaseBytes(damage.From);
  ASSERT_FALSE(bytes.empty());
  damage.Apply(bytes);
  marvek_error error{};
  marvek_file* file = nullptr;
  marvek_code opened = marvek_open_memory(bytes.data(), bytes.size(), &file, &error);
  marvek_code code = opened;
  if (opened == MARVEK_OK) {
    ASSERT_TRUE(damage.LoadKey.has_value()) << "opened a file damaged at opening";
    std::size_t index = MARVEK_STREAM_OBJECT;
    if (!damage.LoadKey->empty()) {
      ASSERT_EQ(marvek_find_item(file, damage.LoadKey->data(), damage.LoadKey->size(), &index, &error),
                MARVEK_OK);
    }
    marvek_item* item = nullptr;
    code = marvek_load_list(file, index, &item, &error);
    EXPECT_EQ(item, nullptr);
    marvek_close(file);
  } else {
    EXPECT_EQ(file, nullptr);
    EXPECT_FALSE(damage.LoadKey.has_value()) << "refused at opening: " << error.message;
  }
  EXPECT_EQ(code, damage.Code) << marvek_code_name(code) << ": " << error.message;
  EXPECT_EQ(error.code, damage.Code);
  EXPECT_EQ(error.offset, damage.Offset) << error.message;
  EXPECT_NE(std::string(error.message).find(damage.Says), std::string::npos) << error.message;

  // The system refuses the same bytes: its opener for a damaged part, its
  // loader for a damaged item.
  if (damage.Code == MARVEK_E_NOT_MARVEK) return;
  if (!damage.LoadKey) {
    EXPECT_FALSE(SystemOpens(bytes));
  } else {
    EXPECT_FALSE(SystemLines(bytes, damage.LoadKey->empty() ? std::nullopt : damage.LoadKey).has_value() &&
                 damage.Code != MARVEK_E_RECORD_SIZE)
        << "the system loads what the library refuses";
  }
}

INSTANTIATE_TEST_SUITE_P(ChangedBytes, DamagedFile, ::testing::ValuesIn(Damages()), PrintName);

// The layout the table's offsets rest on.
TEST(DamagedFileBase, LayoutIsAsTheTableSays) {
  const std::string& bytes = BaseBytes(Base::Resource);
  ASSERT_EQ(bytes.size(), 104u);
  EXPECT_EQ(bytes.substr(0, 4), "FBPR");
  EXPECT_EQ(bytes.substr(8, 4), Le32(49));
  EXPECT_EQ(bytes.substr(49, 6), Le16(3) + Le16(8) + Le16(8));
  EXPECT_EQ(bytes.substr(55, 13), Le32(12) + Le32(13) + ByteString({4}) + "Help");
  EXPECT_EQ(bytes.substr(68, 13), Le32(25) + Le32(10) + ByteString({4}) + "Hint");
  EXPECT_EQ(bytes.substr(81, 14), Le32(35) + Le32(14) + ByteString({5}) + "Usage");
  EXPECT_EQ(bytes.substr(96, 4), "FBBL");
  EXPECT_EQ(BaseBytes(Base::Stream), ByteString({0x37, 0x4E, 2, 0, 10, 0, 10, 0, 2, 'A', 'B', 1, 'C'}));
  EXPECT_EQ(BaseBytes(Base::BehindDosImage).substr(600, 4), "FBPR");
  for (auto [base, at] : {std::pair{Base::BehindElfImage, 0x200}, std::pair{Base::BehindPeImage, 0x400}}) {
    const std::string& behind = BaseBytes(base);
    ASSERT_EQ(behind.size(), static_cast<std::size_t>(at) + 53);
    EXPECT_EQ(behind.substr(static_cast<std::size_t>(at), 4), "FBPR");
    EXPECT_EQ(behind.substr(static_cast<std::size_t>(at) + 45, 8), "FBBL" + Le32(53));
  }
}

// A key held twice is refused whatever the duplicates byte says, by the
// library as by the system's own opener, at the entry that repeats it.
TEST(DamagedFileBase, RepeatedKeysAreRefusedEvenWhereTheIndexAdmitsThem) {
  for (char duplicates : {0, 1}) {
    std::string bytes = BaseBytes(Base::Resource);
    bytes.replace(77, 4, "Help");
    bytes[95] = duplicates;
    EXPECT_FALSE(SystemOpens(bytes));
    marvek_file* file = nullptr;
    marvek_error error{};
    EXPECT_EQ(marvek_open_memory(bytes.data(), bytes.size(), &file, &error), MARVEK_E_INDEX_ORDER);
    EXPECT_EQ(error.offset, 68);
    EXPECT_EQ(file, nullptr);
  }
}

// Records inside records: the library follows them as deep as GetObject
// does, and refuses one level more at the same offset GetObject stops.
TEST(DamagedFileNesting, HoldersNestAsDeepAsGetObjectTakes) {
  for (int holders : {1000, 1001}) {
    std::string bytes;
    for (int i = 0; i < holders; ++i) bytes += Le16(20024) + ByteString({0});
    bytes += Le16(0);
    marvek_error error{};
    marvek_file* file = nullptr;
    ASSERT_EQ(marvek_open_memory(bytes.data(), bytes.size(), &file, &error), MARVEK_OK) << error.message;
    marvek_item* item = nullptr;
    marvek_code code = marvek_load_record(file, MARVEK_STREAM_OBJECT, &item, &error);
    bool systemLoads = SystemLines(bytes, std::nullopt).has_value();
    if (holders == 1000) {
      EXPECT_EQ(code, MARVEK_OK) << error.message;
      EXPECT_TRUE(systemLoads);
      EXPECT_STREQ(marvek_item_type_name(item), "ObjectHolder");
    } else {
      EXPECT_EQ(code, MARVEK_E_NESTING);
      EXPECT_EQ(error.offset, 3000);
      EXPECT_FALSE(systemLoads);
    }
    marvek_item_free(item);
    marvek_close(file);
  }
}

}  // namespace
}  // namespace marvek::testing
