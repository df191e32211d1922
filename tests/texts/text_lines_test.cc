// SPDX-License-Identifier: MIT
// The reading of a text's lines at its two limits, each at the limit and
// one past it: a line keeps 255 bytes, and a list holds 16380 lines, the
// one after them told before the run ends on it (or the reading stops
// there, when the caller asks so).
#include "texts/text_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/counted_string.h"
#include "collections/item_collection.h"
#include "support/scratch_folder.h"

namespace marvek {
namespace {

using testing::ScratchFolder;
using testing::WriteWholeFile;

// What the reading told: the last line counted, and each warning with the
// number of the line it was told at.
class RecordingWatcher : public LineWatcher {
 public:
  explicit RecordingWatcher(bool stopPastLimit, bool echo = false)
      : stopPastLimit_(stopPastLimit), echo_(echo) {}
  void LineCounted(std::uint16_t number) override { counted = number; }
  void Warn(std::string_view message) override {
    warnings.push_back(std::to_string(counted) + ": " + std::string(message));
    // A run that ends at the next add shows what it was told this way.
    if (echo_) std::fprintf(stderr, "%s\n", warnings.back().c_str());
  }
  bool StopPastLineLimit() override { return stopPastLimit_; }

  std::uint16_t counted = 0;
  std::vector<std::string> warnings;

 private:
  bool stopPastLimit_;
  bool echo_;
};

std::string RepeatedLines(int count, const std::string& line) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * (line.size() + 2));
  for (int i = 0; i < count; ++i) text += line + "\r\n";
  return text;
}

std::string LineAt(StringList& lines, std::int16_t at) {
  return std::string(CountedView(static_cast<const std::uint8_t*>(lines.ItemAt(at))));
}

class TextLinesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Made()); }

  // Reads text as the file t.txt, lines ending in CR.
  TextEnd Read(const std::string& text, StringList& lines, RecordingWatcher& watcher) {
    std::string path = folder_ / "t.txt";
    WriteWholeFile(path, text);
    TextInput input;
    EXPECT_TRUE(input.Open(path.c_str()));
    return ReadTextLines(input, lines, LineEnds::CarriageReturn, watcher, "t.txt");
  }

  ScratchFolder folder_;
};

TEST_F(TextLinesTest, ALineKeeps255BytesAndTheByteAfterThemIsToldAsDropped) {
  struct Case {
    std::size_t Length;
    std::size_t Kept;
    std::vector<std::string> Warnings;
  };
  const std::string cut = "The line is cut to 255 bytes: 1 byte is dropped. ";
  const Case cases[] = {
      {254, 254, {}},
      {255, 255, {}},
      {256, 255, {"1: " + cut}},
      {257, 255, {"1: The line is cut to 255 bytes: 2 bytes are dropped. "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    StringList lines(10, 10);
    RecordingWatcher watcher(false);
    std::string line(c.Length, 'w');
    line.back() = 'z';
    EXPECT_EQ(Read(line + "\r\nnext\r\n", lines, watcher), TextEnd::Whole);
    ASSERT_EQ(lines.ItemCount, 2);
    EXPECT_EQ(LineAt(lines, 0), line.substr(0, c.Kept));
    EXPECT_EQ(LineAt(lines, 1), "next");
    EXPECT_EQ(watcher.warnings, c.Warnings);
  }
}

TEST_F(TextLinesTest, AListTakes16380LinesAndTheNextIsToldBeforeTheReadingStops) {
  struct Case {
    int Lines;
    TextEnd End;
    std::int16_t Stored;
    std::vector<std::string> Warnings;
  };
  const std::string past =
      "16381: The text t.txt has more than 16380 lines, the most a list holds: line 16381 cannot be stored. ";
  const Case cases[] = {
      {16379, TextEnd::Whole, 16379, {}},
      {16380, TextEnd::Whole, 16380, {}},
      {16381, TextEnd::PastLineLimit, 16380, {past}},
      {16390, TextEnd::PastLineLimit, 16380, {past}},
  };
  ASSERT_EQ(MaxCapacity, 16380);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lines);
    StringList lines(10, 10);
    RecordingWatcher watcher(true);
    EXPECT_EQ(Read(RepeatedLines(c.Lines, "l"), lines, watcher), c.End);
    EXPECT_EQ(lines.ItemCount, c.Stored);
    EXPECT_EQ(watcher.counted, c.Stored + (c.End == TextEnd::PastLineLimit ? 1 : 0));
    EXPECT_EQ(watcher.warnings, c.Warnings);
  }
}

// A caller that goes on past the limit: the add of line 16381 ends the run
// with the list's run-time failure, and the line has been told first.
TEST_F(TextLinesTest, Line16381AddedAnywayEndsTheRunWith214AfterItsWarning) {
  const std::string text = RepeatedLines(16381, "l");
  EXPECT_EXIT(
      {
        StringList lines(10, 10);
        RecordingWatcher watcher(false, true);
        Read(text, lines, watcher);
        std::fprintf(stderr, "read to the end\n");
      },
      ::testing::ExitedWithCode(214),
      "^16381: The text t.txt has more than 16380 lines, the most a list holds: line 16381 cannot be "
      "stored. \n$");
  StringList lines(10, 10);
  RecordingWatcher watcher(false);
  EXPECT_EQ(Read(RepeatedLines(16380, "l"), lines, watcher), TextEnd::Whole);
  EXPECT_EQ(lines.ItemCount, 16380);
}

}  // namespace
}  // namespace marvek
