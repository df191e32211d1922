// SPDX-License-Identifier: MIT
// The text channels: the console channel holds text back in 128-byte pieces
// when standard output is a file and passes it on at once to a terminal,
// while direct writes go straight out; the text input hands a file out a
// block at a time, taken in parts, and shares the pending input/output error.
#include "base/text_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/os_calls.h"
#include "base/runtime_probe.h"
#include "support/cli_runner.h"
#include "support/scratch_folder.h"

namespace marvek {
namespace {

using testing::CliCase;
using testing::CliResult;
using testing::ConsoleKind;

// The probe's console text of n bytes: the alphabet over and over.
std::string ProbeText(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

TEST(ConsoleChannel, ToAFileTextLeavesInPiecesOf128ToATerminalAtOnce) {
  for (int n : {0, 1, 127, 128, 129, 255, 256, 300, 20000}) {
    SCOPED_TRACE(n);
    std::string text = ProbeText(n);
    // The direct "#" overtakes whatever the channel still holds.
    std::size_t written = static_cast<std::size_t>(n) / 128 * 128;
    CliResult toFile = RunProbe({"console", std::to_string(n)}, ConsoleKind::File);
    EXPECT_EQ(toFile.ExitCode, 0);
    EXPECT_EQ(toFile.Console, text.substr(0, written) + "#" + text.substr(written));

    CliResult toTerminal = RunProbe({"console", std::to_string(n)}, ConsoleKind::Terminal);
    EXPECT_EQ(toTerminal.ExitCode, 0);
    EXPECT_EQ(toTerminal.Console, text + "#");
  }
}

TEST(ConsoleChannel, AFailedConsoleWriteIsDroppedAndSetsNoPendingError) {
  CliResult result = RunProbe({"console-full"});
  EXPECT_EQ(result.ExitCode, 0) << "exit 3: the failed write set the pending error";
}

// A reader that goes away after a few bytes, as `| head -c 10` does: the
// console writes after it fail and are dropped, and the run ends its own
// way, with its failure message written into the closed pipe as well.
TEST(ConsoleChannel, AClosedPipeEndsNothing) {
  for (int failure : {203, 214}) {
    SCOPED_TRACE(failure);
    CliCase run;
    run.Program = MARVEK_RUNTIME_PROBE;
    run.Args = {"flood", std::to_string(failure)};
    run.Console = ConsoleKind::Pipe;
    run.PipeReadLimit = 10;
    CliResult result = RunCli(run);
    EXPECT_EQ(result.TermSignal, 0);
    EXPECT_EQ(result.ExitCode, failure);
    EXPECT_EQ(result.Console, std::string(10, 'f'));
  }
}

class TextInputTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearPendingIoError(); }
  void TearDown() override { ClearPendingIoError(); }
  std::string MakeFile(const std::string& name, const std::string& bytes) {
    std::string path = folder_ + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return path;
  }
  testing::ScratchFolder scratch_;
  const std::string folder_ = scratch_.Path();
};

// Taken one byte at a time, every byte comes out in order, across the
// block boundaries, and the end stays the end.
TEST_F(TextInputTest, ReadsEveryByteInOrderAcrossBlocks) {
  std::string bytes;
  for (int i = 0; i < 700; ++i) bytes.push_back(static_cast<char>(i * 7));
  TextInput input;
  ASSERT_TRUE(input.Open(MakeFile("t", bytes).c_str()));
  std::string got;
  for (std::span<const std::uint8_t> block = input.Block(); !block.empty(); block = input.Block()) {
    got.push_back(static_cast<char>(block[0]));
    input.Take(1);
  }
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(input.Block().empty());
  EXPECT_EQ(PendingIoError(), 0);
}

// Block hands out what is left of the current 128-byte block, Take moves on
// in it, and the next block is read only when the current one is used up.
TEST_F(TextInputTest, BlocksAreHandedOutWholeAndTakenInParts) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 13 + 1));
  TextInput input;
  ASSERT_TRUE(input.Open(MakeFile("t", bytes).c_str()));
  std::span<const std::uint8_t> block = input.Block();
  ASSERT_EQ(block.size(), 128u);
  EXPECT_EQ(std::string(block.begin(), block.end()), bytes.substr(0, 128));
  input.Take(100);
  block = input.Block();
  ASSERT_EQ(block.size(), 28u) << "the rest of the first block, no read in between";
  EXPECT_EQ(block[0], static_cast<std::uint8_t>(bytes[100]));
  // Bytes taken one at a time and a block at a time mix.
  input.Take(1);
  block = input.Block();
  ASSERT_EQ(block.size(), 27u);
  EXPECT_EQ(block[0], static_cast<std::uint8_t>(bytes[101]));
  input.Take(27);
  std::string rest;
  for (block = input.Block(); !block.empty(); block = input.Block()) {
    EXPECT_LE(block.size(), 128u);
    rest.append(block.begin(), block.end());
    input.Take(block.size());
  }
  EXPECT_EQ(rest, bytes.substr(128));
  EXPECT_FALSE(input.ReadFailed()) << "the end of the file is no failure";
  EXPECT_EQ(PendingIoError(), 0);
}

// A regular file's size, told after the open, spares the read that finds
// the end only when a short read brings exactly that many bytes: a file
// that grew since, a size that was not reached and a block read full are
// read on to the end, and every byte comes out whatever was told.
TEST_F(TextInputTest, AToldSizeSparesOnlyTheReadThatWouldFindTheEnd) {
  struct Case {
    const char* What;
    std::size_t Bytes;
    std::size_t Told;
    std::size_t GrownBy;  // appended after the size was told
    long Reads;
  };
  const Case cases[] = {
      {"a short file, as told", 5, 5, 0, 1},
      {"an empty file, as told", 0, 0, 0, 1},
      {"a file of whole blocks", 256, 256, 0, 3},
      {"a block and a bit, as told", 130, 130, 0, 2},
      {"a file that grew after its size was told", 5, 5, 300, 4},
      {"a file shorter than told", 5, 10, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::string bytes = ProbeText(static_cast<int>(c.Bytes + c.GrownBy));
    std::string path = MakeFile("sized", bytes.substr(0, c.Bytes));
    TextInput input;
    ASSERT_TRUE(input.Open(path.c_str()));
    input.EndAtRegularFileSize(c.Told);
    if (c.GrownBy > 0) {
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, bytes.data() + c.Bytes, c.GrownBy), static_cast<ssize_t>(c.GrownBy));
      ::close(fd);
    }
    long reads = 0;
    WatchFileCalls(
        [](const FileCallEvent& event, void* counted) {
          if (event.Call == FileCall::Read) ++*static_cast<long*>(counted);
        },
        &reads);
    std::string got;
    for (auto block = input.Block(); !block.empty(); block = input.Block()) {
      got.append(block.begin(), block.end());
      input.Take(block.size());
    }
    WatchFileCalls(nullptr, nullptr);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(reads, c.Reads);
    EXPECT_FALSE(input.ReadFailed());
  }
}

TEST_F(TextInputTest, AReadFailureIsToldApartFromTheEnd) {
  TextInput folder;
  ASSERT_TRUE(folder.Open(folder_.c_str()));
  EXPECT_FALSE(folder.ReadFailed());
  EXPECT_TRUE(folder.Block().empty());
  EXPECT_TRUE(folder.ReadFailed());
  ClearPendingIoError();

  // While another channel's error is pending, no block is handed out, but
  // this input has not failed.
  TextInput file;
  ASSERT_TRUE(file.Open(MakeFile("f", "abc").c_str()));
  SetPendingIoError(5);
  EXPECT_TRUE(file.Block().empty());
  EXPECT_FALSE(file.ReadFailed());
  ClearPendingIoError();
  ASSERT_EQ(file.Block().size(), 3u);
}

TEST_F(TextInputTest, AnOpenFailureSetsThePendingErrorAndStopsOtherInput) {
  TextInput other;
  ASSERT_TRUE(other.Open(MakeFile("present", "abc").c_str()));
  ASSERT_FALSE(other.Block().empty());
  EXPECT_EQ(other.Block()[0], 'a');
  other.Take(1);

  TextInput missing;
  EXPECT_FALSE(missing.Open((folder_ + "/missing").c_str()));
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_NE(PendingIoError(), 0);
  EXPECT_TRUE(missing.Block().empty());
  // While the error is pending, no channel reads, not even bytes it holds
  // already.
  EXPECT_TRUE(other.Block().empty());

  ClearPendingIoError();
  std::span<const std::uint8_t> rest = other.Block();
  EXPECT_EQ(std::string(rest.begin(), rest.end()), "bc");
}

TEST_F(TextInputTest, AReadFailureEndsTheInputAndIsPending) {
  // A folder opens for reading but cannot be read.
  TextInput folder;
  ASSERT_TRUE(folder.Open(folder_.c_str()));
  EXPECT_TRUE(folder.Block().empty());
  EXPECT_NE(PendingIoError(), 0);
}

TEST_F(TextInputTest, AnEmptyFileHasNoByte) {
  TextInput input;
  ASSERT_TRUE(input.Open(MakeFile("empty", "").c_str()));
  EXPECT_TRUE(input.Block().empty());
  EXPECT_TRUE(input.Block().empty()) << "the end is found again, not a failure";
  EXPECT_FALSE(input.ReadFailed());
  EXPECT_EQ(PendingIoError(), 0);
}

}  // namespace
}  // namespace marvek
