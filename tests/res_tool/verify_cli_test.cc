// SPDX-License-Identifier: MIT
// marvek-res verify end to end: a file that build (or marvek runs from a
// missing file) made from the texts verifies with exit code 0 and no word;
// every way a file can stray from its texts is told as the first item that
// differs, with exit code 1; nothing is ever written.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

using Files = std::map<std::string, std::string>;

// Running with the scratch folder as working directory lets the cases use bare names such as
// f.res, so the expected messages hold no path that changes from run to run.
CliResult RunIn(const std::string& folder, const std::string& program, const std::vector<std::string>& args) {
  CliCase run;
  run.Program = program;
  run.Args = args;
  run.InFolder = folder;
  return RunCli(run);
}

// Every file of a flat folder, by name, with its bytes.
Files FolderFiles(const std::string& folder) {
  Files files;
  // The names are split at spaces, so a file whose own name holds a space would be read as two;
  // the cases keep to names without one.
  std::string names = NamesIn(folder);
  // For "a.txt b.txt" the first space is at 5, giving a.txt and a next start of 6; the second
  // search finds none, end becomes 11, and the next start of 12 ends the loop. An empty string
  // gives an empty map.
  for (std::size_t at = 0; at < names.size();) {
    std::size_t end = names.find(' ', at);
    // The last name has no space behind it. Left at npos, end + 1 would wrap to 0 and the loop
    // would start over without end.
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(at, end - at);
    files[name] = ReadWholeFile(folder + "/" + name);
    at = end + 1;
  }
  return files;
}

struct VerifyCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* Name;
  // What is in the folder before the file is made.
  Files Texts;
  // How the file is made: marvek-res (or marvek, when the first word is
  // "marvek") runs, in turn, in the folder.
  std::vector<std::vector<std::string>> Making;
  // Files changed after the file was made.
  Files Changed;
  // Starts with the command word verify, since the list is handed to marvek-res as it stands.
  std::vector<std::string> VerifyArgs;
  // 0 when file and texts agree, 1 when they differ or one of them cannot be read, 2 when the
  // command line itself is wrong.
  int ExitCode;
  // Compared as a whole, so a change of wording in a message must be made here too; empty means
  // that nothing may be said.
  std::string ErrorOutput;
};

// lf.txt ends its lines in LF alone: one line by default, two with --line-ends any. The line end
// cases rest on that difference.
const Files kTexts = {{"a.txt", "one\r\ntwo\r\n"}, {"b.txt", "bee\r\n"}, {"lf.txt", "x\ny\n"}};

std::vector<VerifyCase> Cases() {
  // The usual making stores A before B; the order matters, as a file with the same two items
  // stored B first must fail to verify.
  std::vector<std::string> build = {"build", "f.res", "a.txt", "A", "b.txt", "B"};
  return {
      {"EqualToBuild", kTexts, {build}, {}, {"verify", "f.res", "a.txt", "A", "b.txt", "B"}, 0, ""},
      {"EqualToMarvekRuns",
       kTexts,
       {{"marvek", "a.txt", "f.res", "A"}, {"marvek", "b.txt", "f.res", "B"}},
       {},
       {"verify", "f.res", "a.txt", "A", "b.txt", "B"},
       0,
       ""},
      {"ItemListAndOptionsInAnyOrder",
       kTexts,
       {build},
       {{"items.list", "a.txt\tA\nb.txt\tB\n"}},
       {"verify", "--quiet", "f.res", "--items", "items.list"},
       0,
       ""},
      {"LineChanged",
       kTexts,
       {build},
       {{"a.txt", "one\r\nTWO\r\n"}},
       {"verify", "f.res", "a.txt", "A", "b.txt", "B"},
       1,
       "marvek-res: f.res: item \"A\": other lines: 2 lines where the texts give 2; line 2 is \"two\" where "
       "the texts give \"TWO\"\n"},
      {"LineAdded",
       kTexts,
       {build},
       {{"b.txt", "bee\r\nhive\r\n"}},
       {"verify", "f.res", "a.txt", "A", "b.txt", "B"},
       1,
       "marvek-res: f.res: item \"B\": other lines: 1 line where the texts give 2; line 2 is missing\n"},
      {"LineRemoved",
       kTexts,
       {build},
       {{"a.txt", "one\r\n"}},
       {"verify", "f.res", "a.txt", "A", "b.txt", "B"},
       1,
       "marvek-res: f.res: item \"A\": other lines: 2 lines where the texts give 1; line 2 is one too "
       "many\n"},
      {"ItemMissingFromFile",
       kTexts,
       {{"build", "f.res", "a.txt", "A"}},
       {},
       {"verify", "f.res", "a.txt", "A", "b.txt", "B"},
       1,
       "marvek-res: f.res: item \"B\": missing; the texts give it\n"},
      {"ItemTooMany",
       kTexts,
       {build},
       {},
       {"verify", "f.res", "b.txt", "B"},
       1,
       "marvek-res: f.res: item \"A\": not given by the texts\n"},
      {"SameItemsInAnotherOrder",
       kTexts,
       {{"build", "f.res", "b.txt", "B", "a.txt", "A"}},
       {},
       {"verify", "f.res", "a.txt", "A", "b.txt", "B"},
       1,
       "marvek-res: f.res: the same items as the texts give, in another order or with other bytes around "
       "them: the bytes first differ at offset 14\n"},
      {"ReplacedRecordLeftBehind",
       kTexts,
       {{"marvek", "b.txt", "f.res", "A"}, {"marvek", "a.txt", "f.res", "A"}},
       {},
       {"verify", "f.res", "a.txt", "A"},
       1,
       "marvek-res: f.res: the same items as the texts give, in another order or with other bytes around "
       "them: the bytes first differ at offset 4\n"},
      {"LineEndsOptionCounts",
       kTexts,
       {{"build", "--line-ends", "any", "f.res", "lf.txt", "L"}},
       {},
       {"verify", "f.res", "lf.txt", "L"},
       1,
       "marvek-res: lf.txt(1): Lines end in CR LF, and this text holds an LF alone, which stays in the line; "
       "convert the text first (sed 's/$/\\r/' or unix2dos), or read it with --line-ends any, as marvek(1) "
       "shows.\n"
       "marvek-res: f.res: item \"L\": other lines: 2 lines where the texts give 1; line 1 is \"x\" where "
       "the "
       "texts give \"x\\x0Ay\\x0A\"\n"},
      {"LineEndsOptionGiven",
       kTexts,
       {{"build", "--line-ends", "any", "f.res", "lf.txt", "L"}},
       {},
       {"verify", "--line-ends=any", "f.res", "lf.txt", "L"},
       0,
       ""},
      {"FileMissing",
       kTexts,
       {},
       {},
       {"verify", "f.res", "a.txt", "A"},
       1,
       "marvek-res: f.res: cannot be opened: No such file or directory\n"},
      {"StreamFile",
       kTexts,
       {{"marvek", "a.txt", "f.res.STR"}},
       {},
       {"verify", "f.res.STR", "a.txt", "A"},
       1,
       "marvek-res: f.res.STR: a stream file, where the texts give a resource file\n"},
      {"TextMissing",
       kTexts,
       {build},
       {},
       {"verify", "f.res", "a.txt", "A", "gone.txt", "G"},
       1,
       "marvek-res: gone.txt: cannot be read: No such file or directory; f.res is unchanged\n"},
      {"NoPairs",
       kTexts,
       {build},
       {},
       {"verify", "f.res"},
       2,
       "marvek-res: verify takes TEXT KEY pairs or --items\nTry 'marvek-res --help'.\n"},
      {"UnknownOption",
       kTexts,
       {build},
       {},
       {"verify", "f.res", "--strange", "a.txt", "A"},
       2,
       "marvek-res: unknown option: \"--strange\"\nTry 'marvek-res --help'.\n"},
  };
}

class VerifyCliTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyCliTest, TellsTheFirstDifferenceAndWritesNothing) {
  const VerifyCase& c = GetParam();
  ScratchFolder folder;
  for (const auto& [name, bytes] : c.Texts) WriteWholeFile(folder / name, bytes);
  for (const auto& args : c.Making) {
    // The first word only picks the program. {"marvek", "a.txt", "f.res", "A"} runs marvek with
    // the last three words, while a list starting with build goes whole to marvek-res, build being
    // its command.
    bool marvek = args[0] == "marvek";
    std::vector<std::string> rest(args.begin() + (marvek ? 1 : 0), args.end());
    CliResult made = RunIn(folder.Path(), marvek ? MarvekPath() : MARVEK_RES_BINARY, rest);
    // A making that failed would leave a wrong file or none, and verify could then fail for a
    // reason the case does not mean, so the test stops here.
    ASSERT_EQ(made.ExitCode, 0) << made.Console << made.ErrorOutput;
  }
  // Written only after the making, so that f.res still holds the old lines: in LineAdded it has
  // "bee" alone while b.txt now gives "bee" and "hive". A name not there before, such as
  // items.list, is simply added.
  for (const auto& [name, bytes] : c.Changed) WriteWholeFile(folder / name, bytes);
  // Taken after the changes and right before verify, so that any difference found later comes from
  // verify alone.
  Files before = FolderFiles(folder.Path());
  CliResult verified = RunIn(folder.Path(), MARVEK_RES_BINARY, c.VerifyArgs);
  EXPECT_EQ(verified.ExitCode, c.ExitCode);
  EXPECT_EQ(verified.ErrorOutput, c.ErrorOutput);
  // Differences and errors go to standard error; the console stays empty even when verify fails.
  EXPECT_EQ(verified.Console, "");
  // Comparing the maps finds a file that was added, removed or given other bytes, f.res and the
  // texts alike; a rewrite with the same bytes would not show.
  EXPECT_EQ(FolderFiles(folder.Path()), before);
}

// Names each test after its case instead of its position, as in
// Cases/VerifyCliTest.TellsTheFirstDifferenceAndWritesNothing/LineAdded, so a filter for one case
// still fits when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyCliTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace marvek::testing
