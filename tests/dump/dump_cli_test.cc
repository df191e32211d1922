// SPDX-License-Identifier: MIT
// marvek-dump end to end, run as a user runs it: texts compiled by marvek,
// dumped back as text and compiled again give the same bytes; list and tree
// of the documented example files; and every failure an exit code and a
// message on standard error, with the file left exactly as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/resource_layout.h"

namespace marvek::testing {
namespace {

std::string DumpPath() { return MARVEK_DUMP_BINARY; }

CliResult Dump(const std::vector<std::string>& args, const std::map<std::string, std::string>& files) {
  CliCase run;
  run.Program = DumpPath();
  run.Args = args;
  std::map<std::string, std::string> expected;
  for (const auto& [path, bytes] : files) {
    if (path.back() == '/') continue;  // a folder: made as the parent of its files
    run.Files[path] = bytes;
    expected[path] = bytes;
  }
  // Folders ("name/") are listed as such, and so are the parents of files.
  for (const auto& [path, bytes] : files) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      expected[path.substr(0, slash + 1)] = "";
    }
  }
  CliResult result = RunCli(run);
  // A dump never changes, adds or removes a file.
  EXPECT_EQ(result.FilesAfter, expected);
  return result;
}

// Compiles text with marvek into the files, returning them after the run.
std::map<std::string, std::string> Compile(std::map<std::string, std::string> files, const std::string& text,
                                           const std::vector<std::string>& outputArgs) {
  files["in.txt"] = text;
  CliCase run;
  run.Args = {"in.txt"};
  run.Args.insert(run.Args.end(), outputArgs.begin(), outputArgs.end());
  run.Files = files;
  CliResult result = RunCli(run);
  EXPECT_EQ(result.ExitCode, 0) << result.Console;
  std::map<std::string, std::string> after = result.FilesAfter;
  after.erase("in.txt");
  return after;
}

struct Text {
  const char* what;
  std::string bytes;
};

std::vector<Text> RoundTripTexts() {
  std::string many;
  for (int i = 0; i < 1234; ++i) many += "line " + std::to_string(i) + "\r\n";
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high.push_back(static_cast<char>(b));
  return {
      {"empty file", ""},
      {"empty lines", "\r\n\r\n\r\nlast"},
      {"blanks and tabs", "   \r\n\t\t\r\n \t \r\n"},
      {"high bytes", high + "\r\n" + std::string("\x00\x01\x7F", 3) + "\r\n"},
      {"255 bytes and a longer line cut", std::string(255, 'a') + "\r\n" + std::string(300, 'b') + "\r\nend"},
      {"many lines", many},
      {"LF as a byte, also at a line's start", "a\nb\r\n\nstarts with LF\r\n\r\n\n\r\nx\n"},
      {"CR alone and CR CR LF", "a\rb\r\r\nc"},
      {"text after Ctrl-Z",
       "kept\r\n\x1a"
       "dropped"},
  };
}

TEST(DumpCliTest, TextOfStreamFilesAndItemsCompilesBackByteForByte) {
  const std::vector<std::string> keys = {"Txt", "Doc", "help", "k\xE9y"};
  for (const Text& t : RoundTripTexts()) {
    SCOPED_TRACE(t.what);
    std::map<std::string, std::string> stream = Compile({}, t.bytes, {"out.str"});
    CliResult dumped = Dump({"text", "out.str"}, stream);
    ASSERT_EQ(dumped.ExitCode, 0) << dumped.ErrorOutput;
    EXPECT_EQ(dumped.ErrorOutput, "");
    std::map<std::string, std::string> again = Compile({}, dumped.Console, {"out.str"});
    EXPECT_EQ(HexDump(again["out.str"]), HexDump(stream["out.str"]));

    // The same text under several keys of one resource file, each item
    // dumped and compiled on its own into a fresh file under its key.
    std::map<std::string, std::string> resource;
    for (const std::string& key : keys) resource = Compile(resource, t.bytes + key, {"out.res", key});
    for (const std::string& key : keys) {
      SCOPED_TRACE(key);
      CliResult item = Dump({"text", "out.res", key}, resource);
      ASSERT_EQ(item.ExitCode, 0) << item.ErrorOutput;
      std::map<std::string, std::string> fromDump = Compile({}, item.Console, {"one.res", key});
      std::map<std::string, std::string> fromText = Compile({}, t.bytes + key, {"one.res", key});
      EXPECT_EQ(HexDump(fromDump["one.res"]), HexDump(fromText["one.res"]));
    }
  }
}

TEST(DumpCliTest, ListAndTreeOfTheExampleFiles) {
  std::map<std::string, std::string> files = Compile({}, "Hello", {"hello.res"});
  ASSERT_EQ(files["hello.res"].size(), 53u);
  files = Compile(files, "Hello", {"two.res", "Txt"});
  files = Compile(files, "Hello", {"two.res", "Doc"});
  files = Compile(files, "AB\r\nC", {"ab.str"});
  files = Compile(files, "", {"empty.str"});
  ASSERT_EQ(files["two.res"].size(), 79u);

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"list", "hello.res"},
       "resource part at offset 0: 1 item, index at offset 26\n"
       "\"Txt\"  position 12  size 14  StringList (TypeId 20023): 1 line, capacity 10, growth step 10\n"},
      {{"list", "two.res"},
       "resource part at offset 0: 2 items, index at offset 40\n"
       "\"Doc\"  position 26  size 14  StringList (TypeId 20023): 1 line, capacity 10, growth step 10\n"
       "\"Txt\"  position 12  size 14  StringList (TypeId 20023): 1 line, capacity 10, growth step 10\n"},
      {{"list", "ab.str"},
       "stream file, 13 bytes\n"
       "object record at offset 0, 13 bytes: StringList (TypeId 20023): 2 lines, capacity 10, growth step "
       "10\n"},
      {{"list", "empty.str"},
       "stream file, 8 bytes\n"
       "object record at offset 0, 8 bytes: StringList (TypeId 20023): 0 lines, capacity 10, growth step "
       "10\n"},
      {{"tree", "two.res", "Doc"},
       "item \"Doc\", record at offset 26, 14 bytes\nStringList (TypeId 20023)\n"
       "  count 1, capacity 10, growth step 10\n  [1] \"Hello\"\n"},
      {{"tree", "hello.res"},
       "item \"Txt\", record at offset 12, 14 bytes\nStringList (TypeId 20023)\n"
       "  count 1, capacity 10, growth step 10\n  [1] \"Hello\"\n"},
      {{"tree", "ab.str"},
       "record at offset 0, 13 bytes\nStringList (TypeId 20023)\n"
       "  count 2, capacity 10, growth step 10\n  [1] \"AB\"\n  [2] \"C\"\n"},
      {{"text", "two.res", "Doc"}, "Hello\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    CliResult r = Dump(c.args, files);
    EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    EXPECT_EQ(r.Console, c.out);
    EXPECT_EQ(r.ErrorOutput, "");
  }
}

TEST(DumpCliTest, FailuresExitWithOneOrTwoAndSayWhatWasWrong) {
  std::map<std::string, std::string> files = Compile({}, "Hello", {"hello.res"});
  files = Compile(files, "AB\r\nC", {"ab.str"});
  files["notes.txt"] = "just some text\r\n";
  files["cut.res"] = files["hello.res"].substr(0, 30);
  std::string damaged = files["hello.res"];
  damaged[20] = '\x40';  // the line runs past the record into the index and beyond
  files["damaged.res"] = damaged;
  files["cut.str"] = files["ab.str"].substr(0, 11);
  files["cr.str"] = files["ab.str"];
  files["cr.str"][9] = '\r';
  files["afolder/inside.txt"] = "x";

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{"text", "hello.res", "Nope"},
       1,
       "marvek-dump: hello.res: no item \"Nope\" in the resource part (1 item: \"Txt\")"},
      {{"tree", "hello.res", "txt"}, 1, "no item \"txt\""},
      {{"text", "ab.str", "Txt"}, 1, "ab.str: a stream file holds one record and no items"},
      {{"list", "notes.txt"}, 1, "notes.txt: not a resource or stream file"},
      {{"text", "notes.txt"}, 1, "notes.txt: not a resource or stream file"},
      {{"list", "missing.res"}, 1, "missing.res: cannot be opened: No such file or directory"},
      {{"list", "afolder"}, 1, "marvek-dump: afolder: cannot be opened: it is a folder"},
      {{"text", "afolder"}, 1, "afolder: cannot be opened: it is a folder"},
      {{"list", "cut.res"}, 1, "cut.res: damaged resource part at offset 0: the index at offset 26"},
      {{"text", "damaged.res"},
       1,
       "damaged.res: item \"Txt\": damaged record at offset 20: the data ends inside string 1 of 1 of a "
       "StringList"},
      {{"list", "damaged.res"}, 1, "item \"Txt\": damaged record at offset 20"},
      {{"tree", "cut.str"},
       1,
       "cut.str: damaged record at offset 11: the data ends inside string 2 of 2 of a StringList"},
      {{"text", "cr.str"},
       1,
       "cr.str: cannot be printed as text that compiles back: line 1 holds a CR (0x0D)"},
      {{"list"}, 2, "marvek-dump: no file given"},
      {{"show", "hello.res"}, 2, "marvek-dump: unknown command: \"show\""},
      {{"list", "hello.res", "Txt"}, 2, "list takes a file and no key"},
      {{"text", "hello.res", "Txt", "more"}, 2, "too many arguments"},
      {{"text", "hello.res", std::string(256, 'k')}, 2, "a key is at most 255 bytes long"},
      {{"--version", "x"}, 2, "--version takes no arguments"},
      {{"-h", "x"}, 2, "marvek-dump: -h takes no arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    CliResult r = Dump(c.args, files);
    EXPECT_EQ(r.ExitCode, c.exitCode);
    // A listing shows the sound items and marks the damaged one; nothing
    // else prints anything when it fails.
    if (c.args.size() >= 2 && c.args[1] == "damaged.res" && c.args[0] == "list") {
      EXPECT_NE(r.Console.find("\"Txt\"  position 12  size 14  damaged\n"), std::string::npos) << r.Console;
    } else {
      EXPECT_EQ(r.Console, "");
    }
    EXPECT_NE(r.ErrorOutput.find(c.message), std::string::npos) << r.ErrorOutput;
    EXPECT_EQ(r.ErrorOutput.back(), '\n');
  }
}

// A relative name of exactly length bytes for leaf in the run's folder:
// "./" steps, one "/" more where the count is odd.
std::string NameOfLength(std::size_t length, const std::string& leaf) {
  std::string name;
  while (name.size() + 2 + leaf.size() <= length) name += "./";
  if (name.size() + leaf.size() < length) name += "/";
  return name + leaf;
}

// Each length a command checks, at the limit and one past it: a file name
// of 4095 bytes is opened and one of 4096 refused, a key of 255 bytes is
// looked up and one of 256 refused.
TEST(DumpCliTest, NamesOf4095BytesAndKeysOf255AreTakenAndOneByteMoreIsRefused) {
  const std::string key255(255, 'k');
  const std::string key256(256, 'k');
  std::map<std::string, std::string> files =
      Compile(Compile({}, "Hello", {"hello.res"}), "Long", {"hello.res", key255});
  const std::string tooLong = "cannot be opened: a file name is at most 4095 bytes long\n";
  struct Case {
    std::vector<std::string> Args;
    int ExitCode;
    std::string Shown;  // what standard output shows, among the rest
    std::string Error;  // standard error, the end of it
  };
  const Case cases[] = {
      {{"list", NameOfLength(4095, "hello.res")}, 0, "\"Txt\"", ""},
      {{"list", NameOfLength(4096, "hello.res")}, 1, "", tooLong},
      {{"diff", NameOfLength(4095, "hello.res"), "hello.res"}, 0, "", ""},
      // diff tells trouble with 2, as diff(1) does.
      {{"diff", "hello.res", NameOfLength(4096, "hello.res")}, 2, "", tooLong},
      {{"text", "hello.res", key255}, 0, "Long", ""},
      {{"text", "hello.res", key256}, 2, "", "a key is at most 255 bytes long\nTry 'marvek-dump --help'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0] + ", " + std::to_string(c.Args[1].size()) + " and " +
                 std::to_string(c.Args.back().size()) + " bytes");
    CliResult r = Dump(c.Args, files);
    EXPECT_EQ(r.ExitCode, c.ExitCode) << r.ErrorOutput.substr(0, 300);
    EXPECT_NE(r.Console.find(c.Shown), std::string::npos) << r.Console;
    if (c.Shown.empty()) {
      EXPECT_EQ(r.Console, "");
    }
    EXPECT_TRUE(r.ErrorOutput.size() >= c.Error.size() &&
                r.ErrorOutput.compare(r.ErrorOutput.size() - c.Error.size(), c.Error.size(), c.Error) == 0)
        << r.ErrorOutput.substr(0, 300);
    if (c.Error.empty()) {
      EXPECT_EQ(r.ErrorOutput, "");
    }
  }
}

TEST(DumpCliTest, HelpAndVersionGoToStandardOutput) {
  // -h as marvek takes it; every spelling prints the same text.
  std::string first;
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
    CliResult r = Dump(args, {});
    if (first.empty()) first = r.Console;
    EXPECT_EQ(r.Console, first);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Console.rfind("Usage: marvek-dump list FILE\n", 0), 0u) << r.Console;
    EXPECT_NE(r.Console.find("marvek-dump tree FILE [KEY]"), std::string::npos);
    EXPECT_EQ(r.ErrorOutput, "");
  }
  CliResult v = Dump({"--version"}, {});
  EXPECT_EQ(v.ExitCode, 0);
  EXPECT_EQ(v.Console, "marvek-dump 1.0\n");
}

}  // namespace
}  // namespace marvek::testing

namespace marvek::testing {
namespace {

// `marvek-dump ... | head -c 10`: the reader goes after a few bytes of far
// more output than a pipe holds. The dump stops at once, says nothing and
// ends killed by SIGPIPE (status 141 in the shell), as cat and git do.
TEST(DumpCliTest, AReaderOfStandardOutputThatLeavesStopsTheDumpQuietly) {
  std::vector<std::pair<std::string, std::string>> items;
  for (int i = 0; i < 3000; ++i)
    items.emplace_back("item " + std::to_string(1000 + i), StringListRecord({"x"}));
  std::vector<std::string> lines(16000, std::string(200, 'a'));
  const std::map<std::string, std::string> files = {{"big.res", OnePart(items)},
                                                    {"big.str", StringListRecord(lines)}};
  const std::vector<std::vector<std::string>> runs = {
      {"list", "big.res"}, {"text", "big.str"}, {"tree", "big.str"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0]);
    CliCase run;
    run.Program = DumpPath();
    run.Args = args;
    run.Files = files;
    run.Console = ConsoleKind::Pipe;
    run.PipeReadLimit = 10;
    CliResult r = RunCli(run);
    EXPECT_EQ(r.TermSignal, SIGPIPE) << "exit code " << r.ExitCode;
    EXPECT_EQ(r.ErrorOutput, "");
    EXPECT_EQ(r.FilesAfter, files);
  }
}

}  // namespace
}  // namespace marvek::testing

namespace marvek::testing {
namespace {

// A listing shows a key as a reader sees it: valid UTF-8 as it is, and only
// what a terminal would act on or cannot show as an escape.
TEST(DumpCliTest, AListingShowsValidUtf8KeysAsTheyAre) {
  struct Case {
    std::string key;
    std::string shown;
  };
  const Case cases[] = {
      {"Hilfe \xE2\x80\x93 \xC3\x9C"
       "bersicht",
       "\"Hilfe \xE2\x80\x93 \xC3\x9C"
       "bersicht\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"k\xE9y", "\"k\\xE9y\""},
      {"c1 \xC2\x85", "\"c1 \\xC2\\x85\""},
      {"esc \x1B[2J", "\"esc \\x1B[2J\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"overlong \xC0\xAF", "\"overlong \\xC0\\xAF\""},
  };
  std::vector<std::pair<std::string, std::string>> items;
  for (const Case& c : cases) items.emplace_back(c.key, StringListRecord({"x"}));
  CliResult r = Dump({"list", "keys.res"}, {{"keys.res", OnePart(items)}});
  EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  for (const Case& c : cases) {
    EXPECT_NE(r.Console.find("\n" + c.shown + "  position "), std::string::npos) << c.shown << "\n"
                                                                                 << r.Console;
  }
}

}  // namespace
}  // namespace marvek::testing

namespace marvek::testing {
namespace {

// print: the whole file as text, as git diff shows it through textconv.
TEST(DumpCliTest, PrintShowsEveryItemsKeyAndLines) {
  std::string sorted =
      Le16(51) + Le16(1) + Le16(8) + Le16(8) + std::string("\x01z", 2) + std::string(1, '\0');
  std::string part = OnePart({{"Topic", StringListRecord({"first", "\ttab and \x1B esc", " "})},
                              {"\xC3\x9C"
                               "bersicht",
                               StringListRecord({"\xC3\x9C"
                                                 "ber \xE9"})},
                              {"Set", sorted}});
  std::map<std::string, std::string> files = {{"app.res", part}, {"one.str", StringListRecord({"a", "b"})}};
  CliResult r = Dump({"print", "app.res"}, files);
  EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  EXPECT_EQ(r.ErrorOutput, "");
  EXPECT_EQ(
      r.Console,
      "\"Set\": SortedStringCollection (TypeId 51): 1 string, capacity 8, growth step 8, allow duplicates 0\n"
      "\"Topic\": StringList (TypeId 20023): 3 lines, capacity 10, growth step 10\n"
      "  first\n"
      "  \ttab and \\x1B esc\n"
      "   \n"
      "\"\xC3\x9C"
      "bersicht\": StringList (TypeId 20023): 1 line, capacity 10, growth step 10\n"
      "  \xC3\x9C"
      "ber \\xE9\n");

  CliResult stream = Dump({"print", "one.str"}, files);
  EXPECT_EQ(stream.ExitCode, 0);
  EXPECT_EQ(stream.Console,
            "stream file: StringList (TypeId 20023): 2 lines, capacity 10, growth step 10\n  a\n  b\n");

  CliResult key = Dump({"print", "app.res", "Topic"}, files);
  EXPECT_EQ(key.ExitCode, 2);
  EXPECT_EQ(key.ErrorOutput, "marvek-dump: print takes a file and no key\nTry 'marvek-dump --help'.\n");
}

// A damaged item is marked, told, and the others are still printed.
TEST(DumpCliTest, PrintMarksADamagedItemAndGoesOn) {
  std::string part = OnePart({{"A", StringListRecord({"a"})}, {"B", StringListRecord({"b"})}});
  part[12 + 8] = '\x40';  // A's line claims 64 bytes, running into B's record
  CliResult r = Dump({"print", "d.res"}, {{"d.res", part}});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Console,
            "\"A\": damaged\n\"B\": StringList (TypeId 20023): 1 line, capacity 10, growth step 10\n  b\n");
  EXPECT_NE(r.ErrorOutput.find("marvek-dump: d.res: item \"A\": damaged"), std::string::npos)
      << r.ErrorOutput;
}

}  // namespace
}  // namespace marvek::testing
