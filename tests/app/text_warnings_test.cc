// SPDX-License-Identifier: MIT
// End to end: the warnings the text reader gives while marvek reads, byte
// for byte, and the lines it stores unchanged by them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/line_rules.h"
#include "support/resource_layout.h"

namespace marvek::testing {
namespace {

// Runs the program on one small text per case, with a terminal as its console, and checks the exit
// code, the end of the console output and the bytes of t.STR together. A case holds the text, the
// lines expected in storage and the warnings by line number. The expected console tail is woven
// from progress texts and warnings, so a case must list its warnings in rising line order.
struct WarnedText {
  const char* What;
  std::string Text;
  std::vector<std::string> Stored;
  std::vector<LineWarning> Warnings;
};

std::string Progress(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += "t.txt (" + std::to_string(i) + ")\r";
  return text;
}

TEST(TextWarningsTest, CutLinesAndLoneLineFeedsAreToldWithTheirLine) {
  const std::string x254(254, 'x');
  const std::string x255(255, 'x');
  const std::string e2 = "\xC3\xA9";          // é
  const std::string e3 = "\xE2\x82\xAC";      // €
  const std::string e4 = "\xF0\x9F\x98\x80";  // a 4-byte character
  // The fillers put a character across the 255-byte limit: 252 bytes and the 4-byte character make
  // 256, so three of its bytes are stored and one is cut, while 254 bytes in front keep one and
  // cut three.
  const std::string a254(254, 'a');
  const std::string a253(253, 'a');
  const std::string a252(252, 'a');
  const std::vector<WarnedText> cases = {
      {"254 bytes", x254 + "\r\nb\r\n", {x254, "b"}, {}},
      {"255 bytes", x255 + "\r\nb\r\n", {x255, "b"}, {}},
      {"256 bytes", "b\r\n" + x255 + "y\r\n", {"b", x255}, {{2, CutMessage(1)}}},
      {"300 bytes", std::string(300, 'x') + "\r\n", {x255}, {{1, CutMessage(45)}}},
      {"a cut after a whole 2-byte character", a253 + e2 + "z\r\n", {a253 + e2}, {{1, CutMessage(1)}}},
      {"a cut inside a 2-byte character",
       a254 + e2 + "\r\n",
       {a254 + e2.substr(0, 1)},
       {{1, CutMessage(1, true)}}},
      {"a cut inside a 3-byte character",
       a253 + e3 + "\r\n",
       {a253 + e3.substr(0, 2)},
       {{1, CutMessage(1, true)}}},
      {"a cut inside a 4-byte character",
       a252 + e4 + "\r\n",
       {a252 + e4.substr(0, 3)},
       {{1, CutMessage(1, true)}}},
      {"a cut right after the first byte of a 4-byte character",
       a254 + e4 + "\r\n",
       {a254 + e4.substr(0, 1)},
       {{1, CutMessage(3, true)}}},
      {"a cut in front of a character", x255 + e3 + "\r\n", {x255}, {{1, CutMessage(3)}}},
      {"an LF text", "one\ntwo\nthree\n", {"one\ntwo\nthree\n"}, {{1, kLoneLineFeedMessage}}},
      {"a CR LF text with one inner LF, told once",
       "one\r\ntw\no\r\nthree\r\nfo\nur\r\n",
       {"one", "tw\no", "three", "fo\nur"},
       {{2, kLoneLineFeedMessage}}},
  };
  for (const WarnedText& c : cases) {
    SCOPED_TRACE(c.What);
    CliCase run;
    run.Args = {"t.txt"};
    run.Files["t.txt"] = c.Text;
    run.Console = ConsoleKind::Terminal;
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 0);
    // On a terminal each warning follows the progress text of its line.
    std::string expected;
    int shown = 0;
    for (const LineWarning& warning : c.Warnings) {
      expected += Progress(warning.Line).substr(Progress(shown).size()) + WarningText("t.txt", warning);
      shown = warning.Line;
    }
    expected += Progress(static_cast<int>(c.Stored.size())).substr(Progress(shown).size());
    // Other output comes before the tail, and without this check the subtraction below could wrap
    // around.
    ASSERT_GT(r.Console.size(), expected.size());
    EXPECT_EQ(r.Console.substr(r.Console.size() - expected.size()), expected) << HexDump(r.Console);
    EXPECT_EQ(HexDump(r.FilesAfter["t.STR"]), HexDump(StringListRecord(c.Stored)));
  }
}

}  // namespace
}  // namespace marvek::testing
