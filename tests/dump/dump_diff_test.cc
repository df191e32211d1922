// SPDX-License-Identifier: MIT
// marvek-dump diff end to end on files the built marvek makes: items added,
// removed and changed, each on one line in key order with the first line
// that differs; the same items in other bytes (a record left behind by a
// store) are the same; exit codes 0, 1 and 2 as cmp and diff give them;
// neither file is ever changed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

using Files = std::map<std::string, std::string>;

// Stores and the diff of one test all go through here with the same folder, so that the files one
// run leaves behind are there for the next.
CliResult RunIn(const ScratchFolder& folder, const std::string& program,
                const std::vector<std::string>& args) {
  CliCase run;
  run.Program = program;
  run.Args = args;
  run.InFolder = folder.Path();
  return RunCli(run);
}

// One row of the table: the stores run first, in their order, and then marvek-dump runs once with
// Args. A row whose Args are refused for their number needs no stores.
struct DiffCase {
  const char* Name;
  // marvek runs, each TEXT FILE [KEY], made in turn in a folder holding the
  // texts below.
  std::vector<std::vector<std::string>> Stores;
  std::vector<std::string> Args;
  // 2 stands both for a file that cannot be read as marvek's and for a wrong number of arguments.
  int ExitCode;
  // Compared whole, so the order of the lines and the last line feed count too.
  std::string Output;
  std::string ErrorOutput;
};

const Files kTexts = {{"abc.txt", "a\r\nb\r\nc\r\n"},
                      {"aBcd.txt", "a\r\nB\r\nc\r\nd\r\n"},
                      {"ab.txt", "a\r\nb\r\n"},
                      {"odd.txt", "\xC3\xBC\x01\r\n"},
                      {"junk", "Hello, world\r\n"}};

const char* const kList3 = "StringList (TypeId 20023): 3 lines, capacity 10, growth step 10";

// The order of the stores matters: in SameItemsInOtherBytes the second store under "Help" replaces
// the two lines of the first, so b.res ends with the same item as a.res. In
// AddedRemovedChangedInKeyOrder the keys come out as Help, New, Old, whichever file holds them,
// and "Same", equal in both, gives no line.
std::vector<DiffCase> Cases() {
  // The TypeId told for junk is its first two bytes read low byte first: "He" is 0x48 0x65, so
  // 0x6548, which is 25928.
  return {
      {"Same",
       {{"abc.txt", "a.res", "Help"}, {"abc.txt", "b.res", "Help"}},
       {"diff", "a.res", "b.res"},
       0,
       "",
       ""},
      {"SameItemsInOtherBytes",
       {{"abc.txt", "a.res", "Help"}, {"ab.txt", "b.res", "Help"}, {"abc.txt", "b.res", "Help"}},
       {"diff", "a.res", "b.res"},
       0,
       "",
       ""},
      {"AddedRemovedChangedInKeyOrder",
       {{"abc.txt", "a.res", "Help"},
        {"abc.txt", "a.res", "Old"},
        {"aBcd.txt", "b.res", "Help"},
        {"abc.txt", "b.res", "New"},
        {"abc.txt", "a.res", "Same"},
        {"abc.txt", "b.res", "Same"}},
       {"diff", "a.res", "b.res"},
       1,
       std::string("changed \"Help\": 3 lines -> 4 lines; line 2: \"b\" -> \"B\"\nadded \"New\": ") + kList3 +
           "\nremoved \"Old\": " + kList3 + "\n",
       ""},
      {"LineAdded",
       {{"ab.txt", "a.res", "K"}, {"abc.txt", "b.res", "K"}},
       {"diff", "a.res", "b.res"},
       1,
       "changed \"K\": 2 lines -> 3 lines; line 3: none -> \"c\"\n",
       ""},
      {"LineRemoved",
       {{"abc.txt", "a.res", "K"}, {"ab.txt", "b.res", "K"}},
       {"diff", "a.res", "b.res"},
       1,
       "changed \"K\": 3 lines -> 2 lines; line 3: \"c\" -> none\n",
       ""},
      {"KeysAndLinesShownAsListShowsThem",
       {{"ab.txt", "a.res", "K\x01\xC3\xBC"}, {"odd.txt", "b.res", "K\x01\xC3\xBC"}},
       {"diff", "a.res", "b.res"},
       1,
       "changed \"K\\x01\xC3\xBC\": 2 lines -> 1 line; line 1: \"a\" -> \"\xC3\xBC\\x01\"\n",
       ""},
      {"StreamFiles",
       {{"abc.txt", "a.STR"}, {"aBcd.txt", "b.STR"}},
       {"diff", "a.STR", "b.STR"},
       1,
       "changed stream record: 3 lines -> 4 lines; line 2: \"b\" -> \"B\"\n",
       ""},
      {"StreamAndResourceFile",
       {{"abc.txt", "a.STR"}, {"abc.txt", "b.res", "Txt"}},
       {"diff", "a.STR", "b.res"},
       1,
       "\"a.STR\" is a stream file, \"b.res\" a resource file\n",
       ""},
      {"MissingFile",
       {{"abc.txt", "a.res", "Help"}},
       {"diff", "a.res", "gone.res"},
       2,
       "",
       "marvek-dump: gone.res: cannot be opened: No such file or directory\n"},
      {"NoMarvekFile",
       {{"abc.txt", "a.res", "Help"}},
       {"diff", "junk", "a.res"},
       2,
       "",
       "marvek-dump: junk: not a resource or stream file: it holds no resource part, and what it begins "
       "with, \"Hello, world\\x0D\\x0A\", is no object record of a registered type (TypeId 25928)\n"},
      {"OneFile",
       {},
       {"diff", "a.res"},
       2,
       "",
       "marvek-dump: diff takes two files\nTry 'marvek-dump --help'.\n"},
      {"ThreeFiles",
       {},
       {"diff", "a.res", "b.res", "c.res"},
       2,
       "",
       "marvek-dump: diff takes two files\nTry 'marvek-dump --help'.\n"},
  };
}

class DumpDiffTest : public ::testing::TestWithParam<DiffCase> {};

TEST_P(DumpDiffTest, TellsItemsAddedRemovedAndChanged) {
  const DiffCase& c = GetParam();
  ScratchFolder folder;
  for (const auto& [name, bytes] : kTexts) WriteWholeFile(folder / name, bytes);
  for (const auto& store : c.Stores) {
    CliResult made = RunIn(folder, MarvekPath(), store);
    // Ends the test here, since a diff of files that were not made as the row says would tell
    // nothing.
    ASSERT_EQ(made.ExitCode, 0) << made.Console;
  }
  // Read after the stores and before the diff, so that a difference found at the end can only come
  // from the diff.
  std::string aBefore = ReadWholeFile(folder / "a.res");
  std::string bBefore = ReadWholeFile(folder / "b.res");
  // Run inside the folder with bare file names, because the expected messages repeat the names as
  // they were given.
  CliResult r = RunIn(folder, MARVEK_DUMP_BINARY, c.Args);
  EXPECT_EQ(r.ExitCode, c.ExitCode);
  EXPECT_EQ(r.Console, c.Output);
  EXPECT_EQ(r.ErrorOutput, c.ErrorOutput);
  EXPECT_EQ(ReadWholeFile(folder / "a.res"), aBefore);
  EXPECT_EQ(ReadWholeFile(folder / "b.res"), bBefore);
}

// Name becomes part of the test's name, so it must be unique among the rows and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DumpDiffTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace marvek::testing
