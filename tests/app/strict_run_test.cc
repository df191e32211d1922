// SPDX-License-Identifier: MIT
// End to end: the options before the text file. --line-ends any reads a
// Linux text as its lines, and gives a CR LF text the same bytes as
// without it; --strict ends the run on a warning about the text, before
// the output file (a stream file or a resource file that already holds
// items) is touched. Without the options each such text is warned of once
// and stored by the line rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/line_rules.h"
#include "support/resource_layout.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

std::string Progress(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "t.txt (" + std::to_string(i) + ")\r";
  return text;
}

// A paragraph of a licence, as a Linux editor writes it (LF alone) and
// converted to CR LF.
const std::vector<std::string> kLicence = {
    "Permission is hereby granted, free of charge, to any person obtaining a copy",
    "of this software and associated documentation files (the \"Software\"), to deal",
    "in the Software without restriction, including without limitation the rights",
    "",
    "The above copyright notice and this permission notice shall be included in all",
};
std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}
std::vector<std::string> Stored(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    if (line.empty()) line = " ";
  }
  return lines;
}

struct TextCase {
  const char* What;
  std::string Text;
  std::vector<LineWarning> Warnings;  // without --strict, each told once
  std::vector<std::string> Lines;     // what is stored without --strict
  int Read;                           // the lines read before --strict ends the run
};

std::vector<TextCase> WarnedTexts() {
  const std::string lf = Joined(kLicence, "\n");
  const std::string wide = "short\r\n" + std::string(300, 'w') + "\r\nlast\r\n";
  return {
      {"an LF text",
       lf,
       {{1, kLoneLineFeedMessage}, {1, CutMessage(lf.size() - 255)}},
       {lf.substr(0, 255)},
       1},
      {"a cut line", wide, {{2, CutMessage(45)}}, {"short", std::string(255, 'w'), "last"}, 3},
      {"a Ctrl-Z before the end",
       "Hello\r\n\x1a"
       "Lost line\r\n",
       {{1, EndOfTextMessage(11)}},
       {"Hello"},
       1},
  };
}

// An output of each kind that is there before the run, and what stands in
// it after a run that stored the lines.
struct Output {
  const char* What;
  std::vector<std::string> Args;  // behind the text
  std::string File;
  std::string Before;
};

std::vector<Output> Outputs() {
  std::string resource = StoreRun("", {{"Other", {"kept"}}});
  return {{"a stream file", {"out.STR"}, "out.STR", StringListRecord({"old"})},
          {"a resource file", {"out.res", "Help"}, "out.res", resource}};
}

std::string StoredBytes(const Output& output, const std::vector<std::string>& lines) {
  if (output.File == "out.STR") return StringListRecord(lines);
  return StoreRun(output.Before, {{"Help", lines}});
}

TEST(StrictRunTest, AWarnedTextEndsAStrictRunAndLeavesTheOutputAsItWas) {
  for (const TextCase& text : WarnedTexts()) {
    for (const Output& output : Outputs()) {
      SCOPED_TRACE(std::string(text.What) + " into " + output.What);
      CliCase run;
      run.Files["t.txt"] = text.Text;
      run.Files[output.File] = output.Before;
      run.Console = ConsoleKind::Terminal;
      run.Args = {"--strict", "t.txt"};
      run.Args.insert(run.Args.end(), output.Args.begin(), output.Args.end());
      CliResult r = RunCli(run);
      EXPECT_EQ(r.ExitCode, 1);
      std::string tail;
      int shown = 0;
      for (const LineWarning& warning : text.Warnings) {
        tail += Progress(shown + 1, warning.Line) + WarningText("t.txt", warning);
        shown = warning.Line;
      }
      tail += Progress(shown + 1, text.Read);
      std::string count =
          text.Warnings.size() == 1 ? "the warning above ends the run" : "the 2 warnings above end the run";
      tail += "Error: t.txt(" + std::to_string(text.Read) + "): Under --strict " + count + ": " +
              output.File +
              " is left as it was; mend the text, or leave out --strict to store it as warned. \r\n";
      ASSERT_GE(r.Console.size(), tail.size());
      EXPECT_EQ(r.Console.substr(r.Console.size() - tail.size()), tail) << HexDump(r.Console);
      EXPECT_EQ(r.FilesAfter.size(), 2u);
      EXPECT_EQ(HexDump(r.FilesAfter[output.File]), HexDump(output.Before));
      EXPECT_EQ(r.FilesAfter["t.txt"], text.Text);

      // Without --strict: each warning once, and the lines stored.
      run.Args.erase(run.Args.begin());
      r = RunCli(run);
      EXPECT_EQ(r.ExitCode, 0);
      for (const LineWarning& warning : text.Warnings) {
        std::string told = WarningText("t.txt", warning);
        std::size_t at = r.Console.find(told);
        EXPECT_NE(at, std::string::npos) << told;
        EXPECT_EQ(r.Console.find(told, at + 1), std::string::npos) << "told twice: " << told;
      }
      EXPECT_EQ(HexDump(r.FilesAfter[output.File]), HexDump(StoredBytes(output, text.Lines)));
    }
  }
}

TEST(StrictRunTest, TheLineLimitEndsAStrictRunWithAnErrorInsteadOfARunTimeFailure) {
  std::string text;
  for (int i = 1; i <= 16381; ++i) text += "l\r\n";
  CliCase run;
  run.Files["t.txt"] = text;
  run.Files["t.STR"] = StringListRecord({"old"});
  run.Args = {"--strict", "t.txt"};
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Console.find("Warning: t.txt(16381): The text t.txt has more than 16380 lines"),
            std::string::npos);
  EXPECT_NE(
      r.Console.find("Error: t.txt(16381): Under --strict the warning above ends the run: t.STR is left "
                     "as it was"),
      std::string::npos);
  EXPECT_EQ(r.Console.find("Runtime error"), std::string::npos);
  EXPECT_EQ(HexDump(r.FilesAfter["t.STR"]), HexDump(StringListRecord({"old"})));
  // Without it, the run-time failure as always.
  run.Args = {"t.txt"};
  r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 214);
}

TEST(StrictRunTest, LineEndsAnyReadsALinuxTextAsItsLinesAndACrLfTextAsWithout) {
  struct Case {
    const char* What;
    std::string Text;
    std::vector<std::string> Lines;
  };
  const std::vector<Case> cases = {
      {"an LF text", Joined(kLicence, "\n"), Stored(kLicence)},
      {"the same text in CR LF", Joined(kLicence, "\r\n"), Stored(kLicence)},
      {"CR alone and LF alone mixed", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"an LF after a CR LF is an empty line", "a\r\n\nb", {"a", " ", "b"}},
  };
  const std::vector<std::vector<std::string>> spellings = {
      {"--line-ends", "any"}, {"--line-ends=any"}, {"--strict", "--line-ends", "any"}};
  for (const Case& c : cases) {
    for (const std::vector<std::string>& options : spellings) {
      SCOPED_TRACE(std::string(c.What) + " with " + options.back());
      CliCase run;
      run.Files["t.txt"] = c.Text;
      run.Args = options;
      run.Args.push_back("t.txt");
      CliResult r = RunCli(run);
      EXPECT_EQ(r.ExitCode, 0);
      EXPECT_EQ(r.Console.find("Warning"), std::string::npos) << r.Console;
      EXPECT_EQ(HexDump(r.FilesAfter["t.STR"]), HexDump(StringListRecord(c.Lines)));
    }
  }
  // A CR LF text gives the same bytes with and without the option, and
  // "--line-ends cr" is the rule without it.
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{}, {"--line-ends", "cr"}, {"--line-ends", "any"}}) {
    CliCase run;
    run.Files["t.txt"] = Joined(kLicence, "\r\n");
    run.Args = options;
    run.Args.push_back("t.txt");
    EXPECT_EQ(HexDump(RunCli(run).FilesAfter["t.STR"]), HexDump(StringListRecord(Stored(kLicence))));
  }
  CliCase cr;
  cr.Files["t.txt"] = "a\nb\n";
  cr.Args = {"--line-ends", "cr", "t.txt"};
  EXPECT_EQ(HexDump(RunCli(cr).FilesAfter["t.STR"]), HexDump(StringListRecord({"a\nb\n"})));
}

TEST(StrictRunTest, WrongOptionsEndTheRunBeforeAnyFileIsTouched) {
  struct Case {
    std::vector<std::string> Args;
    std::string Error;
  };
  const std::vector<Case> cases = {
      {{"--line-ends", "lf", "t.txt"},
       "Error:  The option --line-ends takes any or cr, not lf (try --help)."},
      {{"--line-ends=", "t.txt"}, "Error:  The option --line-ends takes any or cr, not  (try --help)."},
      {{"--line-ends"}, "Error:  The option --line-ends lacks its value, any or cr (try --help)."},
      {{"--strict"}, "Error:  No text file follows the options (try --help)."},
      {{"--strict", "--verbose", "t.txt"}, "Error:  Unknown option --verbose (try --help)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.back());
    CliCase run;
    run.Files["t.txt"] = "a\r\n";
    run.Args = c.Args;
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Console.substr(0, c.Error.size()), c.Error) << r.Console;
    EXPECT_EQ(r.FilesAfter.size(), 1u);
  }
  // A text named like the option is reached by its path.
  CliCase run;
  run.Files["--strict"] = "a\r\n";
  run.Args = {"--strict", "./--strict", "out.STR"};
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(HexDump(r.FilesAfter["out.STR"]), HexDump(StringListRecord({"a"})));
}

}  // namespace
}  // namespace marvek::testing
