// SPDX-License-Identifier: MIT
// End to end: which files a run reads and writes for the names it is given,
// the whole names it shows, and the names it refuses, with every file left
// behind compared.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

const char kText[] = "AB\r\nC\r\n";

// The banner line with its CR LF, as the usage run prints it.
const std::string& BannerLine() {
  static const std::string banner = [] {
    CliResult result = RunCli(CliCase{});
    std::size_t end = result.Console.find("\r\n");
    return end == std::string::npos ? result.Console : result.Console.substr(0, end + 2);
  }();
  return banner;
}

// The stream file of the text kText: TypeId 20023, 2 lines, capacity 10,
// step 10, then AB and C.
const std::string& StreamRecord() {
  static const std::string record =
      ByteString({0x37, 0x4E, 0x02, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x02, 0x41, 0x42, 0x01, 0x43});
  return record;
}

// The resource file that `marvek help out.res [key]` makes from kText; every
// resource output of a case must hold the same bytes.
std::string ResourceBytes(const std::string& key = "") {
  CliCase run;
  run.Args = {"help", "out.res"};
  if (!key.empty()) run.Args.push_back(key);
  run.Files = {{"help.TXT", kText}};
  CliResult result = RunCli(run);
  EXPECT_EQ(result.ExitCode, 0);
  return result.FilesAfter["out.res"];
}

// A completed run of the text file shown as name: banner, empty line, the
// reader's empty line, two progress texts.
std::string Completed(const std::string& name) {
  return BannerLine() + "\r\n\r\n" + name + " (1)\r" + name + " (2)\r";
}

// A run refused before anything is read, with standard output to a file:
// the diagnostic is written at once, the banner held back until the end.
std::string Refused(const std::string& message) { return "Error:  " + message + BannerLine() + "\r\n"; }

// A relative path of exactly length bytes that ends in leaf, through folders
// of at most 200 bytes each.
std::string PathOfLength(std::size_t length, const std::string& leaf) {
  std::string path;
  while (length - path.size() - leaf.size() > 201) path += std::string(200, 'p') + "/";
  std::size_t left = length - path.size() - leaf.size();
  if (left == 1) {  // no folder name fits in one byte: move one byte into the last folder
    path.insert(path.size() - 1, "p");
    left = 0;
  }
  if (left >= 2) path += std::string(left - 1, 'q') + "/";
  return path + leaf;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

struct NameCase {
  const char* What;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Files;  // besides nothing: what the folder holds
  int ExitCode;
  std::string Console;
  std::string Written;  // the output file, or empty when nothing is written
  bool Resource = false;
};

void Check(const NameCase& c, const std::string& resourceBytes) {
  SCOPED_TRACE(c.What);
  CliCase run;
  run.Args = c.Args;
  run.Files = c.Files;
  CliResult result = RunCli(run);
  EXPECT_EQ(result.TermSignal, 0);
  EXPECT_EQ(result.ExitCode, c.ExitCode);
  EXPECT_TRUE(result.Console == c.Console) << "console:\n"
                                           << result.Console.substr(0, 400) << "\nexpected:\n"
                                           << c.Console.substr(0, 400);
  EXPECT_EQ(result.ErrorOutput, "");
  for (const auto& [path, bytes] : c.Files) {
    EXPECT_TRUE(result.FilesAfter[path] == bytes) << "input changed: " << path.substr(0, 100);
  }
  if (!c.Written.empty()) {
    ASSERT_EQ(result.FilesAfter.count(c.Written), 1u) << "not written: " << c.Written.substr(0, 100);
    const std::string& expected = c.Resource ? resourceBytes : StreamRecord();
    EXPECT_EQ(HexDump(result.FilesAfter[c.Written]), HexDump(expected));
  }
  for (const auto& [path, bytes] : result.FilesAfter) {
    bool expected = c.Files.count(path) != 0 || path == c.Written || path.back() == '/';
    EXPECT_TRUE(expected) << "left behind: " << path.substr(0, 100);
  }
}

TEST(FileNamesOfTheCommandLine, WholeNamesReadAndWriteTheFilesTheyName) {
  const std::string resource = ResourceBytes();
  const std::string text80 = PathOfLength(80, "help.txt");
  const std::string text200 = PathOfLength(200, "help.txt");
  const std::string text4095 = PathOfLength(4095, "help.txt");
  const std::string out4095 = PathOfLength(4095, "out.res");
  const std::vector<NameCase> cases = {
      {"an underscore name keeps its whole name part",
       {"messages_german.txt"},
       {{"messages_german.txt", kText}},
       0,
       Completed("messages_german.txt"),
       "messages_german.STR"},
      {"a second dot stays in the name part",
       {"help.de.txt"},
       {{"help.de.txt", kText}},
       0,
       Completed("help.de.txt"),
       "help.de.STR"},
      {"the default extension behind ten bytes",
       {"abcdefghij"},
       {{"abcdefghij.TXT", kText}},
       0,
       Completed("abcdefghij.TXT"),
       "abcdefghij.STR"},
      {"a cut name is not what is looked for",
       {"abcdefghij"},
       {{"abcdefgh.TXT", kText}},
       1,
       Refused("File abcdefghij.TXT not found."),
       ""},
      {"the forced extension keeps the name part",
       {"verylongname.doc"},
       {{"verylongname.doc", kText}},
       0,
       Completed("verylongname.doc"),
       "verylongname.STR"},
      {"a first dot starts no extension",
       {".profile"},
       {{".profile.TXT", kText}},
       0,
       Completed(".profile.TXT"),
       ".profile.STR"},
      {"a final dot is an extension", {"help."}, {{"help.", kText}}, 0, Completed("help."), "help.STR"},
      {"res in lower case",
       {"help", "out.res"},
       {{"help.TXT", kText}},
       0,
       Completed("help.TXT"),
       "out.res",
       true},
      {"res in mixed case",
       {"help", "OUT.Res"},
       {{"help.TXT", kText}},
       0,
       Completed("help.TXT"),
       "OUT.Res",
       true},
      {"the first three bytes of the extension",
       {"help", "out.resource"},
       {{"help.TXT", kText}},
       0,
       Completed("help.TXT"),
       "out.resource",
       true},
      {"the extension behind the last dot",
       {"help", "out.tar.res"},
       {{"help.TXT", kText}},
       0,
       Completed("help.TXT"),
       "out.tar.res",
       true},
      {"res before the last dot is no resource",
       {"help", "out.res.bak"},
       {{"help.TXT", kText}},
       0,
       Completed("help.TXT"),
       "out.res.bak"},
      {"a text path of 80 bytes",
       {text80},
       {{text80, kText}},
       0,
       Completed(text80),
       FolderOf(text80) + "help.STR"},
      {"a text path of 200 bytes",
       {text200},
       {{text200, kText}},
       0,
       Completed(text200),
       FolderOf(text200) + "help.STR"},
      {"a text path of 4095 bytes",
       {text4095},
       {{text4095, kText}},
       0,
       Completed(text4095),
       FolderOf(text4095) + "help.STR"},
      {"a resource path of 4095 bytes",
       {"help", out4095},
       {{"help.TXT", kText}, {FolderOf(out4095) + "keep", ""}},
       0,
       Completed("help.TXT"),
       out4095,
       true},
  };
  ASSERT_EQ(text80.size(), 80u);
  ASSERT_EQ(text200.size(), 200u);
  ASSERT_EQ(text4095.size(), 4095u);
  ASSERT_EQ(out4095.size(), 4095u);
  for (const NameCase& c : cases) Check(c, resource);
}

TEST(FileNamesOfTheCommandLine, NamesTheHostCannotTakeOrThatNameFoldersAreRefused) {
  const std::string text4096 = PathOfLength(4096, "help.txt");
  const std::string bare4092 = PathOfLength(4092, "help");    // with .TXT: 4096
  const std::string text4095 = PathOfLength(4095, "help.t");  // with .STR forced: 4097
  const std::string out4096 = PathOfLength(4096, "out.res");
  const std::map<std::string, std::string> help = {{"help.TXT", kText}, {"help.STR", "old"}};
  const std::vector<NameCase> cases = {
      {"a text name of 4096 bytes", {text4096}, {}, 1, Refused("Text file name longer than 4095 bytes."), ""},
      {"a text name that the default extension makes 4096 bytes",
       {bare4092},
       {},
       1,
       Refused("Text file name longer than 4095 bytes."),
       ""},
      {"a stream name that the forced extension makes 4097 bytes",
       {text4095},
       {{text4095, kText}},
       1,
       Refused("Output file name longer than 4095 bytes."),
       ""},
      {"an output name of 4096 bytes",
       {"help", out4096},
       help,
       1,
       Refused("Output file name longer than 4095 bytes."),
       ""},
      {"an output name that ends in a slash",
       {"help", "outdir/"},
       help,
       1,
       Refused("File outdir/ names a folder, not a file."),
       ""},
      {"an existing folder given with its slash",
       {"help", "outdir/", "Topic"},
       {{"help.TXT", kText}, {"outdir/keep", "kept"}},
       1,
       Refused("File outdir/ names a folder, not a file."),
       ""},
      {"a backslash ends the name as well",
       {"help", "outdir\\"},
       help,
       1,
       Refused("File outdir\\ names a folder, not a file."),
       ""},
      {"a text name that ends in a slash",
       {"sub/"},
       {{"sub/.TXT", kText}},
       1,
       Refused("File sub/ names a folder, not a file."),
       ""},
  };
  ASSERT_EQ(text4096.size(), 4096u);
  ASSERT_EQ(bare4092.size(), 4092u);
  ASSERT_EQ(text4095.size(), 4095u);
  for (const NameCase& c : cases) Check(c, "");
}

TEST(FileNamesOfTheCommandLine, ItemNamesOf255BytesAreStoredAndLongerOnesRefused) {
  const std::string key255(255, 'k');
  const std::string resource = ResourceBytes(key255);
  EXPECT_NE(resource.find(key255), std::string::npos);
  const std::vector<NameCase> cases = {
      {"an item name of 255 bytes",
       {"help", "out.res", key255},
       {{"help.TXT", kText}},
       0,
       Completed("help.TXT"),
       "out.res",
       true},
      {"an item name of 256 bytes",
       {"help", "out.res", key255 + "k"},
       {{"help.TXT", kText}},
       1,
       Refused("Item name longer than 255 bytes."),
       ""},
  };
  for (const NameCase& c : cases) Check(c, resource);
}

// A name without extension reads NAME.TXT, else NAME.txt, else NAME itself
// when it is a file; the output follows the file read, and a missing text
// is told by its NAME.TXT as before.
TEST(FileNamesOfTheCommandLine, ANameWithoutExtensionReadsTheFileThisHostSpellsIt) {
  const std::string resource = ResourceBytes();
  const std::vector<NameCase> cases = {
      {"NAME itself", {"GPL-3"}, {{"GPL-3", kText}}, 0, Completed("GPL-3"), "GPL-3.STR"},
      {"NAME.txt", {"help"}, {{"help.txt", kText}}, 0, Completed("help.txt"), "help.STR"},
      {"NAME.TXT before NAME.txt",
       {"help"},
       {{"help.TXT", kText}, {"help.txt", "other\r\n"}},
       0,
       Completed("help.TXT"),
       "help.STR"},
      {"NAME.txt before NAME",
       {"help"},
       {{"help.txt", kText}, {"help", "other\r\n"}},
       0,
       Completed("help.txt"),
       "help.STR"},
      {"NAME in a folder", {"sub/GPL-3"}, {{"sub/GPL-3", kText}}, 0, Completed("sub/GPL-3"), "sub/GPL-3.STR"},
      {"NAME into a resource file",
       {"GPL-3", "out.res"},
       {{"GPL-3", kText}},
       0,
       Completed("GPL-3"),
       "out.res",
       true},
      {"a folder NAME is no text", {"docs"}, {{"docs/x", ""}}, 1, Refused("File docs.TXT not found."), ""},
      {"nothing of the name", {"help"}, {{"other.txt", kText}}, 1, Refused("File help.TXT not found."), ""},
      {"an extension is taken as given",
       {"help.doc"},
       {{"help.doc.txt", kText}},
       1,
       Refused("File help.doc not found."),
       ""},
  };
  for (const NameCase& c : cases) Check(c, resource);
}

// An empty third argument is the empty key, as the readers take it.
TEST(FileNamesOfTheCommandLine, AnEmptyItemNameIsTheEmptyKey) {
  CliCase run;
  run.Args = {"help", "out.res", ""};
  run.Files = {{"help.TXT", kText}};
  CliResult r = RunCli(run);
  ASSERT_EQ(r.ExitCode, 0) << r.Console;
  const std::string& bytes = r.FilesAfter["out.res"];
  // The index: one entry at position 12 of the 13-byte record, key length 0.
  EXPECT_EQ(HexDump(bytes.substr(25, 6 + 9)),
            HexDump(ByteString({1, 0, 8, 0, 8, 0, 12, 0, 0, 0, 13, 0, 0, 0, 0})));
}

// Two texts whose names differ only behind their eighth byte write two
// stream files, one each, in the same folder.
TEST(FileNamesOfTheCommandLine, NamesThatShareTheirFirstBytesWriteTheirOwnFiles) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Made());
  const std::string& folder = scratch.Path();
  for (const char* name : {"messages_german.txt", "messages_french.txt"}) {
    std::ofstream(folder + "/" + name, std::ios::binary)
        << (std::string(name) == "messages_german.txt" ? "AB\r\n" : "C\r\n");
  }
  CliCase run;
  run.InFolder = folder;
  run.Args = {"messages_german.txt"};
  EXPECT_EQ(RunCli(run).ExitCode, 0);
  run.Args = {"messages_french.txt"};
  CliResult second = RunCli(run);
  EXPECT_EQ(second.ExitCode, 0);
  EXPECT_EQ(HexDump(second.FilesAfter["messages_german.STR"]),
            HexDump(ByteString({0x37, 0x4E, 0x01, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x02, 0x41, 0x42})));
  EXPECT_EQ(HexDump(second.FilesAfter["messages_french.STR"]),
            HexDump(ByteString({0x37, 0x4E, 0x01, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x01, 0x43})));
  EXPECT_EQ(second.FilesAfter.size(), 4u);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace marvek::testing
