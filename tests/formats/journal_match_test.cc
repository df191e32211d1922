// SPDX-License-Identifier: MIT
// What a sound journal makes of the file beside it (MatchJournaledFile),
// the file as its rollback leaves it (ReadRolledBack), and the rule a
// journal's owner, links and mode must pass before it is read at all
// (JudgeJournal).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "formats/rollback_journal_format.h"
#include "journal_bytes.h"

namespace marvek::formats::testing {
namespace {

const char* MatchName(JournalMatch match) {
  switch (match) {
    case JournalMatch::OldState:
      return "OldState";
    case JournalMatch::Partial:
      return "Partial";
    case JournalMatch::OtherBytes:
      return "OtherBytes";
    case JournalMatch::ReadFailed:
      return "ReadFailed";
  }
  return "?";
}

// The store: the header's four bytes at 4 overwritten, and 14 bytes from
// 96 on, past the old end of 100 to the new one of 110. The new bytes past
// the old size hold a 0 (at 102), as the counts of an index do.
const std::string kOldHeader = "hdr1";
const std::string kNewHeader = "HDR1";
const std::string kOldTail = "pqrs";
const std::string kNewTail("ABCDef\0hijklmn", 14);

ModelJournal Store() { return {100, 110, {{4, kOldHeader, kNewHeader}, {96, kOldTail, kNewTail}}}; }

std::string OldFile() {
  std::string file(100, '.');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('A' + i % 26);
  file.replace(4, 4, kOldHeader);
  file.replace(96, 4, kOldTail);
  return file;
}

std::string NewFile() {
  std::string file = OldFile();
  file.replace(4, 4, kNewHeader);
  file.replace(96, 4, kNewTail.substr(0, 4));
  return file + kNewTail.substr(4);
}

struct FileBeside {
  JournalLayout Layout;
  MemoryBytes Journal;
};

FileBeside Read(const ModelJournal& model) {
  FileBeside beside{{}, {JournalBytes(model)}};
  EXPECT_EQ(ReadJournalLayout(beside.Journal.Reader(), beside.Layout), JournalState::Sound);
  return beside;
}

JournalMatch MatchOf(const std::string& file, std::int64_t failFrom = INT64_MAX) {
  FileBeside beside = Read(Store());
  MemoryBytes bytes{file, failFrom};
  return MatchJournaledFile(beside.Layout, beside.Journal.Reader(), bytes.Reader());
}

std::string Changed(std::string file, std::size_t at, char value) {
  file[at] = value;
  return file;
}

struct MatchCase {
  const char* Name;
  std::function<std::string()> File;
  JournalMatch Expected;
};

class JournalMatchCases : public ::testing::TestWithParam<MatchCase> {};

TEST_P(JournalMatchCases, TheFileIsWhatTheJournalMakesOfIt) {
  const MatchCase& c = GetParam();
  EXPECT_STREQ(MatchName(MatchOf(c.File())), MatchName(c.Expected));
}

const MatchCase kMatchCases[] = {
    {"TheOldFile", OldFile, JournalMatch::OldState},
    {"TheFinishedFile", NewFile, JournalMatch::Partial},
    {"OnlyTheHeaderWritten", [] { return Changed(OldFile(), 4, 'H'); }, JournalMatch::Partial},
    {"HalfTheHeaderWritten", [] { return Changed(Changed(OldFile(), 4, 'H'), 5, 'D'); },
     JournalMatch::Partial},
    {"OnlyTheTailInsideTheOldSizeWritten", [] { return NewFile().substr(0, 100).replace(4, 4, kOldHeader); },
     JournalMatch::Partial},
    {"GrownPartWay", [] { return NewFile().substr(0, 105); }, JournalMatch::Partial},
    {"GrownByOne", [] { return NewFile().substr(0, 101); }, JournalMatch::Partial},
    {"GrownWithAHoleOfZeros", [] { return NewFile().substr(0, 100) + std::string(10, '\0'); },
     JournalMatch::Partial},
    {"AHoleInsideTheGrownBytes", [] { return Changed(NewFile(), 105, '\0'); }, JournalMatch::Partial},

    // Bytes of neither state: the journal is not this file's.
    {"AHeaderByteOfNeitherState", [] { return Changed(NewFile(), 6, '?'); }, JournalMatch::OtherBytes},
    {"AnOldTailByteOfNeitherState", [] { return Changed(OldFile(), 99, '?'); }, JournalMatch::OtherBytes},
    {"AByteWhereTheNewByteIsZeroPastTheOldSize", [] { return Changed(NewFile(), 102, 'Q'); },
     JournalMatch::OtherBytes},
    {"AByteOfNeitherStatePastTheOldSize", [] { return Changed(NewFile(), 109, '?'); },
     JournalMatch::OtherBytes},
    {"AByteOfNeitherStateAtTheOldSize", [] { return Changed(NewFile(), 100, '?'); },
     JournalMatch::OtherBytes},
    {"AByteOfNeitherStateInAPartGrowth", [] { return Changed(NewFile().substr(0, 104), 103, '?'); },
     JournalMatch::OtherBytes},

    // Its size: from the old size to the new one.
    {"OneByteShortOfTheOldSize", [] { return OldFile().substr(0, 99); }, JournalMatch::OtherBytes},
    {"EmptyFile", [] { return std::string(); }, JournalMatch::OtherBytes},
    {"OneBytePastTheNewSize", [] { return NewFile() + 'm'; }, JournalMatch::OtherBytes},
    {"OneZeroBytePastTheNewSize", [] { return NewFile() + '\0'; }, JournalMatch::OtherBytes},
};

INSTANTIATE_TEST_SUITE_P(Files, JournalMatchCases, ::testing::ValuesIn(kMatchCases),
                         [](const ::testing::TestParamInfo<MatchCase>& info) { return info.param.Name; });

// Regions longer than the pieces the match reads in: a byte of neither
// state is found in any piece, on either side of a piece's edge.
TEST(JournalMatch, ALongRegionIsComparedInEveryPiece) {
  const std::size_t kLength = 9000;
  std::string oldBytes(kLength, 'o');
  std::string newBytes(kLength, 'n');
  ModelJournal model{20000, 20000, {{1000, oldBytes, newBytes}}};
  FileBeside beside = Read(model);
  std::string oldFile(20000, 'f');
  oldFile.replace(1000, kLength, oldBytes);
  std::string newFile = oldFile;
  newFile.replace(1000, kLength, newBytes);
  auto match = [&](const std::string& file) {
    MemoryBytes bytes{file};
    return MatchName(MatchJournaledFile(beside.Layout, beside.Journal.Reader(), bytes.Reader()));
  };
  EXPECT_STREQ(match(oldFile), "OldState");
  EXPECT_STREQ(match(newFile), "Partial");
  for (std::size_t at : {0ul, 4095ul, 4096ul, 4097ul, 8191ul, 8192ul, kLength - 1}) {
    SCOPED_TRACE(at);
    EXPECT_STREQ(match(Changed(oldFile, 1000 + at, '?')), "OtherBytes");
    EXPECT_STREQ(match(Changed(oldFile, 1000 + at, 'n')), "Partial");
  }
}

TEST(JournalMatch, AFailingReadOfTheFileOrTheJournalIsAFailedRead) {
  EXPECT_STREQ(MatchName(MatchOf(NewFile(), 5)), "ReadFailed");
  EXPECT_STREQ(MatchName(MatchOf(NewFile(), 100)), "ReadFailed");
  FileBeside beside = Read(Store());
  beside.Journal.FailFrom = beside.Layout.Regions[1].NewAt + 1;
  MemoryBytes file{NewFile()};
  EXPECT_STREQ(MatchName(MatchJournaledFile(beside.Layout, beside.Journal.Reader(), file.Reader())),
               "ReadFailed");
}

// The rollback gives the old file, whatever part of the store was written;
// it reads inside the old size only, up to exactly its last byte.
TEST(JournalRollback, ReadsTheOldBytesOfEveryStateTheStoreLeft) {
  FileBeside beside = Read(Store());
  const std::string old = OldFile();
  for (const std::string& file :
       {OldFile(), NewFile(), NewFile().substr(0, 103), NewFile().substr(0, 100).replace(4, 4, kOldHeader)}) {
    SCOPED_TRACE(file.size());
    MemoryBytes bytes{file};
    std::string back(old.size(), '\0');
    ASSERT_TRUE(ReadRolledBack(beside.Layout, beside.Journal.Reader(), bytes.Reader(), 0,
                               reinterpret_cast<std::uint8_t*>(back.data()), back.size()));
    EXPECT_EQ(back, old);
    // Pieces that begin or end inside a region.
    for (std::int64_t from : {0L, 3L, 5L, 8L, 95L, 97L, 99L}) {
      for (std::size_t count : {1ul, 2ul, 3ul}) {
        if (from + static_cast<std::int64_t>(count) > 100) continue;
        std::string piece(count, '\0');
        ASSERT_TRUE(ReadRolledBack(beside.Layout, beside.Journal.Reader(), bytes.Reader(), from,
                                   reinterpret_cast<std::uint8_t*>(piece.data()), count));
        EXPECT_EQ(piece, old.substr(static_cast<std::size_t>(from), count)) << from << "+" << count;
      }
    }
  }
}

TEST(JournalRollback, ReadsUpToTheOldSizeAndNotOneBytePast) {
  FileBeside beside = Read(Store());
  MemoryBytes file{NewFile()};
  std::uint8_t bytes[4];
  auto read = [&](std::int64_t offset, std::size_t count) {
    return ReadRolledBack(beside.Layout, beside.Journal.Reader(), file.Reader(), offset, bytes, count);
  };
  EXPECT_TRUE(read(96, 4));
  EXPECT_TRUE(read(100, 0));
  EXPECT_FALSE(read(97, 4));
  EXPECT_FALSE(read(100, 1));
  EXPECT_FALSE(read(-1, 1));
}

// Owner, links and mode of a journal: read only when it is a regular file
// of one link, the runner's or the resource file's owner's, and nobody
// else may write it.
TEST(JournalTrustRule, OnlyARegularFileOfOneLinkOfAKnownOwnerThatOthersCannotWriteIsTrusted) {
  struct TrustCase {
    const char* Name;
    bool Regular;
    std::uint64_t Links;
    std::uint32_t Owner;
    std::uint32_t Mode;
    JournalTrust Expected;
  };
  const std::uint32_t runner = 1000;
  const std::uint32_t fileOwner = 1001;
  const TrustCase cases[] = {
      {"the runner's", true, 1, runner, 0600, JournalTrust::Trusted},
      {"the file owner's", true, 1, fileOwner, 0644, JournalTrust::Trusted},
      {"readable by all", true, 1, runner, 0444, JournalTrust::Trusted},
      {"set-id bits", true, 1, runner, S_ISUID | S_ISGID | 0755, JournalTrust::Trusted},
      {"another user's", true, 1, 1002, 0600, JournalTrust::OtherOwner},
      {"root's", true, 1, 0, 0600, JournalTrust::OtherOwner},
      {"no regular file", false, 1, runner, 0600, JournalTrust::NotRegular},
      {"two links", true, 2, runner, 0600, JournalTrust::MoreLinks},
      {"no link", true, 0, runner, 0600, JournalTrust::MoreLinks},
      {"group may write", true, 1, runner, 0620, JournalTrust::OthersMayWrite},
      {"others may write", true, 1, runner, 0602, JournalTrust::OthersMayWrite},
      {"all may write", true, 1, fileOwner, 0666, JournalTrust::OthersMayWrite},
      {"others may write, group may read", true, 1, runner, 0642, JournalTrust::OthersMayWrite},
  };
  for (const TrustCase& c : cases) {
    EXPECT_EQ(static_cast<int>(JudgeJournal(c.Regular, c.Links, c.Owner, c.Mode, runner, fileOwner)),
              static_cast<int>(c.Expected))
        << c.Name;
  }
  // The runner is the file's owner too: the same rule.
  EXPECT_EQ(JudgeJournal(true, 1, runner, 0600, runner, runner), JournalTrust::Trusted);
  EXPECT_EQ(JudgeJournal(true, 1, fileOwner, 0600, runner, runner), JournalTrust::OtherOwner);
}

}  // namespace
}  // namespace marvek::formats::testing
