// SPDX-License-Identifier: MIT
// End to end: the start-up text, the usage text, the missing text file and
// the command line's words, run as a user runs the program, with standard
// output to a file and to a terminal; and the console interrupt during a
// read that blocks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_runner.h"

namespace marvek::testing {
namespace {

const ConsoleKind kConsoles[] = {ConsoleKind::File, ConsoleKind::Terminal};
const char* KindName(ConsoleKind kind) { return kind == ConsoleKind::File ? "file" : "terminal"; }

const std::string kUsage =
    "  Syntax: MARVEK <Textfile>.[TXT] [<file>.[.STR|.RES]] [<Item-Name>]\r\n"
    "\r\n"
    "    Textfile    = A normal textfile in ASCII format\r\n"
    "    File        = A file for a stream or a Resource where \r\n"
    "                  a Item where added/replace \r\n"
    "    Item Name   = Name of the Resourceitem. Default to \"Txt\"\r\n";

// What --help and -h show behind the usage text.
const std::string kTextRules =
    "\r\n"
    "  Options, before the text file:\r\n"
    "    --line-ends any  an LF alone ends a line too, as Linux editors write\r\n"
    "    --line-ends cr   only CR and CR LF end a line (the default)\r\n"
    "    --strict         a warning about the text ends the run with exit code 1\r\n"
    "                     before the output file is touched\r\n"
    "\r\n"
    "  A line ends at CR (CR LF as DOS and Windows write it); an LF alone stays\r\n"
    "  a byte of the line, so convert a Linux text first: unix2dos, or\r\n"
    "  sed 's/$/\\r/'. A line keeps its first 255 bytes. Marvek warns of both.\r\n"
    "\r\n"
    "  Exit codes: 0 done, 1 an error (the output file is left as it was),\r\n"
    "  200 to 216 a run-time failure, 255 interrupted. See marvek(1).\r\n";

// The banner line as the usage run shows it on a terminal, where nothing is
// held back: everything in front of the empty line.
const std::string& BannerLine() {
  static const std::string banner = [] {
    CliCase usage;
    usage.Console = ConsoleKind::Terminal;
    std::string console = RunCli(usage).Console;
    std::size_t end = console.find("\r\n");
    return end == std::string::npos ? console : console.substr(0, end + 2);
  }();
  return banner;
}

TEST(StartUp, TheBannerIsOneLineOfTitleVersionAndNotice) {
  const std::string& banner = BannerLine();
  EXPECT_EQ(banner.rfind("Marvek  Version 1.0  ", 0), 0u) << HexDump(banner);
  ASSERT_GE(banner.size(), 24u);
  EXPECT_EQ(banner.substr(banner.size() - 3), " \r\n") << "the notice ends in one blank";
  EXPECT_NE(banner.substr(21, banner.size() - 24).find_first_not_of(' '), std::string::npos)
      << "a notice of rights follows the version";
  EXPECT_EQ(banner.find_first_of("\r\n"), banner.size() - 2);
}

TEST(CommandLine, NoArgumentShowsTheUsageAndTouchesNoFile) {
  for (ConsoleKind kind : kConsoles) {
    SCOPED_TRACE(KindName(kind));
    CliCase run;
    run.Console = kind;
    run.Files = {{"help.TXT", "AB\r\n"}};
    CliResult result = RunCli(run);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Console, BannerLine() + "\r\n" + kUsage) << HexDump(result.Console);
    EXPECT_EQ(result.ErrorOutput, "");
    EXPECT_EQ(result.FilesAfter, (std::map<std::string, std::string>{{"help.TXT", "AB\r\n"}}));
  }
}

// The console of a run that ends on the missing text file: to a terminal in
// order; to a file the diagnostic stands first, the banner and its empty
// line still being in the channel's buffer when it is written.
std::string NotFoundConsole(ConsoleKind kind, const std::string& name,
                            const std::string& rest = " not found.") {
  std::string diagnostic = "Error:  File " + name + rest;
  std::string startText = BannerLine() + "\r\n";
  return kind == ConsoleKind::Terminal ? startText + diagnostic : diagnostic + startText;
}

TEST(CommandLine, HelpAndVersionOptionsEndTheRunWithExitCode0) {
  struct Case {
    std::vector<std::string> Args;
    bool Usage;  // the usage text follows the banner; otherwise the banner alone
  };
  const Case cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--version"}, false},
      // The option is the first word; the words behind it are not used.
      {{"--help", "out.res", "Topic"}, true},
      {{"-h", "help"}, true},
      {{"--version", "help", "out"}, false},
      {{"", "--version"}, false},
  };
  for (ConsoleKind kind : kConsoles) {
    for (const Case& c : cases) {
      std::string label = KindName(kind);
      for (const std::string& word : c.Args) label += " [" + word + "]";
      SCOPED_TRACE(label);
      CliCase run;
      run.Args = c.Args;
      run.Console = kind;
      run.Files = {{"help.TXT", "AB\r\n"}, {"out.res", "old resource"}};
      CliResult result = RunCli(run);
      EXPECT_EQ(result.ExitCode, 0);
      // The options add the line rules behind the usage text; the run
      // without arguments shows the usage text alone.
      EXPECT_EQ(result.Console, BannerLine() + "\r\n" + (c.Usage ? kUsage + kTextRules : ""))
          << HexDump(result.Console);
      EXPECT_EQ(result.ErrorOutput, "");
      EXPECT_EQ(result.FilesAfter, run.Files) << "no file is read into a list or written";
    }
  }
}

TEST(CommandLine, WordsThatOnlyLookLikeOptionsAreFileNames) {
  struct Case {
    std::vector<std::string> Args;
    std::string Output;  // the file the run writes
  };
  // A file named like an option is reached through its folder.
  const Case written[] = {
      {{"./--help"}, "--help.STR"},
      {{"./-h"}, "-h.STR"},
      {{"./--version"}, "--version.STR"},
      {{"./--verison"}, "--verison.STR"},
      // Behind the first word an option's spelling is an output name.
      {{"help", "--help"}, "--help.STR"},
      {{"help", "-h"}, "-h.STR"},
      {{"help", "--version"}, "--version.STR"},
  };
  for (const Case& c : written) {
    SCOPED_TRACE(c.Args[0] + " " + (c.Args.size() > 1 ? c.Args[1] : ""));
    CliCase run;
    run.Args = c.Args;
    run.Files = {{"help.TXT", "AB\r\n"},
                 {"--help.TXT", "AB\r\n"},
                 {"-h.TXT", "AB\r\n"},
                 {"--version.TXT", "AB\r\n"},
                 {"--verison.TXT", "AB\r\n"}};
    CliResult result = RunCli(run);
    EXPECT_EQ(result.ExitCode, 0) << result.Console;
    ASSERT_EQ(result.FilesAfter.count(c.Output), 1u) << "no " << c.Output;
    EXPECT_EQ(HexDump(result.FilesAfter[c.Output].substr(0, 2)), "37 4E")
        << "a stream file's one object record";
    EXPECT_EQ(result.FilesAfter.size(), run.Files.size() + 1) << "only the output is new";
  }

  // Other spellings with one dash are not options: they name a text file
  // that is missing.
  for (std::string word : {"-H", "-help", "-v", "-V", "-"}) {
    SCOPED_TRACE(word);
    CliCase run;
    run.Args = {word};
    CliResult result = RunCli(run);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Console, NotFoundConsole(ConsoleKind::File, word + ".TXT")) << HexDump(result.Console);
  }
}

TEST(CommandLine, AFirstWordOfTwoDashesThatIsNoOptionIsRefused) {
  // Even with a text file of that name: it is reached as ./--verison.
  for (ConsoleKind kind : kConsoles) {
    for (std::string word : {"--verison", "--HELP", "--hel", "--ver", "--", "--h"}) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + word);
      CliCase run;
      run.Args = {word, "out.res"};
      run.Console = kind;
      run.Files = {{word + ".TXT", "AB\r\n"}, {word, "AB\r\n"}};
      CliResult result = RunCli(run);
      EXPECT_EQ(result.ExitCode, 1);
      std::string diagnostic = "Error:  Unknown option " + word + " (try --help).";
      std::string startText = BannerLine() + "\r\n";
      EXPECT_EQ(result.Console,
                kind == ConsoleKind::Terminal ? startText + diagnostic : diagnostic + startText)
          << HexDump(result.Console);
      EXPECT_EQ(result.FilesAfter, run.Files);
    }
  }
}

TEST(CommandLine, EmptyArgumentWordsAreSkipped) {
  CliCase run;
  run.Args = {"", "", ""};
  CliResult usage = RunCli(run);
  EXPECT_EQ(usage.ExitCode, 0);
  EXPECT_EQ(usage.Console, BannerLine() + "\r\n" + kUsage);
  EXPECT_TRUE(usage.FilesAfter.empty());

  run.Args = {"", "help", "", "out"};
  run.Files = {{"help.TXT", "AB\r\n"}};
  CliResult words = RunCli(run);
  EXPECT_EQ(words.ExitCode, 0);
  EXPECT_EQ(words.FilesAfter.count("out.STR"), 1u) << "\"out\" is the second word";
  EXPECT_EQ(words.FilesAfter.count("help.STR"), 0u);
}

TEST(CommandLine, AMissingTextFileIsAnErrorThatTouchesNothing) {
  ASSERT_LT(BannerLine().size() + 2, 128u) << "the start-up text fits in the channel's buffer";
  struct Case {
    const char* Label;
    std::vector<std::string> Args;
    std::string Shown;
    std::function<void(const std::string&)> Prepare;
    std::string Rest = " not found.";  // what the diagnostic says of it
  };
  const std::string longArgument = std::string(76, 'q') + ".txt and more";
  const Case cases[] = {
      {"no help.TXT", {"help"}, "help.TXT", nullptr},
      {"a folder named help.TXT",
       {"help"},
       "help.TXT",
       [](const std::string& folder) { ASSERT_EQ(::mkdir((folder + "/help.TXT").c_str(), 0755), 0); },
       " is a folder, not a text file."},
      {"a link to nowhere",
       {"help"},
       "help.TXT",
       [](const std::string& folder) { ASSERT_EQ(::symlink("gone", (folder + "/help.TXT").c_str()), 0); }},
      {"an extension given", {"help.doc", "out.res"}, "help.doc", nullptr},
      {"names are case-sensitive", {"HELP"}, "HELP.TXT", nullptr},
      {"a long name shown whole", {longArgument}, longArgument, nullptr},
  };
  for (ConsoleKind kind : kConsoles) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(KindName(kind)) + ": " + c.Label);
      CliCase run;
      run.Args = c.Args;
      run.Console = kind;
      // An older output stays as it was.
      run.Files = {{"help.STR", "old"}, {"out.res", "old resource"}};
      if (c.Prepare) run.Prepare = c.Prepare;
      CliResult result = RunCli(run);
      EXPECT_EQ(result.ExitCode, 1);
      EXPECT_EQ(result.Console, NotFoundConsole(kind, c.Shown, c.Rest)) << HexDump(result.Console);
      EXPECT_EQ(result.Console.find("Runtime error"), std::string::npos);
      EXPECT_EQ(result.FilesAfter["help.STR"], "old");
      EXPECT_EQ(result.FilesAfter["out.res"], "old resource");
      for (const auto& [path, bytes] : result.FilesAfter) {
        EXPECT_TRUE(path == "help.STR" || path == "out.res" || path == "help.TXT/" || path == "help.TXT@")
            << "left behind: " << path;
      }
    }
  }
}

TEST(CommandLine, TheSecondWordChoosesTheKindOfOutput) {
  struct Case {
    std::vector<std::string> Args;
    std::string Output;
    bool Resource;
    std::string Key;  // the item name a resource output holds
  };
  const Case cases[] = {
      {{"help", "out.res"}, "out.res", true, "Txt"},
      {{"help", "OUT.Res"}, "OUT.Res", true, "Txt"},
      {{"help", "out.rEs", "Topic"}, "out.rEs", true, "Topic"},
      // Only the first three bytes of the extension are compared.
      {{"help", "out.resource"}, "out.resource", true, "Txt"},
      {{"help", "out.res", "Topic", "extra"}, "out.res", true, "Topic"},
      {{"help", "out.r", "Topic"}, "out.r", false, ""},
      {{"help", "out.RE"}, "out.RE", false, ""},
      {{"help", "res"}, "res.STR", false, ""},
      {{"help", "out"}, "out.STR", false, ""},
      // A dot in the directory part is no extension.
      {{"help", "x.res\\out"}, "x.res\\out.STR", false, ""},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& word : c.Args) label += word + " ";
    SCOPED_TRACE(label);
    CliCase run;
    run.Args = c.Args;
    run.Files = {{"help.TXT", "AB\r\n"}};
    CliResult result = RunCli(run);
    EXPECT_EQ(result.ExitCode, 0) << result.Console;
    ASSERT_EQ(result.FilesAfter.count(c.Output), 1u) << "no " << c.Output;
    EXPECT_EQ(result.FilesAfter.size(), 2u) << "only the text file and the output";
    const std::string& bytes = result.FilesAfter[c.Output];
    if (c.Resource) {
      EXPECT_EQ(bytes.substr(0, 4), "FBPR") << HexDump(bytes);
      std::string countedKey = std::string(1, static_cast<char>(c.Key.size())) + c.Key;
      EXPECT_NE(bytes.find(countedKey), std::string::npos) << HexDump(bytes);
      EXPECT_EQ(bytes.find("extra"), std::string::npos);
    } else {
      EXPECT_EQ(HexDump(bytes.substr(0, 2)), "37 4E") << "a stream file's one object record";
      EXPECT_EQ(bytes.find("Topic"), std::string::npos);
    }
  }
}

TEST(ConsoleInterrupt, DuringABlockingReadEndsTheRunWith255AndNoMessage) {
  for (ConsoleKind kind : kConsoles) {
    SCOPED_TRACE(KindName(kind));
    CliCase run;
    run.Args = {"pipe"};
    run.Console = kind;
    // A FIFO that nobody writes: opening it for reading waits.
    run.Prepare = [](const std::string& folder) {
      ASSERT_EQ(::mkfifo((folder + "/pipe.TXT").c_str(), 0644), 0);
    };
    run.WhileRunning = [](pid_t child) {
      // Asleep in the FIFO's open, which waits for a writer: the moment of
      // a blocking read, told by the kernel and not guessed.
      EXPECT_TRUE(WaitUntilInSystemCall(child, {SYS_openat}));
      ::kill(child, SIGINT);
    };
    run.TimeoutSeconds = 20;
    CliResult result = RunCli(run);
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.TermSignal, 0) << "ended by the signal itself";
    EXPECT_EQ(result.ExitCode, 255);
    // The start-up text, written out by the exit steps; nothing after it.
    EXPECT_EQ(result.Console, BannerLine() + "\r\n") << HexDump(result.Console);
    EXPECT_EQ(result.FilesAfter, (std::map<std::string, std::string>{{"pipe.TXT?", ""}}));
  }
}

}  // namespace
}  // namespace marvek::testing
