// SPDX-License-Identifier: MIT
// End to end: a text file compiled into an object-stream file, run as a user
// runs the program, with standard output to a file and to a terminal. Every
// console byte and every file left behind is checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/hanging_terminal.h"
#include "support/line_rules.h"

namespace marvek::testing {
namespace {

using namespace std::string_literals;

const ConsoleKind kConsoles[] = {ConsoleKind::File, ConsoleKind::Terminal};

const char* KindName(ConsoleKind kind) { return kind == ConsoleKind::File ? "file" : "terminal"; }

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

std::string Little16(unsigned value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// The object record of a StringList made with capacity 10 and step 10 that
// holds the given lines: TypeId 20023, count, capacity, step, counted strings.
std::string Record(const std::vector<std::string>& lines) {
  unsigned count = static_cast<unsigned>(lines.size());
  unsigned capacity = count <= 10 ? 10 : (count + 9) / 10 * 10;
  std::string record = ByteString({0x37, 0x4E}) + Little16(count) + Little16(capacity) + Little16(10);
  for (const std::string& line : lines) {
    record.push_back(static_cast<char>(line.size()));
    record += line;
  }
  return record;
}

// The progress texts of lines 1 to n: "<name> (<i>)" and CR alone each.
std::string Progress(const std::string& name, int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += name + " (" + std::to_string(i) + ")\r";
  return text;
}

// The banner line with its CR LF, as the program prints it before anything
// else (taken from the usage run, whose text the channel holds in order).
const std::string& BannerLine() {
  static const std::string banner = [] {
    CliCase usage;
    CliResult result = RunCli(usage);
    std::size_t end = result.Console.find("\r\n");
    return end == std::string::npos ? result.Console : result.Console.substr(0, end + 2);
  }();
  return banner;
}

// What the console shows when channel text is written before and after one
// diagnostic. To a terminal everything comes in order. To a file the channel
// holds its text back in 128-byte pieces while the diagnostic is written at
// once, so it stands behind the last full piece.
std::string Console(ConsoleKind kind, const std::string& before, const std::string& direct,
                    const std::string& after = "") {
  if (kind == ConsoleKind::Terminal) return before + direct + after;
  std::size_t flushed = before.size() / 128 * 128;
  return before.substr(0, flushed) + direct + before.substr(flushed) + after;
}

// Banner, the empty line after it, the reader's empty line, the progress texts.
std::string CompletedConsole(const std::string& name, int lines) {
  return BannerLine() + "\r\n" + "\r\n" + Progress(name, lines);
}

std::string LinesText(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

std::vector<std::string> LinesList(int n) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

CliCase HelpCase(const std::string& text, ConsoleKind kind) {
  CliCase run;
  run.Args = {"help"};
  run.Files = {{"help.TXT", text}};
  run.Console = kind;
  return run;
}

TEST(StreamFileOutput, TheBannerIsTheProgramsOwn) {
  const std::string& banner = BannerLine();
  EXPECT_EQ(banner.rfind("Marvek  Version 1.0  ", 0), 0u) << HexDump(banner);
  ASSERT_GE(banner.size(), 3u);
  EXPECT_EQ(banner.substr(banner.size() - 3), " \r\n");
}

TEST(StreamFileOutput, CompilesTheExamples) {
  struct Case {
    const char* What;
    std::string Text;
    std::vector<std::string> Stored;
  };
  const std::vector<Case> cases = {
      {"AB and C", "AB\r\nC\r\n", {"AB", "C"}},
      {"an empty file", "", {}},
      {"10 lines", LinesText(10), LinesList(10)},
      {"11 lines", LinesText(11), LinesList(11)},
      {"1000 lines: the progress number gains a digit at 10, 100 and 1000", LinesText(1000), LinesList(1000)},
  };
  for (ConsoleKind kind : kConsoles) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + " on a " + KindName(kind));
      CliResult result = RunCli(HelpCase(c.Text, kind));
      EXPECT_EQ(result.ExitCode, 0);
      EXPECT_EQ(result.Console, CompletedConsole("help.TXT", static_cast<int>(c.Stored.size())))
          << HexDump(result.Console);
      EXPECT_EQ(HexDump(result.FilesAfter["help.STR"]), HexDump(Record(c.Stored)));
      EXPECT_EQ(result.FilesAfter.size(), 2u) << "only the text file and the stream file";
    }
    SCOPED_TRACE(KindName(kind));
    EXPECT_EQ(RunCli(HelpCase("AB\r\nC", kind)).FilesAfter["help.STR"],
              ByteString({0x37, 0x4E, 0x02, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x02, 0x41, 0x42, 0x01, 0x43}));
    EXPECT_EQ(RunCli(HelpCase("", kind)).FilesAfter["help.STR"],
              ByteString({0x37, 0x4E, 0x00, 0x00, 0x0A, 0x00, 0x0A, 0x00}));
    EXPECT_EQ(RunCli(HelpCase(LinesText(11), kind)).FilesAfter["help.STR"].substr(4, 2),
              ByteString({0x14, 0x00}));
  }
}

TEST(StreamFileOutput, TheConsoleOfACompletedRunEndsOnTheLastProgressText) {
  for (ConsoleKind kind : kConsoles) {
    SCOPED_TRACE(KindName(kind));
    CliResult result = RunCli(HelpCase("AB\r\nC\r\n", kind));
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Console, BannerLine() + "\r\n\r\nhelp.TXT (1)\rhelp.TXT (2)\r")
        << HexDump(result.Console);
  }
}

TEST(StreamFileOutput, AnOlderLongerFileIsReplacedWhole) {
  for (ConsoleKind kind : kConsoles) {
    SCOPED_TRACE(KindName(kind));
    CliCase run = HelpCase("AB\r\nC", kind);
    run.Files["help.STR"] = Record({Repeat('Z', 255), Repeat('Y', 255), Repeat('X', 255)});
    CliResult result = RunCli(run);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(HexDump(result.FilesAfter["help.STR"]), HexDump(Record({"AB", "C"})));
  }
}

// The line rules are the table the text reader's tests read too.
TEST(StreamFileOutput, StoresLinesByTheLineRules) {
  for (ConsoleKind kind : kConsoles) {
    for (const LineRule& rule : LineRules()) {
      SCOPED_TRACE(rule.Rule + " on a " + KindName(kind));
      CliResult result = RunCli(HelpCase(rule.Input, kind));
      EXPECT_EQ(result.ExitCode, 0);
      EXPECT_EQ(HexDump(result.FilesAfter["help.STR"]), HexDump(Record(rule.Stored)));
      // The warnings stand behind the progress text of their line.
      std::string completed = CompletedConsole("help.TXT", static_cast<int>(rule.Stored.size()));
      std::string warnings;
      int line = rule.Warnings.empty() ? 0 : rule.Warnings.front().Line;
      for (const LineWarning& warning : rule.Warnings) {
        ASSERT_EQ(warning.Line, line) << "the table's warnings stand on one line";
        warnings += WarningText("help.TXT", warning);
      }
      std::size_t split = warnings.empty() ? completed.size() : CompletedConsole("help.TXT", line).size();
      EXPECT_EQ(result.Console, Console(kind, completed.substr(0, split), warnings, completed.substr(split)))
          << HexDump(result.Console);
    }
  }
}

TEST(StreamFileOutput, TheLargestTextFits) {
  for (ConsoleKind kind : kConsoles) {
    SCOPED_TRACE(KindName(kind));
    CliCase run = HelpCase(LinesText(16380), kind);
    run.TimeoutSeconds = 120;
    CliResult result = RunCli(run);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_TRUE(result.Console == CompletedConsole("help.TXT", 16380)) << "console differs";
    const std::string& stored = result.FilesAfter["help.STR"];
    EXPECT_EQ(stored.substr(0, 8), ByteString({0x37, 0x4E, 0xFC, 0x3F, 0xFC, 0x3F, 0x0A, 0x00}));
    EXPECT_TRUE(stored == Record(LinesList(16380))) << "record differs";
  }
}

TEST(StreamFileOutput, OneLineMoreEndsTheRunWith214AndNoFile) {
  const std::regex failure("Runtime error 214 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
  for (ConsoleKind kind : kConsoles) {
    SCOPED_TRACE(KindName(kind));
    CliCase run = HelpCase(LinesText(16381), kind);
    run.TimeoutSeconds = 120;
    CliResult result = RunCli(run);
    EXPECT_EQ(result.ExitCode, 214);
    // The limit is named right after the progress text of the line that
    // passes it, before the failure.
    std::string shown =
        Console(kind, CompletedConsole("help.TXT", 16381),
                "Warning: help.TXT(16381): The text help.TXT has more than 16380 lines, the most "
                "a list holds: line 16381 cannot be stored. \r\n");
    ASSERT_GE(result.Console.size(), shown.size());
    EXPECT_TRUE(result.Console.substr(0, shown.size()) == shown) << "progress text differs";
    std::string message = result.Console.substr(shown.size());
    EXPECT_TRUE(std::regex_match(message, failure)) << HexDump(message);
    EXPECT_EQ(result.FilesAfter.count("help.STR"), 0u);
  }
}

TEST(StreamFileOutput, FileNamesEndInTheirStreamFile) {
  const std::string longArgument = "a.b" + Repeat('c', 90);
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    std::string TextFile;    // the file the run reads, as named in progress text
    std::string StreamFile;  // the file it writes
    bool MakeSubFolder;
  };
  const std::vector<Case> cases = {
      {"an existing extension stays", {"help.doc"}, "help.doc", "help.STR", false},
      {"a final dot is an extension", {"help."}, "help.", "help.STR", false},
      {"the name part is kept whole", {"abcdefghij"}, "abcdefghij.TXT", "abcdefghij.STR", false},
      {"an output name gets .STR", {"help", "out"}, "help.TXT", "out.STR", false},
      {"an output extension stays, the item name unused",
       {"help", "out.r", "Topic"},
       "help.TXT",
       "out.r",
       false},
      {"a text file name of 93 bytes is kept whole", {longArgument}, longArgument, "a.STR", false},
      {"a backslash splits the name", {"dir\\help.txt"}, "dir\\help.txt", "dir\\help.STR", false},
      {"a slash separates folders", {"sub/readme"}, "sub/readme.TXT", "sub/readme.STR", false},
      {"an output in a folder", {"help", "sub/out"}, "help.TXT", "sub/out.STR", true},
  };
  for (ConsoleKind kind : kConsoles) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + " on a " + KindName(kind));
      CliCase run;
      run.Args = c.Args;
      run.Files = {{c.TextFile, "AB\r\nC\r\n"}};
      run.Console = kind;
      if (c.MakeSubFolder) run.Files["sub/keep"] = "";
      CliResult result = RunCli(run);
      EXPECT_EQ(result.ExitCode, 0);
      EXPECT_EQ(result.Console, CompletedConsole(c.TextFile, 2)) << HexDump(result.Console);
      ASSERT_EQ(result.FilesAfter.count(c.StreamFile), 1u) << c.StreamFile;
      EXPECT_EQ(HexDump(result.FilesAfter[c.StreamFile]), HexDump(Record({"AB", "C"})));
      for (const auto& [path, bytes] : result.FilesAfter) {
        bool expected = path == c.TextFile || path == c.StreamFile || path.back() == '/' ||
                        (c.MakeSubFolder && path == "sub/keep");
        EXPECT_TRUE(expected) << "unexpected file " << path;
      }
    }
  }
}

// Console text that cannot be written is dropped; the reading and the
// stream file do not suffer from it.
TEST(StreamFileOutput, AConsoleThatCannotBeWrittenDoesNotEndTheReading) {
  CliCase run = HelpCase(LinesText(300), ConsoleKind::File);
  run.Program = "/bin/sh";
  run.Args = {"-c", "exec \"$0\" help >/dev/full", MarvekPath()};
  CliResult result = RunCli(run);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Console, "");
  EXPECT_TRUE(result.FilesAfter["help.STR"] == Record(LinesList(300))) << "record differs";
}

// `marvek help | head -c 10`: the reader goes away after ten bytes, every
// later console write meets a closed pipe, and the run still stores every
// line and ends with its own exit code, not by a signal.
TEST(StreamFileOutput, AClosedConsolePipeDoesNotEndTheRun) {
  CliCase run = HelpCase(LinesText(16380), ConsoleKind::Pipe);
  run.PipeReadLimit = 10;
  run.TimeoutSeconds = 120;
  CliResult result = RunCli(run);
  EXPECT_EQ(result.TermSignal, 0);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Console, BannerLine().substr(0, 10));
  EXPECT_EQ(result.ErrorOutput, "");
  EXPECT_TRUE(result.FilesAfter["help.STR"] == Record(LinesList(16380))) << "record differs";
}

// The files a run that cannot read its text finds and must leave alone: a
// stream file from an earlier run, and a resource file holding an item
// under the same name.
struct EarlierOutput {
  std::vector<std::string> Args;
  std::string File;
};
const EarlierOutput kEarlierOutputs[] = {
    {{"help"}, "help.STR"},
    {{"help", "out.res", "Topic"}, "out.res"},
};

std::string OutputOfAnEarlierRun(const EarlierOutput& output) {
  CliCase earlier = HelpCase("old one\r\nold two\r\n", ConsoleKind::File);
  earlier.Args = output.Args;
  return RunCli(earlier).FilesAfter[output.File];
}

// A text file that exists but cannot be read ends the run as an error before
// anything is written: an empty list must not replace the user's item.
TEST(StreamFileOutput, ATextFileWithoutReadPermissionIsAnErrorAndTouchesNoOutput) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as uid 65534";
  for (const EarlierOutput& output : kEarlierOutputs) {
    std::string before = OutputOfAnEarlierRun(output);
    ASSERT_FALSE(before.empty());
    for (ConsoleKind kind : kConsoles) {
      SCOPED_TRACE(output.File + " on a " + KindName(kind));
      CliCase run = HelpCase("AB\r\nC\r\n", kind);
      run.Args = output.Args;
      run.Files[output.File] = before;
      run.Prepare = [&](const std::string& folder) {
        ASSERT_EQ(::chmod((folder + "/help.TXT").c_str(), 0), 0);
        ASSERT_EQ(::chmod((folder + "/" + output.File).c_str(), 0666), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
      };
      run.RunAsUid = 65534;
      run.RunAsGid = 65534;
      CliResult result = RunCli(run);
      EXPECT_EQ(result.ExitCode, 1);
      // No empty line before the diagnostic, and nothing after it.
      EXPECT_EQ(result.Console, Console(kind, BannerLine() + "\r\n",
                                        "Error: help.TXT File help.TXT cannot be read: Permission denied."))
          << HexDump(result.Console);
      EXPECT_TRUE(result.FilesAfter[output.File] == before) << "the earlier output changed";
      EXPECT_EQ(result.FilesAfter.size(), 2u) << "only the text file and the earlier output";
    }
  }
}

// The text file is a terminal that hangs up after three and a half lines:
// the read after them fails, and the run ends naming the last line read.
TEST(StreamFileOutput, AReadFailurePartWayIsAnErrorAndTouchesNoOutput) {
  for (const EarlierOutput& output : kEarlierOutputs) {
    SCOPED_TRACE(output.File);
    std::string before = OutputOfAnEarlierRun(output);
    ASSERT_FALSE(before.empty());
    HangingTerminal terminal("one\r\ntwo\r\nthree\r\nfo");
    ASSERT_TRUE(terminal.Ready());
    CliCase run = HelpCase("", ConsoleKind::File);
    run.Files.clear();
    run.Args = output.Args;
    run.Files[output.File] = before;
    run.Prepare = [&](const std::string& folder) {
      ASSERT_EQ(::symlink(terminal.Path().c_str(), (folder + "/help.TXT").c_str()), 0);
    };
    run.WhileRunning = [&](pid_t) { terminal.HangUpWhenDrained(); };
    CliResult result = RunCli(run);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Console,
              Console(ConsoleKind::File, CompletedConsole("help.TXT", 3),
                      "Error: help.TXT(3): File help.TXT cannot be read: Input/output error.\r\n"))
        << HexDump(result.Console);
    EXPECT_TRUE(result.FilesAfter[output.File] == before) << "the earlier output changed";
    EXPECT_EQ(result.FilesAfter.size(), 2u) << "only the link and the earlier output";
  }
}

TEST(StreamFileOutput, AStreamFileThatCannotBeWrittenIsAnError) {
  struct Case {
    const char* What;
    std::string Text;
    std::vector<std::string> Args;
    bool OutputToFullDevice;
    int LinesRead;
    std::string Diagnostic;
  };
  const std::vector<Case> cases = {
      {"a missing folder",
       "AB\r\nC\r\n",
       {"help", "missing/out"},
       false,
       2,
       "Warning: help.TXT(2): The stream file missing/out.STR cannot be created: No such file or directory. "
       "\r\n"
       "Error: help.TXT(2): On writing the stream file ! \r\n"},
      {"a missing folder after an empty text",
       "",
       {"help", "missing/out"},
       false,
       0,
       "Warning: help.TXT The stream file missing/out.STR cannot be created: No such file or directory. "
       "Error: help.TXT On writing the stream file ! "},
      {"a full device",
       "AB\r\nC\r\n",
       {"help"},
       true,
       2,
       "Warning: help.TXT(2): The stream file help.STR cannot be written: No space left on device. \r\n"
       "Error: help.TXT(2): On writing the stream file ! \r\n"},
  };
  for (ConsoleKind kind : kConsoles) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + " on a " + KindName(kind));
      CliCase run = HelpCase(c.Text, kind);
      run.Args = c.Args;
      if (c.OutputToFullDevice) {
        run.Prepare = [](const std::string& folder) {
          ASSERT_EQ(::symlink("/dev/full", (folder + "/help.STR").c_str()), 0);
        };
      }
      CliResult result = RunCli(run);
      EXPECT_EQ(result.ExitCode, 1);
      EXPECT_EQ(result.Console, Console(kind, CompletedConsole("help.TXT", c.LinesRead), c.Diagnostic))
          << HexDump(result.Console);
      for (const auto& [path, bytes] : result.FilesAfter) {
        EXPECT_TRUE(path == "help.TXT" || (c.OutputToFullDevice && path == "help.STR@"))
            << "unexpected file " << path;
      }
      if (c.OutputToFullDevice) {
        EXPECT_EQ(result.FilesAfter["help.STR@"], "/dev/full");
      }
    }
  }
}

}  // namespace
}  // namespace marvek::testing

namespace marvek::testing {
namespace {

// A file at the output's name is replaced only when it is empty or a
// stream file; any other file, such as the user's second text named by
// mistake, is refused with a warning, exit code 1, and left byte for byte.
TEST(StreamFileOutput, OnlyAnEmptyFileOrAStreamFileIsReplaced) {
  struct Case {
    const char* What;
    std::string Old;
    bool Replaced;
  };
  const std::vector<Case> cases = {
      {"a text of the user's", "my own notes\nabout this\n", false},
      {"a CR LF text", "Hello\r\nWorld\r\n", false},
      {"one byte", "7", false},
      {"the null object's TypeId", std::string("\0\0\x02\0", 4), false},
      {"a TypeId no type is registered under (20025)", std::string("\x39\x4E\0\0", 4), false},
      {"a resource file", std::string("FBPR") + std::string(60, '\0'), false},
      {"an empty file", "", true},
      {"a stream file of a string list", Record({"old", "lines", "here"}), true},
      {"a stream file of a collection (TypeId 50)", std::string("\x32\0\0\0\x0a\0\x0a\0", 8), true},
      {"the first two bytes of a stream file only", "\x37\x4E", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    CliCase run;
    run.Args = {"a.TXT", "b.txt"};
    run.Files = {{"a.TXT", "AB\r\nC\r\n"}, {"b.txt", c.Old}};
    run.Console = ConsoleKind::Terminal;
    CliResult r = RunCli(run);
    EXPECT_EQ(r.FilesAfter.size(), 2u);
    if (c.Replaced) {
      EXPECT_EQ(r.ExitCode, 0);
      EXPECT_EQ(HexDump(r.FilesAfter["b.txt"]), HexDump(Record({"AB", "C"})));
      continue;
    }
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.FilesAfter["b.txt"] == c.Old) << "b.txt changed";
    std::string told =
        "a.TXT (2)\rWarning: a.TXT(2): The file b.txt is not a stream file: its first bytes are no object "
        "record of a registered type; it is left as it is. \r\nError: a.TXT(2): On writing the stream file ! "
        "\r\n";
    ASSERT_GE(r.Console.size(), told.size());
    EXPECT_EQ(r.Console.substr(r.Console.size() - told.size()), told) << HexDump(r.Console);
  }
}

// The file a link leads to is what is judged, and a link to a text leaves
// both as they were.
TEST(StreamFileOutput, ALinkToATextIsRefusedAndALinkToAStreamFileReplacesIt) {
  for (bool text : {true, false}) {
    SCOPED_TRACE(text ? "a link to a text" : "a link to a stream file");
    std::string old = text ? std::string("notes\n") : Record({"old"});
    CliCase run;
    run.Args = {"a.TXT", "out.STR"};
    run.Files = {{"a.TXT", "AB\r\n"}, {"real.txt", old}};
    run.Prepare = [](const std::string& folder) {
      ASSERT_EQ(::symlink("real.txt", (folder + "/out.STR").c_str()), 0);
    };
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, text ? 1 : 0);
    EXPECT_EQ(r.FilesAfter["out.STR@"], "real.txt");
    EXPECT_EQ(HexDump(r.FilesAfter["real.txt"]), HexDump(text ? old : Record({"AB"})));
  }
}

// A file the run cannot read cannot be told for a stream file: it is left
// as it is, with the system's reason.
TEST(StreamFileOutput, AnOutputThatCannotBeReadIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run it as another user";
  CliCase run;
  run.Args = {"a.TXT", "out.STR"};
  run.Files = {{"a.TXT", "AB\r\n"}, {"out.STR", "secret"}};
  run.Prepare = [](const std::string& folder) {
    ::chmod(folder.c_str(), 0777);
    ::chmod((folder + "/a.TXT").c_str(), 0644);
    ::chmod((folder + "/out.STR").c_str(), 0222);
  };
  run.RunAsUid = 65534;
  run.RunAsGid = 65534;
  run.Console = ConsoleKind::Terminal;
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(
      r.Console.find("Warning: a.TXT(1): The file out.STR cannot be read to tell whether it is a stream "
                     "file (Permission denied); it is left as it is. \r\n"),
      std::string::npos)
      << r.Console;
  EXPECT_EQ(r.FilesAfter["out.STR"], "secret");

  // A device that may be written but not read is not judged as a file: it
  // is opened as before, for reading and writing, which is refused.
  CliCase device;
  device.Args = {"a.TXT", "null.STR"};
  device.Files = {{"a.TXT", "AB\r\n"}};
  device.Prepare = [](const std::string& folder) {
    ::chmod(folder.c_str(), 0777);
    ::chmod((folder + "/a.TXT").c_str(), 0644);
    ASSERT_EQ(::mknod((folder + "/null.STR").c_str(), S_IFCHR | 0222, makedev(1, 3)), 0);
    ::chmod((folder + "/null.STR").c_str(), 0222);
  };
  device.RunAsUid = 65534;
  device.RunAsGid = 65534;
  r = RunCli(device);
  EXPECT_EQ(r.ExitCode, 1) << r.Console;
  EXPECT_NE(
      r.Console.find("Warning: a.TXT(1): The stream file null.STR cannot be created: Permission denied. "),
      std::string::npos)
      << r.Console;
}

}  // namespace
}  // namespace marvek::testing
