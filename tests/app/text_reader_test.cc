// SPDX-License-Identifier: MIT
// The text source reader in process: the line rules, the diagnostic context,
// a file that cannot be opened and a read that fails part way, both of
// which end the run as an error.
//
// The console channel is not opened in this process, so progress text and
// the empty line are checked end to end (stream_output_test.cc); here the
// lines themselves, the context and the pending error are.
#include "app/text_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnostics.h"
#include "app/run_globals.h"
#include "base/text_channel.h"
#include "lists/string_list.h"
#include "support/hanging_terminal.h"
#include "support/line_rules.h"
#include "support/scratch_folder.h"

namespace marvek {
namespace {

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

class TextReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.Made());
    Lines = new StringList(10, 10);
    CurrentFile.Clear();
    CurrentLine = 0;
  }
  void TearDown() override {
    delete Lines;
    Lines = nullptr;
    ClearPendingIoError();
  }

  std::string WriteFile(const std::string& bytes) {
    std::string path = folder_ + "/help.TXT";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::vector<std::string> StoredLines() {
    std::vector<std::string> lines;
    for (std::int16_t i = 0; i < Lines->ItemCount; ++i) {
      lines.emplace_back(CountedView(static_cast<const std::uint8_t*>(Lines->ItemAt(i))));
    }
    return lines;
  }

  std::vector<std::string> ReadBytes(const std::string& bytes) {
    ReadTextFile(FileName(WriteFile(bytes)));
    return StoredLines();
  }

  testing::ScratchFolder scratch_;
  const std::string folder_ = scratch_.Path();
};

// The line rules are the table the end-to-end tests run marvek over too.
TEST_F(TextReaderTest, LineRules) {
  for (const testing::LineRule& rule : testing::LineRules()) {
    SCOPED_TRACE(rule.Rule);
    delete Lines;
    Lines = new StringList(10, 10);
    EXPECT_EQ(ReadBytes(rule.Input), rule.Stored);
    EXPECT_EQ(CurrentLine, static_cast<std::int16_t>(rule.Stored.size()));
    EXPECT_EQ(PendingIoError(), 0);
  }
}

// Lines of every length from 0 to 300, so that line ends, cuts and empty
// lines fall at every offset of a 128-byte block.
TEST_F(TextReaderTest, LinesAcrossBlockBoundariesKeepEveryByte) {
  std::string file;
  std::vector<std::string> expected;
  for (int length = 0; length <= 300; ++length) {
    std::string line;
    for (int i = 0; i < length; ++i) line.push_back(static_cast<char>((length * 7 + i) % 251 + 1));
    // Keep CR, LF and Ctrl-Z out of the content: an LF straight behind a CR
    // belongs to the line end, and Ctrl-Z ends the input.
    for (char& c : line) {
      if (c == '\r' || c == '\n' || c == '\x1a') c = 'z';
    }
    file += line + ((length % 3 == 0) ? "\r" : "\r\n");
    expected.push_back(line.empty() ? " " : line.substr(0, 255));
  }
  EXPECT_EQ(ReadBytes(file), expected);
  EXPECT_EQ(CurrentLine, 301);
}

TEST_F(TextReaderTest, KeepsTheContextAndAppendsToLines) {
  std::string path = WriteFile("one\r\ntwo\r\nthree");
  // The reader appends: what Lines held before stays in front.
  Lines->Add(MakeHeapString(LongString("before")));
  ReadTextFile(FileName(path));
  EXPECT_EQ(StoredLines(), (std::vector<std::string>{"before", "one", "two", "three"}));
  EXPECT_EQ(CurrentFile.View(), path);
  EXPECT_EQ(CurrentLine, 3);
}

// The diagnostic as a death test sees it: standard output goes to the error
// channel in the child, and the whole of it must match.
std::string ExactText(const std::string& text) {
  std::string pattern = "^";
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

void ReadWithConsoleOnErrorChannel(const std::string& path) {
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  ReadTextFile(FileName(path));
  std::exit(0);
}

TEST_F(TextReaderTest, AFileThatCannotBeOpenedEndsTheRunAsAnError) {
  struct Case {
    const char* What;
    std::function<std::string(const std::string& folder)> Make;  // gives the path
    const char* Reason;                                          // the system's
  };
  const Case cases[] = {
      {"missing by the time it is opened", [](const std::string& folder) { return folder + "/gone.TXT"; },
       "No such file or directory"},
      {"a folder of that name",
       [](const std::string& folder) {
         std::string path = folder + "/dir.TXT";
         ::mkdir(path.c_str(), 0755);
         return path;
       },
       "Is a directory"},
      {"a name through a file that is not a folder",
       [](const std::string& folder) {
         std::ofstream(folder + "/plain", std::ios::binary) << "x";
         return folder + "/plain/help.TXT";
       },
       "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::string path = c.Make(folder_);
    CurrentLine = 7;
    // No line number: the context is reset before the diagnostic.
    EXPECT_EXIT(ReadWithConsoleOnErrorChannel(path), ::testing::ExitedWithCode(1),
                ExactText("Error: " + path + " File " + path + " cannot be read: " + c.Reason + "."));
  }
}

TEST_F(TextReaderTest, ANameOfSeventyNineBytesIsOpenedWhole) {
  std::string name = folder_ + "/";
  name += Repeat('n', 79 - name.size());
  ASSERT_EQ(name.size(), 79u);
  std::ofstream(name, std::ios::binary) << "A\r\n";
  ReadTextFile(FileName(name));
  EXPECT_EQ(StoredLines(), std::vector<std::string>{"A"});
  EXPECT_EQ(CurrentFile.View(), name);
}

// A read that fails part way ends the run; the diagnostic names the last line
// whose end was read (a line cut short by the failure is not counted).
TEST_F(TextReaderTest, AReadFailurePartWayEndsTheRunNamingTheLastLineReadWhole) {
  struct Case {
    const char* What;
    std::string Data;
    int LinesReadWhole;
  };
  const Case cases[] = {
      {"inside a line", "ab\r\ncd", 1},
      {"while looking for the LF behind a CR", "ab\r", 1},
      {"at a line start", "ab\r\n", 1},
      {"inside a line that is cut at 255 bytes", "ab\r\n" + Repeat('x', 300), 1},
      {"after many blocks", Repeat('y', 1000) + "\r\n" + Repeat('z', 60) + "\r\nq", 2},
      {"before any byte", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    testing::HangingTerminal terminal(c.Data);
    ASSERT_TRUE(terminal.Ready());
    terminal.HangUpWhenDrained();
    const std::string& path = terminal.Path();
    // The 1000-byte line read whole is cut, and told so before the failure.
    std::string warned =
        c.LinesReadWhole == 2 ? testing::WarningText(path, {1, testing::CutMessage(745)}) : "";
    std::string diagnostic =
        warned + (c.LinesReadWhole > 0
                      ? "Error: " + path + "(" + std::to_string(c.LinesReadWhole) + "): File " + path +
                            " cannot be read: Input/output error.\r\n"
                      : "Error: " + path + " File " + path + " cannot be read: Input/output error.");
    EXPECT_EXIT(
        {
          terminal.LetGoInChild();
          ReadWithConsoleOnErrorChannel(path);
        },
        ::testing::ExitedWithCode(1), ExactText(diagnostic));
  }
}

TEST_F(TextReaderTest, TheLineAfterTheLastThatFitsEndsTheRunWith214) {
  std::string lines;
  for (int i = 0; i < 16381; ++i) lines += "l\r\n";
  std::string path = WriteFile(lines);
  EXPECT_EXIT(
      {
        ReadTextFile(FileName(path));
        std::exit(0);
      },
      ::testing::ExitedWithCode(214), "");
}

}  // namespace
}  // namespace marvek
