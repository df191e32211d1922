// SPDX-License-Identifier: MIT
// The rollback journal's layout as ReadJournalLayout reads it and
// PlaceJournalRegions lays it out: sound journals, each damage it must tell
// (cut short, a byte too many, fields that do not fit together, a checksum
// that does not match), every limit at exactly the limit and one past it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "formats/rollback_journal_format.h"
#include "journal_bytes.h"

namespace marvek::formats::testing {
namespace {

const char* StateName(JournalState state) {
  switch (state) {
    case JournalState::Sound:
      return "Sound";
    case JournalState::Foreign:
      return "Foreign";
    case JournalState::OtherVersion:
      return "OtherVersion";
    case JournalState::CutShort:
      return "CutShort";
    case JournalState::Inconsistent:
      return "Inconsistent";
    case JournalState::BadChecksum:
      return "BadChecksum";
    case JournalState::ReadFailed:
      return "ReadFailed";
  }
  return "?";
}

JournalState StateOf(const std::string& bytes, JournalLayout* layout = nullptr) {
  MemoryBytes memory{bytes};
  JournalLayout read;
  JournalState state = ReadJournalLayout(memory.Reader(), read);
  if (layout != nullptr) *layout = read;
  return state;
}

// A store that overwrites four bytes inside the file.
ModelJournal InPlace() { return {100, 100, {{40, "abcd", "WXYZ"}}}; }

// A store that overwrites the header and writes on past the old end, as a
// store of a new record with the index behind it does.
ModelJournal Growing() {
  return {100, 110, {{4, "hdr1", "HDR1"}, {96, "pqrs", std::string("ABCDef\0hijklmn", 14)}}};
}

// The smallest whole journal: one region of no bytes.
ModelJournal Empty() { return {0, 0, {{0, "", ""}}}; }

struct LayoutCase {
  const char* Name;
  std::function<std::string()> Bytes;
  JournalState Expected;
};

std::string WithByte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

const std::size_t kFirstRegion = kJournalHeadBytes;

class JournalLayoutCases : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(JournalLayoutCases, IsReadAsItsState) {
  const LayoutCase& c = GetParam();
  EXPECT_STREQ(StateName(StateOf(c.Bytes())), StateName(c.Expected));
}

const LayoutCase kLayoutCases[] = {
    // Sound journals.
    {"InPlace", [] { return JournalBytes(InPlace()); }, JournalState::Sound},
    {"Growing", [] { return JournalBytes(Growing()); }, JournalState::Sound},
    {"EmptyRegion", [] { return JournalBytes(Empty()); }, JournalState::Sound},
    {"RegionsSideBySide",
     [] {
       return JournalBytes({100, 100, {{10, "ab", "AB"}, {12, "cd", "CD"}}});
     },
     JournalState::Sound},
    {"GrowingFromTheOldEnd",
     [] {
       return JournalBytes({100, 104, {{100, "", "wxyz"}}});
     },
     JournalState::Sound},
    {"GrowingAnEmptyFile",
     [] {
       return JournalBytes({0, 3, {{0, "", "abc"}}});
     },
     JournalState::Sound},
    {"RegionEndingAtTheNewSize",
     [] {
       return JournalBytes({100, 100, {{96, "pqrs", "PQRS"}}});
     },
     JournalState::Sound},

    // The file's length: exactly the layout's, no byte more, no byte less.
    {"AByteAppended", [] { return JournalBytes(InPlace()) + '\0'; }, JournalState::Inconsistent},
    {"AByteAppendedAndSealed", [] { return Resealed(JournalBytes(InPlace()) + std::string(5, '\0')); },
     JournalState::Inconsistent},
    {"ALastByteMissing",
     [] {
       std::string bytes = JournalBytes(InPlace());
       return bytes.substr(0, bytes.size() - 1);
     },
     JournalState::CutShort},

    // The region count.
    {"RegionCountOneAboveTheRegionsPresent",
     [] {
       ModelJournal model = InPlace();
       model.CountField = 2;
       return JournalBytes(model);
     },
     JournalState::CutShort},
    {"RegionCountOneAboveTheRegionsPresentWithRoomBehind",
     [] {
       // The missing region's head would be read from bytes that are
       // there: a zero region at offset 0 ahead of the first.
       ModelJournal model = InPlace();
       model.CountField = 2;
       return JournalBytes(model) + std::string(kJournalRegionHeadBytes, '\0');
     },
     JournalState::Inconsistent},
    {"RegionCountOneBelowTheRegionsPresent",
     [] {
       ModelJournal model = Growing();
       model.CountField = 1;
       return JournalBytes(model);
     },
     JournalState::Inconsistent},
    {"RegionCountAtTheMost", [] { return JournalBytes(Growing()); }, JournalState::Sound},
    {"RegionCountOnePastTheMost",
     [] {
       ModelJournal model = Growing();
       model.Regions.push_back({110, "", ""});
       return JournalBytes(model);
     },
     JournalState::Inconsistent},
    {"NoRegion",
     [] {
       return JournalBytes({100, 100, {}});
     },
     JournalState::Inconsistent},
    {"RegionCountWithItsHighBitSet",
     [] {
       ModelJournal model = InPlace();
       model.CountField = 0x80000001;
       return JournalBytes(model);
     },
     JournalState::Inconsistent},

    // Old bytes: those of the region inside the old size, exactly.
    {"OldBytesStoppingShortOfTheOldSize",
     [] {
       return JournalBytes({100, 110, {{96, "pqr", std::string(14, 'n')}}});
     },
     JournalState::Inconsistent},
    {"OldBytesReachingTheOldSize",
     [] {
       return JournalBytes({100, 110, {{96, "pqrs", std::string(14, 'n')}}});
     },
     JournalState::Sound},
    {"OldBytesRunningPastTheOldSize",
     [] {
       return JournalBytes({100, 110, {{96, "pqrst", std::string(14, 'n')}}});
     },
     JournalState::Inconsistent},
    {"OldBytesShortOfARegionInside",
     [] {
       return JournalBytes({100, 100, {{40, "abc", "WXYZ"}}});
     },
     JournalState::Inconsistent},
    {"MoreOldBytesThanNew",
     [] {
       return JournalBytes({100, 100, {{40, "abcd", "WX"}}});
     },
     JournalState::Inconsistent},

    // The new size: reached by the regions exactly.
    {"RegionOneBytePastTheNewSize",
     [] {
       return JournalBytes({100, 100, {{97, "pqr", "PQRS"}}});
     },
     JournalState::Inconsistent},
    {"RegionsStoppingOneShortOfTheNewSize",
     [] {
       return JournalBytes({100, 111, {{96, "pqrs", std::string(14, 'n')}}});
     },
     JournalState::Inconsistent},
    {"AGapAfterTheOldSize",
     [] {
       return JournalBytes({100, 104, {{101, "", "xyz"}}});
     },
     JournalState::Inconsistent},
    // One region at most runs past the old size: its old bytes end there.
    {"TwoRegionsPastTheOldSize",
     [] {
       return JournalBytes({100, 110, {{100, "", "abc"}, {103, "", "defghij"}}});
     },
     JournalState::Inconsistent},

    // Regions in order, apart.
    {"RegionsOverlappingByOne",
     [] {
       return JournalBytes({100, 100, {{10, "abc", "ABC"}, {12, "cd", "CD"}}});
     },
     JournalState::Inconsistent},
    {"RegionsOutOfOrder",
     [] {
       return JournalBytes({100, 100, {{40, "ab", "AB"}, {10, "cd", "CD"}}});
     },
     JournalState::Inconsistent},
    {"NegativeRegionOffset",
     [] {
       return JournalBytes({100, 100, {{-1, "ab", "AB"}}});
     },
     JournalState::Inconsistent},

    // Sizes.
    {"NegativeOldSize",
     [] {
       return JournalBytes({-1, 4, {{0, "", "abcd"}}});
     },
     JournalState::Inconsistent},
    {"NewSizeBelowTheOldSize",
     [] {
       return JournalBytes({100, 99, {{40, "abcd", "WXYZ"}}});
     },
     JournalState::Inconsistent},
    {"OldSizeAtTheMost",
     [] {
       return JournalBytes({INT64_MAX / 4, INT64_MAX / 4, {{40, "abcd", "WXYZ"}}});
     },
     JournalState::Sound},
    {"OldSizeOnePastTheMost",
     [] {
       return JournalBytes({INT64_MAX / 4 + 1, INT64_MAX / 4 + 1, {{40, "abcd", "WXYZ"}}});
     },
     JournalState::Inconsistent},
    {"RegionLengthFarPastTheJournal",
     [] {
       // A Length field past the new size is refused before a byte of
       // the region is read.
       std::string bytes = JournalBytes(InPlace());
       std::string head;
       PutLittle(head, 1u << 30, 8);
       bytes.replace(kFirstRegion + kRegionLengthOffset, 8, head);
       return bytes;
     },
     JournalState::Inconsistent},

    // Its beginning and its checksum.
    {"EmptyFile", [] { return std::string(); }, JournalState::CutShort},
    {"SignatureCutShort", [] { return std::string("MVKJ"); }, JournalState::CutShort},
    {"SignatureWithoutVersion", [] { return std::string("MVKJRNL"); }, JournalState::CutShort},
    {"AnotherFilesFirstBytes", [] { return std::string("MVKX"); }, JournalState::Foreign},
    {"AText", [] { return std::string("a line of text\r\n"); }, JournalState::Foreign},
    {"VersionOne", [] { return WithByte(JournalBytes(InPlace()), 7, 1); }, JournalState::OtherVersion},
    {"VersionThree", [] { return WithByte(JournalBytes(InPlace()), 7, 3); }, JournalState::OtherVersion},
    {"VersionAloneAfterTheSignature", [] { return std::string("MVKJRNL\x03"); }, JournalState::OtherVersion},
    {"ChecksumByteChanged",
     [] {
       std::string bytes = JournalBytes(InPlace());
       return WithByte(bytes, bytes.size() - 1, static_cast<char>(bytes.back() ^ 1));
     },
     JournalState::BadChecksum},
    {"OldByteChanged",
     [] { return WithByte(JournalBytes(InPlace()), kFirstRegion + kJournalRegionHeadBytes, 'x'); },
     JournalState::BadChecksum},
    {"NewByteChanged",
     [] { return WithByte(JournalBytes(InPlace()), kFirstRegion + kJournalRegionHeadBytes + 4, 'x'); },
     JournalState::BadChecksum},
    {"HeadByteChanged",
     [] { return WithByte(JournalBytes(Growing()), kFirstRegion + kRegionOffsetOffset, 5); },
     JournalState::BadChecksum},
    {"ALongRegionChangedInItsSecondPiece",
     [] {
       std::string old(6000, 'o');
       std::string bytes = JournalBytes({10000, 10000, {{100, old, std::string(6000, 'n')}}});
       return WithByte(bytes, kFirstRegion + kJournalRegionHeadBytes + 6000 + 4097, 'x');
     },
     JournalState::BadChecksum},
    {"ALongRegion",
     [] {
       return JournalBytes({10000, 10000, {{100, std::string(6000, 'o'), std::string(6000, 'n')}}});
     },
     JournalState::Sound},
};

INSTANTIATE_TEST_SUITE_P(Journals, JournalLayoutCases, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.Name; });

// Cut at any length short of the whole, a sound journal is cut short: never
// sound, never read past its end.
TEST(JournalLayout, EveryCutOfASoundJournalIsCutShort) {
  for (const ModelJournal& model : {InPlace(), Growing(), Empty()}) {
    std::string bytes = JournalBytes(model);
    ASSERT_EQ(StateOf(bytes), JournalState::Sound);
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      EXPECT_STREQ(StateName(StateOf(bytes.substr(0, length))), "CutShort") << "cut to " << length;
    }
  }
}

// The fields read back as written, and each region's old and new bytes are
// found where the layout puts them.
TEST(JournalLayout, ASoundJournalGivesItsFieldsAndWhereEachRegionsBytesStand) {
  ModelJournal model = Growing();
  std::string bytes = JournalBytes(model);
  JournalLayout layout;
  ASSERT_EQ(StateOf(bytes, &layout), JournalState::Sound);
  EXPECT_EQ(layout.OldSize, 100);
  EXPECT_EQ(layout.NewSize, 110);
  ASSERT_EQ(layout.RegionCount, 2);
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    const JournalRegion& region = layout.Regions[r];
    const ModelRegion& written = model.Regions[static_cast<std::size_t>(r)];
    EXPECT_EQ(region.Offset, written.Offset);
    EXPECT_EQ(region.Length, static_cast<std::int64_t>(written.New.size()));
    EXPECT_EQ(region.OldLength, static_cast<std::int64_t>(written.Old.size()));
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(region.OldAt), written.Old.size()), written.Old);
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(region.NewAt), written.New.size()), written.New);
  }
}

// A read that fails anywhere in the journal is told as such, not as damage
// or as a sound journal.
TEST(JournalLayout, AReadFailingAtAnyByteIsAFailedRead) {
  std::string bytes =
      JournalBytes({10000, 10000, {{4, "ab", "AB"}, {100, std::string(5000, 'o'), std::string(5000, 'n')}}});
  ASSERT_EQ(StateOf(bytes), JournalState::Sound);
  for (std::int64_t from :
       {0L, 6L, 7L, 8L, 27L, 28L, 51L, 52L, 60L, 4200L, 9000L, static_cast<std::int64_t>(bytes.size()) - 4,
        static_cast<std::int64_t>(bytes.size()) - 1}) {
    MemoryBytes memory{bytes, from};
    JournalLayout layout;
    EXPECT_STREQ(StateName(ReadJournalLayout(memory.Reader(), layout)), "ReadFailed")
        << "failing from " << from;
  }
}

// The writer's side: PlaceJournalRegions answers the size ReadJournalLayout
// demands, and refuses what the reader refuses.
TEST(JournalLayout, PlacingGivesTheSizeTheReaderDemands) {
  for (const ModelJournal& model :
       {InPlace(), Growing(), Empty(),
        ModelJournal{10000, 10000, {{100, std::string(6000, 'o'), std::string(6000, 'n')}}}}) {
    JournalLayout layout;
    std::string bytes = JournalBytes(model);
    ASSERT_EQ(StateOf(bytes, &layout), JournalState::Sound);
    JournalLayout placed;
    placed.OldSize = model.OldSize;
    placed.NewSize = model.NewSize;
    placed.RegionCount = static_cast<int>(model.Regions.size());
    for (std::size_t r = 0; r < model.Regions.size(); ++r) {
      placed.Regions[r].Offset = model.Regions[r].Offset;
      placed.Regions[r].Length = static_cast<std::int64_t>(model.Regions[r].New.size());
      placed.Regions[r].OldLength = static_cast<std::int64_t>(model.Regions[r].Old.size());
    }
    std::int64_t size = 0;
    ASSERT_TRUE(PlaceJournalRegions(placed, size));
    EXPECT_EQ(size, static_cast<std::int64_t>(bytes.size()));
    for (int r = 0; r < placed.RegionCount; ++r) {
      EXPECT_EQ(placed.Regions[r].OldAt, layout.Regions[r].OldAt);
      EXPECT_EQ(placed.Regions[r].NewAt, layout.Regions[r].NewAt);
    }
  }
}

struct PlaceCase {
  const char* Name;
  JournalLayout Layout;
  bool Fits;
};

JournalLayout Layout(std::int64_t oldSize, std::int64_t newSize,
                     std::initializer_list<JournalRegion> regions) {
  JournalLayout layout;
  layout.OldSize = oldSize;
  layout.NewSize = newSize;
  for (const JournalRegion& region : regions) layout.Regions[layout.RegionCount++] = region;
  return layout;
}

TEST(JournalLayout, PlacingRefusesRegionsThatDoNotFitTogether) {
  const PlaceCase cases[] = {
      {"inside", Layout(100, 100, {{40, 4, 4}}), true},
      {"two at the most", Layout(100, 110, {{4, 4, 4}, {96, 14, 4}}), true},
      {"none", Layout(100, 100, {}), false},
      {"old bytes one short of the old size", Layout(100, 110, {{96, 14, 3}}), false},
      {"old bytes one past the old size", Layout(100, 110, {{96, 14, 5}}), false},
      {"end one past the new size", Layout(100, 110, {{96, 15, 4}}), false},
      {"end one short of the new size", Layout(100, 110, {{96, 13, 4}}), false},
      {"second starting one inside the first", Layout(100, 100, {{10, 3, 3}, {12, 2, 2}}), false},
      {"second starting at the first's end", Layout(100, 100, {{10, 3, 3}, {13, 2, 2}}), true},
      {"more old bytes than new", Layout(100, 100, {{40, 2, 4}}), false},
      {"negative length", Layout(100, 100, {{40, -1, 0}}), false},
      {"negative old size", Layout(-1, 4, {{0, 4, 0}}), false},
      {"new size below the old", Layout(100, 99, {{40, 4, 4}}), false},
  };
  for (const PlaceCase& c : cases) {
    JournalLayout layout = c.Layout;
    std::int64_t size = 0;
    EXPECT_EQ(PlaceJournalRegions(layout, size), c.Fits) << c.Name;
  }
  // Three regions are one past the most a journal holds.
  JournalLayout three = Layout(100, 100, {{10, 1, 1}, {20, 1, 1}});
  three.RegionCount = 3;
  std::int64_t size = 0;
  EXPECT_FALSE(PlaceJournalRegions(three, size));
}

// The checksum is zlib's and PNG's CRC-32, and pieces fed one after the
// other give the checksum of the whole.
TEST(JournalLayout, TheChecksumIsTheCommonCrc32OverPiecesAsOverTheWhole) {
  const std::string text = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  EXPECT_EQ(Crc32(0, bytes, text.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(Crc32(Crc32(0, bytes, 2), bytes + 2, 0), bytes + 2, 7), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, bytes, 0), 0u);
}

// The journal's name is the file's with "-journal" behind it while that
// fits in a folder entry (255 bytes), a hashed one beyond; the orphaned
// name likewise with ".orphaned".
TEST(JournalLayout, NamesLengthenUpToTheLongestEntryAndAreHashedOnePastIt) {
  struct NameCase {
    std::size_t Length;
    bool Orphaned;
    bool Lengthened;
  };
  const NameCase cases[] = {{1, false, true}, {247, false, true}, {248, false, false}, {255, false, false},
                            {1, true, true},  {246, true, true},  {247, true, false},  {255, true, false}};
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Length) + (c.Orphaned ? " orphaned" : ""));
    std::string name(c.Length, 'n');
    name[0] = 'a';
    char out[kJournalNameBytes];
    std::string suffix = c.Orphaned ? kOrphanedJournalSuffix : kJournalSuffix;
    if (c.Orphaned) {
      OrphanedJournalName(name.c_str(), out);
    } else {
      JournalName(name.c_str(), out);
    }
    std::string made = out;
    EXPECT_LE(made.size(), 255u);
    if (c.Lengthened) {
      EXPECT_EQ(made, name + suffix);
    } else {
      std::string prefix = c.Orphaned ? ".mvko-" : ".mvkj-";
      ASSERT_EQ(made.size(), prefix.size() + 16);
      EXPECT_EQ(made.substr(0, prefix.size()), prefix);
      // Another name of the same length gets another hash.
      std::string other = name;
      other[1] = 'o';
      char otherOut[kJournalNameBytes];
      if (c.Orphaned) {
        OrphanedJournalName(other.c_str(), otherOut);
      } else {
        JournalName(other.c_str(), otherOut);
      }
      EXPECT_NE(made, std::string(otherOut));
    }
  }
}

}  // namespace
}  // namespace marvek::formats::testing
