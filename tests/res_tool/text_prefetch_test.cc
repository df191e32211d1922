// SPDX-License-Identifier: MIT
// The read-ahead of an item list's texts: each text as a read in turn would
// find it, taken strictly in the list's order whatever order the helpers
// finish in, never more than a window ahead of the run, and a FIFO left to
// the run without waiting for a writer.
#include "res_tool/text_prefetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support/file_faults.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek {
namespace {

using Outcome = FetchedText::Outcome;

std::string BytesOf(const FetchedText& text) {
  return {reinterpret_cast<const char*>(text.Bytes), text.Size};
}

class TextPrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Made()); }
  void TearDown() override { ClearFileFaults(); }
  std::string Path(const std::string& name) const { return folder_ / name; }

  testing::ScratchFolder folder_;
};

// A text of at most kWholeTextBytes is read whole by one read of more than
// its size, which sees its end, and closed; a longer one is closed unread,
// left to the run, so that texts ahead hold no descriptors.
TEST_F(TextPrefetchTest, ASmallTextIsReadWholeInOneReadALargeOneLeftToTheRun) {
  struct Case {
    const char* Name;
    std::size_t Size;
    bool Whole;
  };
  const Case cases[] = {{"empty.txt", 0, true},
                        {"small.txt", 30, true},
                        {"edge.txt", TextPrefetch::kWholeTextBytes, true},
                        {"large.txt", TextPrefetch::kWholeTextBytes + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes(c.Size, 'x');
    for (std::size_t i = 0; i < c.Size; i += 7) bytes[i] = static_cast<char>('a' + i % 26);
    testing::WriteWholeFile(Path(c.Name), bytes);
    testing::FileCallRecorder recorder;
    recorder.Start();
    FetchedText text;
    FetchText(Path(c.Name).c_str(), text);
    recorder.Stop();
    std::vector<testing::RecordedCall> reads = recorder.CallsOf(FileCall::Read);
    // Every descriptor of the text (the walk's look at its name, its open)
    // closed again.
    std::size_t opens = recorder.CallsOf(FileCall::Open, c.Name).size();
    EXPECT_EQ(text.Descriptor, -1);
    EXPECT_GE(opens, 1u);
    EXPECT_EQ(recorder.CallsOf(FileCall::Close, c.Name).size(), opens) << recorder.Describe();
    if (c.Whole) {
      ASSERT_EQ(text.Result, Outcome::Opened);
      ASSERT_TRUE(text.StatusKnown);
      EXPECT_EQ(text.Info.st_size, static_cast<off_t>(c.Size));
      EXPECT_TRUE(text.ReadWhole);
      EXPECT_EQ(BytesOf(text), bytes);
      EXPECT_EQ(text.ReadError, 0);
      ASSERT_EQ(reads.size(), 1u) << recorder.Describe();
      EXPECT_GT(reads[0].Size, c.Size);
    } else {
      EXPECT_EQ(text.Result, Outcome::LeftToRun);
      EXPECT_TRUE(reads.empty()) << recorder.Describe();
    }
    std::free(text.Bytes);
  }
}

// Reads that give fewer bytes than asked still bring the whole text; a
// read that fails leaves the bytes before it and the errno.
TEST_F(TextPrefetchTest, ShortReadsBringTheWholeTextAndAFailedReadItsErrno) {
  std::string bytes = "first line\r\nsecond line\r\n";
  testing::WriteWholeFile(Path("t.txt"), bytes);
  struct Case {
    const char* Plan;
    FileFault Fault;
    std::size_t Got;
    int Error;
  };
  FileFault shortReads;
  shortReads.Call = FileCall::Read;
  shortReads.Nth = 0;
  shortReads.Action = FaultAction::Short;
  shortReads.Bytes = 5;
  FileFault failing = shortReads;
  failing.Action = FaultAction::FailAfterBytes;
  failing.Bytes = 12;
  failing.Error = EIO;
  for (const Case& c : {Case{"five bytes a read", shortReads, bytes.size(), 0},
                        Case{"failing after 12 bytes", failing, 12, EIO}}) {
    SCOPED_TRACE(c.Plan);
    ClearFileFaults();
    ASSERT_TRUE(AddFileFault(c.Fault));
    FetchedText text;
    FetchText(Path("t.txt").c_str(), text);
    ClearFileFaults();
    ASSERT_EQ(text.Result, Outcome::Opened);
    ASSERT_TRUE(text.ReadWhole);
    EXPECT_EQ(BytesOf(text), bytes.substr(0, c.Got));
    EXPECT_EQ(text.ReadError, c.Error);
    std::free(text.Bytes);
  }
}

// What the run tells for itself: a failed open with its errno; no file at
// the name (perhaps an open pipe without one) and a FIFO are the run's to
// open, the FIFO without a wait for a writer.
TEST_F(TextPrefetchTest, AFailedOpenIsToldAndWhatIsNoPlainFileIsLeftToTheRun) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  testing::WriteWholeFile(Path("file"), "x");
  struct Case {
    std::string Path;
    Outcome Result;
    int Error;
  };
  const Case cases[] = {{Path("missing.txt"), Outcome::LeftToRun, 0},
                        {Path("nofolder/t.txt"), Outcome::OpenFailed, ENOENT},
                        {Path("file/t.txt"), Outcome::OpenFailed, ENOTDIR},
                        {Path("fifo"), Outcome::LeftToRun, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    FetchedText text;
    auto began = std::chrono::steady_clock::now();
    FetchText(c.Path.c_str(), text);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(text.Result, c.Result);
    EXPECT_EQ(text.Error, c.Error);
    EXPECT_EQ(text.Descriptor, -1);
    EXPECT_EQ(text.Bytes, nullptr);
    EXPECT_FALSE(text.LinkRefused);
  }
}

// A FIFO, a device and a link to a FIFO are looked at, never opened ahead:
// the open of a FIFO would let a writer waiting for its reader go on, and
// the close after it leave that writer with no reader; a device's open or
// close may do something. Neither the walk nor a held folder opens them.
TEST_F(TextPrefetchTest, WhatIsNoPlainFileIsNeverOpenedAhead) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(Path("fifo").c_str(), Path("to-fifo").c_str()), 0);
  testing::WriteWholeFile(Path("plain.txt"), "x");
  const std::string paths[] = {Path("fifo"), Path("to-fifo"), "/dev/null"};
  for (int held = 0; held < 2; ++held) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(path + (held != 0 ? " from a held folder" : " by the walk"));
      testing::FileCallRecorder recorder;
      recorder.Start();
      FetchedText text;
      HeldFolders folders;
      if (held != 0) {
        folders.Fetch(Path("plain.txt").c_str(), text);  // the folder now held
        ASSERT_EQ(text.Result, Outcome::Opened);
        std::free(text.Bytes);
        text = FetchedText{};
        folders.Fetch(path.c_str(), text);
      } else {
        FetchText(path.c_str(), text);
      }
      recorder.Stop();
      EXPECT_EQ(text.Result, Outcome::LeftToRun);
      EXPECT_EQ(text.Descriptor, -1);
      for (const testing::RecordedCall& call : recorder.Calls()) {
        if (call.Call != FileCall::Open || (call.Flags & O_PATH) != 0 || call.Result < 0) continue;
        EXPECT_NE(call.Path.substr(call.Path.rfind('/') + 1), path.substr(path.rfind('/') + 1))
            << recorder.Describe();
      }
    }
  }
  // And no descriptor of the FIFO is left open: a writer finds no reader.
  errno = 0;
  EXPECT_EQ(::open(Path("fifo").c_str(), O_WRONLY | O_NONBLOCK), -1);
  EXPECT_EQ(errno, ENXIO);
}

std::atomic<int> textOpens{0};
void CountTextOpens(const FileCallEvent& event, void* /*context*/) {
  std::string path = event.Path;
  if (event.Call == FileCall::Open && (event.Flags & O_PATH) == 0 && path.size() > 4 &&
      path.compare(path.size() - 4, 4, ".txt") == 0)
    ++textOpens;
}

// Many texts, each of its own bytes: text i is text i, in the list's order,
// and the helpers open no more than the window past what the run holds.
TEST_F(TextPrefetchTest, TextsComeInTheListsOrderAndAtMostAWindowAhead) {
  constexpr int kTexts = 2 * TextPrefetch::kTextsAhead + 10;
  ItemList items;
  std::vector<std::string> names;
  for (int i = 0; i < kTexts; ++i) names.push_back(Path("t" + std::to_string(i) + ".txt"));
  for (int i = 0; i < kTexts; ++i) {
    testing::WriteWholeFile(names[i], "text " + std::to_string(i) + "\r\n");
    items.Add(names[i], "K" + std::to_string(i));
  }
  textOpens = 0;
  ClearFileFaults();
  WatchFileCalls(&CountTextOpens, nullptr);
  TextPrefetch prefetch(items);
  ASSERT_TRUE(prefetch.Start());
  FetchedText& first = prefetch.Take(0);
  ASSERT_EQ(first.Result, Outcome::Opened);
  // Time for the helpers to run as far ahead as they may.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(textOpens.load(), TextPrefetch::kTextsAhead);
  EXPECT_GE(textOpens.load(), 2);
  prefetch.Release(0);
  for (int i = 1; i < kTexts; ++i) {
    FetchedText& text = prefetch.Take(i);
    ASSERT_EQ(text.Result, Outcome::Opened) << i;
    EXPECT_EQ(BytesOf(text), "text " + std::to_string(i) + "\r\n");
    prefetch.Release(i);
  }
  EXPECT_EQ(textOpens.load(), kTexts);
  WatchFileCalls(nullptr, nullptr);
}

}  // namespace
}  // namespace marvek
