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
