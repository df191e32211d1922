// SPDX-License-Identifier: MIT
// The writer's side of the rollback journal: a journal is written only for
// new bytes that cover its layout exactly, and reads back sound; the
// setting aside of a journal is on disk (its folder synced) before a store
// goes on.
#include "files/rollback_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/os_calls.h"
#include "formats/rollback_journal_format.h"
#include "support/scratch_folder.h"

namespace marvek {
namespace {

using testing::PathExists;
using testing::ReadWholeFile;
using testing::ScratchFolder;
using testing::WriteWholeFile;

bool ReadString(void* context, std::int64_t offset, std::uint8_t* into, std::size_t count) {
  const auto* bytes = static_cast<const std::string*>(context);
  if (offset < 0 || static_cast<std::int64_t>(count) > static_cast<std::int64_t>(bytes->size()) - offset)
    return false;
  if (count > 0) std::memcpy(into, bytes->data() + offset, count);
  return true;
}

class RollbackJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    path_ = folder_ / "data.res";
    WriteWholeFile(path_, "0123456789");
    fd_ = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd_, 0);
    ASSERT_TRUE(place_.Place(path_.c_str()));
    // A store of "ABCDEFGH" from offset 6: four bytes over the old ones,
    // four past the old end.
    layout_.OldSize = 10;
    layout_.NewSize = 14;
    layout_.RegionCount = 1;
    layout_.Regions[0] = {6, 8, 4, 0, 0};
  }
  void TearDown() override {
    ClearFileFaults();
    if (fd_ >= 0) ::close(fd_);
  }

  bool Write(const std::string& newBytes, std::int64_t at = 6) {
    const FileBytes pieces[] = {
        {at, {reinterpret_cast<const std::uint8_t*>(newBytes.data()), newBytes.size()}}};
    return WriteJournal(place_, fd_, layout_, pieces);
  }

  std::string Journal() const { return folder_ / "data.res-journal"; }

  ScratchFolder folder_;
  std::string path_;
  int fd_ = -1;
  JournalPlace place_;
  formats::JournalLayout layout_;
};

TEST_F(RollbackJournalTest, NewBytesCoveringTheLayoutGiveASoundJournalOfTheOldBytes) {
  ASSERT_TRUE(Write("ABCDEFGH"));
  std::string bytes = ReadWholeFile(Journal());
  formats::ByteReader reader{&ReadString, &bytes, static_cast<std::int64_t>(bytes.size())};
  formats::JournalLayout read;
  ASSERT_EQ(formats::ReadJournalLayout(reader, read), formats::JournalState::Sound);
  EXPECT_EQ(bytes.substr(static_cast<std::size_t>(read.Regions[0].OldAt), 4), "6789");
  EXPECT_EQ(bytes.substr(static_cast<std::size_t>(read.Regions[0].NewAt), 8), "ABCDEFGH");
  EXPECT_EQ(ReadWholeFile(path_), "0123456789") << "the journal touches only itself";
}

// One byte fewer than the layout's region, or the bytes a byte off where it
// begins: a journal of them would not know its file, so none is
// written and none is left.
TEST_F(RollbackJournalTest, NewBytesOneByteShortOfTheLayoutAreRefusedAndLeaveNoJournal) {
  struct Case {
    const char* Name;
    std::string Bytes;
    std::int64_t At;
  };
  const Case cases[] = {
      {"one byte short at the end", "ABCDEFG", 6},
      {"one byte short at the start", "BCDEFGH", 7},
      {"starting a byte late", "ABCDEFGH", 7},
      {"nothing", "", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    errno = 0;
    EXPECT_FALSE(Write(c.Bytes, c.At));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(PathExists(Journal()));
  }
}

// New bytes at the end of a region: a piece that ends exactly there is
// journaled; one that runs a byte past it (past the last region, or into
// the gap before the next) would reach the file with no old bytes kept for
// the byte it overwrites, and is refused even where every region is covered.
TEST_F(RollbackJournalTest, NewBytesRunningPastARegionAreRefusedAndLeaveNoJournal) {
  struct Piece {
    std::int64_t At;
    std::string Bytes;
  };
  struct Case {
    const char* Name;
    std::vector<Piece> Pieces;
    bool Written;
  };
  // Two regions: "AB" over bytes 1..2 and "WXYZ" over 6..9 (to the old end).
  const Case cases[] = {
      {"each piece exactly to its region's end", {{1, "AB"}, {6, "WXYZ"}}, true},
      {"the first region in two pieces, the second to its end", {{1, "A"}, {2, "B"}, {6, "WXYZ"}}, true},
      {"an empty piece between the regions", {{1, "AB"}, {4, ""}, {6, "WXYZ"}}, true},
      {"the last piece one byte past the last region", {{1, "AB"}, {6, "WXYZ!"}}, false},
      {"the first piece one byte past its region, into the gap", {{1, "AB!"}, {6, "WXYZ"}}, false},
      {"the first piece one byte before its region", {{0, "!AB"}, {6, "WXYZ"}}, false},
      {"a piece inside the gap alone", {{1, "AB"}, {4, "!"}, {6, "WXYZ"}}, false},
      {"a piece past the last region alone", {{1, "AB"}, {6, "WXYZ"}, {10, "!"}}, false},
      {"one piece over both regions and the gap", {{1, "AB!!!WXYZ"}}, false},
      {"pieces out of order", {{6, "WXYZ"}, {1, "AB"}}, false},
      {"overlapping pieces that add up to the regions' length", {{1, "AB"}, {6, "WX"}, {6, "WX"}}, false},
  };
  layout_.OldSize = 10;
  layout_.NewSize = 10;
  layout_.RegionCount = 2;
  layout_.Regions[0] = {1, 2, 2, 0, 0};
  layout_.Regions[1] = {6, 4, 4, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<FileBytes> pieces;
    for (const Piece& piece : c.Pieces)
      pieces.push_back(
          {piece.At, {reinterpret_cast<const std::uint8_t*>(piece.Bytes.data()), piece.Bytes.size()}});
    errno = 0;
    bool written = WriteJournal(place_, fd_, layout_, pieces);
    int error = errno;
    EXPECT_EQ(written, c.Written);
    EXPECT_EQ(PathExists(Journal()), c.Written);
    if (c.Written) {
      std::string bytes = ReadWholeFile(Journal());
      formats::ByteReader reader{&ReadString, &bytes, static_cast<std::int64_t>(bytes.size())};
      formats::JournalLayout read;
      ASSERT_EQ(formats::ReadJournalLayout(reader, read), formats::JournalState::Sound);
      EXPECT_EQ(bytes.substr(static_cast<std::size_t>(read.Regions[0].NewAt), 2), "AB");
      EXPECT_EQ(bytes.substr(static_cast<std::size_t>(read.Regions[1].NewAt), 4), "WXYZ");
      ASSERT_TRUE(RemoveJournal(place_));
    } else {
      EXPECT_EQ(error, EINVAL);
    }
  }
  EXPECT_EQ(ReadWholeFile(path_), "0123456789");
}

// A journal set aside is renamed; the rename is on disk before the store
// that follows writes its own journal, so a failing sync of the folder
// fails the setting aside.
TEST_F(RollbackJournalTest, SettingAJournalAsideSyncsItsFolderAndFailsWhenTheSyncFails) {
  for (bool syncFails : {false, true}) {
    SCOPED_TRACE(syncFails ? "the folder's sync failing" : "the folder synced");
    WriteWholeFile(Journal(), "a journal of another file");
    ClearFileFaults();
    // A rule in place makes the seam count; the second sync never comes.
    AddFileFault({.Call = FileCall::FolderSync, .Nth = syncFails ? 1 : 2, .Error = EIO});
    bool aside = SetJournalAside(place_);
    EXPECT_EQ(FileCallsCounted(FileCall::FolderSync), 1);
    EXPECT_EQ(aside, !syncFails);
    EXPECT_TRUE(PathExists(folder_ / "data.res-journal.orphaned"));
    ClearFileFaults();
  }
}

}  // namespace
}  // namespace marvek
