// SPDX-License-Identifier: MIT
// A file with an unfinished store read as its rollback will leave it: the
// journal's old bytes over the file's, cut at the old size, with nothing
// written; a file that has shrunk since the journal was matched fails the
// read instead of handing out bytes that are not there.
#include "files/rolled_back_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/rollback_journal.h"
#include "support/scratch_folder.h"

namespace marvek {
namespace {

using testing::ReadWholeFile;
using testing::ScratchFolder;
using testing::WriteWholeFile;

class RolledBackStreamTest : public ::testing::Test {
 protected:
  // "0123456789" with a journaled store of "ABCDEFGH" from offset 6 that
  // was cut off after "ABCDEF": the file now ends "...345ABCDEF".
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    path_ = folder_ / "data.res";
    WriteWholeFile(path_, "0123456789");
    fd_ = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd_, 0);
    ASSERT_TRUE(place_.Place(path_.c_str()));
    formats::JournalLayout layout;
    layout.OldSize = 10;
    layout.NewSize = 14;
    layout.RegionCount = 1;
    layout.Regions[0] = {6, 8, 4, 0, 0};
    const FileBytes newBytes[] = {{6, {reinterpret_cast<const std::uint8_t*>("ABCDEFGH"), 8}}};
    ASSERT_TRUE(WriteJournal(place_, fd_, layout, newBytes));
    ASSERT_EQ(::pwrite(fd_, "ABCDEF", 6, 6), 6);
    touched_ = ReadWholeFile(path_);
    ASSERT_EQ(touched_, "012345ABCDEF");
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // The stream over the file as it stands, or null when the journal is not
  // pending for it.
  RolledBackStream* Open() {
    formats::JournalLayout layout;
    JournalReport report;
    int journal = OpenPendingJournal(place_, fd_, layout, report);
    if (journal < 0) return nullptr;
    return new RolledBackStream(new FileStream(::dup(fd_)), journal, layout);
  }

  ScratchFolder folder_;
  std::string path_;
  int fd_ = -1;
  JournalPlace place_;
  std::string touched_;
};

TEST_F(RolledBackStreamTest, ReadsTheOldBytesAtTheOldSizeAndWritesNothing) {
  RolledBackStream* stream = Open();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Size(), 10);
  char bytes[10] = {};
  stream->Seek(2);
  stream->Read(bytes, 8);
  EXPECT_EQ(std::string(bytes, 8), "23456789");
  EXPECT_EQ(stream->Status, Ok);
  // Past the old size the read is cut short, and a write is refused.
  stream->Read(bytes, 1);
  EXPECT_EQ(stream->Status, ShortRead);
  delete stream;
  stream = Open();
  ASSERT_NE(stream, nullptr);
  stream->Write("x", 1);
  EXPECT_EQ(stream->Status, OsFailure);
  EXPECT_EQ(stream->ErrorDetail, EBADF);
  delete stream;
  EXPECT_EQ(ReadWholeFile(path_), touched_);
}

TEST_F(RolledBackStreamTest, AFileThatShrankSinceItWasMatchedFailsTheRead) {
  RolledBackStream* stream = Open();
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(::ftruncate(fd_, 4), 0);
  char bytes[10] = {};
  stream->Read(bytes, 6);
  EXPECT_EQ(stream->Status, OsFailure);
  EXPECT_EQ(stream->ErrorDetail, EIO);
  EXPECT_EQ(std::string(bytes, 6), std::string(6, '\0'));
  delete stream;
}

}  // namespace
}  // namespace marvek
