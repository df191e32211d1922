// SPDX-License-Identifier: MIT
// End to end: the program storing a text file's lines as an item of a
// resource file, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/executable_image.h"
#include "support/hello_store_cases.h"
#include "support/resource_layout.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

const char kHelloText[] = "Hello\r\n";

const std::string kHelloPart = HelloPart();

const char kOpenFailure[] = "On opening the resource file ! ";
const char kWriteFailure[] = "On writing the resource file ! ";

// One run of "marvek help <output> [key]" over help.TXT and, when given,
// an existing output file.
CliResult StoreRun(const std::string& text, const std::string& output, const std::string* before,
                   const std::vector<std::string>& key = {}, ConsoleKind console = ConsoleKind::File) {
  CliCase run;
  run.Args = {"help", output};
  run.Args.insert(run.Args.end(), key.begin(), key.end());
  run.Files["help.TXT"] = text;
  if (before != nullptr) run.Files[output] = *before;
  run.Console = console;
  return RunCli(run);
}

std::string OutputOf(const CliResult& r, const std::string& name = "out.res") {
  auto found = r.FilesAfter.find(name);
  return found == r.FilesAfter.end() ? std::string("<missing>") : found->second;
}

// The shared table of stores, run as a user runs them.
class ResourceOutputStoreTable : public ::testing::TestWithParam<HelloStoreCase> {};

TEST_P(ResourceOutputStoreTable, GivesTheTableBytes) {
  const HelloStoreCase& c = GetParam();
  std::vector<std::string> key;
  if (!c.Key.empty()) key.push_back(c.Key);
  CliResult r = StoreRun(kHelloText, "out.res", c.Before.empty() ? nullptr : &c.Before, key);
  EXPECT_EQ(r.ExitCode, 0) << r.Console;
  EXPECT_EQ(HexDump(OutputOf(r)), HexDump(c.After));
}

INSTANTIATE_TEST_SUITE_P(Stores, ResourceOutputStoreTable, ::testing::ValuesIn(HelloStoreCases()),
                         [](const ::testing::TestParamInfo<HelloStoreCase>& info) {
                           return info.param.Name;
                         });

TEST(ResourceOutputTest, UpperCaseExtensionAndAKeyOf255Bytes) {
  std::string key(255, 'k');
  CliResult r = StoreRun(kHelloText, "OUT.Res", nullptr, {key});
  ASSERT_EQ(r.ExitCode, 0) << r.Console;
  ReferenceResourceFile model;
  model.Run(key, StringListRecord({"Hello"}));
  EXPECT_EQ(HexDump(OutputOf(r, "OUT.Res")), HexDump(model.Bytes()));
  EXPECT_EQ(OutputOf(r, "OUT.Res").size(), 12u + 14 + 6 + 264 + 1 + 8);
}

// A key is stored behind a length byte: one of 256 bytes or more is refused
// before anything is read, so that two long keys cannot replace each
// other's item, and the resource file stays as it was.
TEST(ResourceOutputTest, AKeyOver255BytesIsRefusedAndTheFileUntouched) {
  const std::string diagnostic = "Error:  Item name longer than 255 bytes.";
  for (std::size_t length : {256u, 300u, 5000u}) {
    SCOPED_TRACE(length);
    // Into a file that holds the item its first 255 bytes would name.
    std::string before = kHelloPart;
    CliResult r =
        StoreRun("two\r\nlines\r\n", "out.res", &before, {std::string(length, 'k')}, ConsoleKind::Terminal);
    EXPECT_EQ(r.ExitCode, 1);
    ASSERT_GE(r.Console.size(), diagnostic.size()) << r.Console;
    EXPECT_EQ(r.Console.substr(r.Console.size() - diagnostic.size()), diagnostic);
    EXPECT_EQ(r.Console.find("help.TXT (1)"), std::string::npos) << "nothing is read";
    EXPECT_EQ(HexDump(OutputOf(r)), HexDump(before));
    // And no file is created when there is none.
    CliResult fresh = StoreRun(kHelloText, "out.res", nullptr, {std::string(length, 'k')});
    EXPECT_EQ(fresh.ExitCode, 1);
    EXPECT_EQ(fresh.FilesAfter.count("out.res"), 0u);
  }
  // A stream file has no item name: a long third word is ignored there.
  CliResult stream = StoreRun(kHelloText, "out.str", nullptr, {std::string(256, 'k')});
  EXPECT_EQ(stream.ExitCode, 0);
  EXPECT_EQ(stream.FilesAfter.count("out.str"), 1u);
}

// Many runs into one file, each fed the file the one before left, checked
// against the layout model after every run.
TEST(ResourceOutputTest, RunsInSequenceMatchTheLayoutModel) {
  struct Step {
    std::vector<std::string> Lines;
    std::string Key;  // empty: the default "Txt"
  };
  std::vector<Step> steps;
  for (int i = 0; i < 10; ++i) steps.push_back({{"line " + std::to_string(i)}, "K" + std::to_string(i)});
  steps.push_back({{"the default key"}, ""});
  steps.push_back({{"K3 again", "with", "three lines"}, "K3"});
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) many.push_back(std::string(i + 1, static_cast<char>('a' + i)));
  steps.push_back({many, "Txt"});
  steps.push_back({{"lower"}, "txt"});

  ReferenceResourceFile model;
  std::string file;
  bool exists = false;
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("run " + std::to_string(++n));
    std::string text;
    for (const std::string& line : step.Lines) text += line + "\r\n";
    std::vector<std::string> key;
    if (!step.Key.empty()) key.push_back(step.Key);
    CliResult r = StoreRun(text, "out.res", exists ? &file : nullptr, key);
    ASSERT_EQ(r.ExitCode, 0) << r.Console;
    model.Run(step.Key.empty() ? "Txt" : step.Key, StringListRecord(step.Lines));
    file = OutputOf(r);
    ASSERT_EQ(HexDump(file), HexDump(model.Bytes()));
    if (n == 9) {
      // Nine keys: the index has grown from 8 to 16 slots.
      std::size_t indexAt = static_cast<std::size_t>(Le32At(file, 8));
      EXPECT_EQ(HexDump(file.substr(indexAt, 6)), HexDump(Le16(9) + Le16(16) + Le16(8)));
    }
    exists = true;
  }
  // Twelve keys: the index grew past 8 on a later load.
  EXPECT_EQ(model.Capacity(), 16);
}

// The index grows by 8 slots at a time up to the 16380 it can hold: the
// store that brings a full 16376-slot index to 16377 items grows it to
// 16380, not 16384, and the next store fills it.
TEST(ResourceOutputTest, TheIndexGrowsToTheMostItHoldsAndNoFurther) {
  ReferenceResourceFile model;
  model.BeginRun();
  char key[16];
  for (int i = 0; i < 16376; ++i) {
    std::snprintf(key, sizeof key, "K%05d", i);
    model.Store(key, StringListRecord({"x"}));
  }
  model.EndRun();
  ASSERT_EQ(model.Capacity(), 16376);
  std::string file = model.Bytes();
  for (const char* added : {"Z1", "Z2", "Z3", "Z4"}) {
    SCOPED_TRACE(added);
    CliResult r = StoreRun("y\r\n", "out.res", &file, {added});
    ASSERT_EQ(r.ExitCode, 0) << r.Console;
    model.Run(added, StringListRecord({"y"}));
    file = OutputOf(r);
    // Compared as a whole, not printed: the file holds 300 KB.
    ASSERT_TRUE(file == model.Bytes())
        << "the file differs from the model; sizes " << file.size() << " and " << model.Bytes().size();
  }
  std::size_t indexAt = static_cast<std::size_t>(Le32At(file, 8));
  EXPECT_EQ(HexDump(file.substr(indexAt, 6)), HexDump(Le16(16380) + Le16(16380) + Le16(8)));
}

// An executable image of `size` bytes with its page fields and the
// relocation table offset; the field at 0x3C names a new header.
std::string Executable(int size, int relocationOffset, int newHeader = 0) {
  return ExecutableImage(size, relocationOffset, newHeader, "\x90");
}

TEST(ResourceOutputTest, PartsAreFoundOrPlacedBehindOtherData) {
  std::string dos = Executable(1000, 0x1C);
  std::string ne = Executable(0x300, 0x40, 0x80);
  ne.replace(0x80, 2, "NE");
  std::string overlays = "FBOV" + Le32(4) + "data" + "FBOV" + Le32(0);
  struct Case {
    const char* Name;
    std::string Before;     // what the file holds before the first run
    std::int32_t Base;      // where its part begins
    std::string Untouched;  // the bytes in front of the part
  };
  std::vector<Case> cases = {
      {"dos executable alone", dos, 1000, dos},
      {"dos executable with a part", dos + kHelloPart, 1000, dos},
      {"ne executable with a part", ne + kHelloPart, 0x300, ne},
      {"ne executable without a part", ne, 0x300, ne},
      {"two overlays in front of a part", overlays + kHelloPart, 20, overlays},
      {"two overlays that end the file", overlays, 20, overlays},
  };
  // Bytes the walk cannot pass (plain text, an unknown block) are refused,
  // not written over: resource_refusal_test.cc.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CliResult r = StoreRun("two\r\nlines\r\n", "prog.res", &c.Before, {"Doc"});
    ASSERT_EQ(r.ExitCode, 0) << r.Console;
    std::string after = OutputOf(r, "prog.res");
    EXPECT_EQ(HexDump(after.substr(0, c.Base)), HexDump(c.Untouched));

    // The model starts from the bytes in front of the part and, when the
    // file held the Hello part, stores that first.
    bool hadPart = c.Before.find("FBPR") != std::string::npos;
    ReferenceResourceFile model(c.Before.substr(0, hadPart ? c.Base : c.Before.size()), c.Base);
    if (hadPart) {
      model.Run("Txt", StringListRecord({"Hello"}));
    }
    model.Run("Doc", StringListRecord({"two", "lines"}));
    EXPECT_EQ(HexDump(after), HexDump(model.Bytes()));
  }
}

TEST(ResourceOutputTest, OutputThatCannotBeOpenedIsAnErrorWithTheReadingContext) {
  struct Case {
    const char* Text;
    std::string Diagnostic;
  };
  for (const Case& c :
       {Case{"one\r\ntwo\r\nthree\r\n", std::string("Error: help.TXT(3): ") + kOpenFailure + "\r\n"},
        Case{"", std::string("Error: help.TXT ") + kOpenFailure}}) {
    SCOPED_TRACE(c.Diagnostic);
    CliCase run;
    run.Args = {"help", "out.res"};
    run.Files["help.TXT"] = c.Text;
    run.Console = ConsoleKind::Terminal;
    run.Prepare = [](const std::string& folder) { ASSERT_EQ(mkdir((folder + "/out.res").c_str(), 0755), 0); };
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1);
    // Nothing follows the diagnostic.
    ASSERT_GE(r.Console.size(), c.Diagnostic.size()) << r.Console;
    EXPECT_EQ(r.Console.substr(r.Console.size() - c.Diagnostic.size()), c.Diagnostic);
    EXPECT_EQ(r.FilesAfter.count("out.res/"), 1u);
  }
}

TEST(ResourceOutputTest, BrokenFilesAreReportedAndLeftExactlyAsTheyWere) {
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  std::vector<Case> cases = {
      {"index beyond the end of the file", Changed(kHelloPart, 8, Le32(5000))},
      {"index cut short", kHelloPart.substr(0, 44)},
      {"trailer pointing at itself", "FBBL" + Le32(8) + "rest of the file"},
      {"trailer pointing before the start", "FBBL" + Le32(1000) + "rest of the file"},
      {"ne executable whose trailer points at itself",
       [] {
         std::string ne = Executable(0x200, 0x40, 0x80);
         ne.replace(0x80, 2, "NE");
         return ne + "FBBL" + Le32(8);
       }()},
      {"executable header cut short", "MZ" + std::string(40, '\x01')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CliResult r = StoreRun(kHelloText, "out.res", &c.Bytes, {}, ConsoleKind::Terminal);
    EXPECT_EQ(r.ExitCode, 1);
    std::string diagnostic = std::string("Error: help.TXT(1): ") + kOpenFailure + "\r\n";
    ASSERT_GE(r.Console.size(), diagnostic.size()) << r.Console;
    EXPECT_EQ(r.Console.substr(r.Console.size() - diagnostic.size()), diagnostic);
    EXPECT_EQ(HexDump(OutputOf(r)), HexDump(c.Bytes));
  }
}

TEST(ResourceOutputTest, WriteFailureAfterOpeningIsAnError) {
  CliCase run;
  run.Args = {"help", "out.res"};
  run.Files["help.TXT"] = kHelloText;
  run.Console = ConsoleKind::Terminal;
  run.Prepare = [](const std::string& folder) {
    ASSERT_EQ(symlink("/dev/full", (folder + "/out.res").c_str()), 0);
  };
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  std::string diagnostic = std::string("Error: help.TXT(1): ") + kWriteFailure + "\r\n";
  ASSERT_GE(r.Console.size(), diagnostic.size()) << r.Console;
  EXPECT_EQ(r.Console.substr(r.Console.size() - diagnostic.size()), diagnostic);
  EXPECT_EQ(r.FilesAfter.count("out.res@"), 1u);
}

}  // namespace
}  // namespace marvek::testing
