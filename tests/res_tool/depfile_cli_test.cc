// SPDX-License-Identifier: MIT
// --depfile end to end: build, add and verify name the resource file as the
// target and every text and item list read as prerequisites, once each, in
// Make's syntax with the escapes Make and Ninja read back; a run that fails
// leaves the depfile as it was; a depfile that is a file of the run, or a
// name no escape can say, is refused with nothing written.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

using Files = std::map<std::string, std::string>;

struct DepfileCase {
  const char* Name;
  Files Before;
  std::vector<std::string> Args;
  int ExitCode;
  std::string ErrorOutput;
  // The depfile's bytes after the run; absent: no file dep.d at all.
  const char* Depfile;
};

const char* const kOldRule = "old rule\n";

std::vector<DepfileCase> Cases() {
  Files texts = {{"a.txt", "one\r\n"}, {"b.txt", "two\r\n"}};
  Files odd = {{"we ird/a#b:c$d.txt", "x\r\n"},
               {"back\\ slash.txt", "y\r\n"},
               {"back\\slash.txt", "z\r\n"},
               {"tab\there.txt", "t\r\n"}};
  Files listed = texts;
  listed["items.list"] = "b.txt\tB\na.txt\tA2\n";
  listed["more.list"] = "a.txt\tA3\n";
  Files withOld = texts;
  withOld["dep.d"] = kOldRule;
  return {
      {"Build",
       texts,
       {"build", "f.res", "a.txt", "A", "b.txt", "B", "--depfile", "dep.d"},
       0,
       "",
       "f.res: \\\n  a.txt \\\n  b.txt\n"},
      {"AddWithJoinedValue",
       texts,
       {"add", "--depfile=dep.d", "f.res", "a.txt", "A"},
       0,
       "",
       "f.res: \\\n  a.txt\n"},
      {"VerifyThatFails",
       texts,
       {"verify", "f.res", "a.txt", "A", "--depfile", "dep.d"},
       1,
       "marvek-res: f.res: cannot be opened: No such file or directory\n",
       nullptr},
      {"ListsAndTextsOnceEach",
       listed,
       {"build", "f.res", "a.txt", "A", "--items", "items.list", "--items", "more.list", "--depfile",
        "dep.d"},
       0,
       "",
       "f.res: \\\n  a.txt \\\n  b.txt \\\n  items.list \\\n  more.list\n"},
      {"Escapes",
       odd,
       {"build", "out dir#1:x$.res", "we ird/a#b:c$d.txt", "W", "back\\ slash.txt", "S", "back\\slash.txt",
        "T", "--depfile", "dep.d"},
       0,
       "",
       "out\\ dir\\#1\\:x$$.res: \\\n  we\\ ird/a\\#b\\:c$$d.txt \\\n  back\\\\\\ slash.txt \\\n  "
       "back\\slash.txt\n"},
      {"TabInATextIsRefused",
       odd,
       {"build", "f.res", "tab\there.txt", "T", "--depfile", "dep.d"},
       1,
       "marvek-res: dep.d: not written: the name of the text \"tab\\x09here.txt\" holds a TAB, CR or LF\n",
       nullptr},
      {"FailedBuildLeavesTheOldRule",
       withOld,
       {"build", "f.res", "gone.txt", "G", "--depfile", "dep.d"},
       1,
       "marvek-res: gone.txt: cannot be read: No such file or directory; f.res is unchanged\n",
       kOldRule},
      {"NoValue",
       texts,
       {"build", "f.res", "a.txt", "A", "--depfile"},
       2,
       "marvek-res: an option lacks its value: \"--depfile\"\nTry 'marvek-res --help'.\n",
       nullptr},
  };
}

class DepfileCliTest : public ::testing::TestWithParam<DepfileCase> {};

TEST_P(DepfileCliTest, NamesWhatTheRunRead) {
  const DepfileCase& c = GetParam();
  CliCase run;
  run.Program = MARVEK_RES_BINARY;
  run.Args = c.Args;
  run.Files = c.Before;
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, c.ExitCode);
  EXPECT_EQ(r.ErrorOutput, c.ErrorOutput);
  auto dep = r.FilesAfter.find("dep.d");
  if (c.Depfile == nullptr) {
    EXPECT_EQ(dep, r.FilesAfter.end());
  } else {
    ASSERT_NE(dep, r.FilesAfter.end());
    EXPECT_EQ(dep->second, c.Depfile);
  }
  // Nothing but the resource file and the depfile is new.
  for (const auto& [name, bytes] : r.FilesAfter) {
    if (name == "dep.d" || name.find(".res") != std::string::npos || name.back() == '/') continue;
    auto before = c.Before.find(name);
    ASSERT_NE(before, c.Before.end()) << name;
    EXPECT_EQ(bytes, before->second) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DepfileCliTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A depfile that would stand where the run's own files stand is not
// written: neither the resource file nor a text is ever overwritten.
TEST(DepfileCliTest, NeverReplacesAFileOfTheRun) {
  struct Refusal {
    std::vector<std::string> Args;
    std::string ErrorOutput;
  };
  const Refusal refusals[] = {
      {{"build", "f.res", "a.txt", "A", "--depfile", "a.txt"},
       "marvek-res: a.txt: not written: it is \"a.txt\", which the run reads\n"},
      {{"add", "f.res", "a.txt", "A", "--depfile", "f.res"},
       "marvek-res: f.res: not written: it is \"f.res\", the resource file itself\n"},
      {{"build", "f.res", "--items", "items.list", "--depfile", "./items.list"},
       "marvek-res: ./items.list: not written: it is \"items.list\", which the run reads\n"},
  };
  for (const Refusal& refusal : refusals) {
    CliCase run;
    run.Program = MARVEK_RES_BINARY;
    run.Args = refusal.Args;
    run.Files = {{"a.txt", "one\r\n"}, {"items.list", "a.txt\tA\n"}};
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1) << refusal.Args[4];
    EXPECT_EQ(r.ErrorOutput, refusal.ErrorOutput);
    EXPECT_EQ(r.FilesAfter["a.txt"], "one\r\n");
    EXPECT_EQ(r.FilesAfter["items.list"], "a.txt\tA\n");
    ASSERT_EQ(r.FilesAfter.count("f.res"), 1U);
    EXPECT_EQ(r.FilesAfter["f.res"].find("a.txt"), std::string::npos) << "the rule went into f.res";
  }
}

// A depfile that cannot be written whole (a full disk), or whose run is
// stopped while it is written, is not half written: the old rule stays.
TEST(DepfileCliTest, FailedWriteLeavesTheOldRule) {
  // The new file is written without a name: its write is the run's third,
  // behind the two of the resource file.
  for (const char* fault : {"fail:write:3:ENOSPC", "fail:rename:1:EIO@/dep.d", "stop:link:1@dep.d~"}) {
    CliCase run;
    run.Program = MARVEK_RES_BINARY;
    run.Args = {"build", "f.res", "a.txt", "A", "--depfile", "dep.d"};
    run.Files = {{"a.txt", "one\r\n"}, {"dep.d", kOldRule}};
    run.Faults = fault;
    CliResult r = RunCli(run);
    EXPECT_NE(r.ExitCode, 0) << fault;
    EXPECT_EQ(r.FilesAfter["dep.d"], kOldRule) << fault;
    for (const auto& [name, bytes] : r.FilesAfter)
      EXPECT_TRUE(name == "a.txt" || name == "dep.d" || name == "f.res") << fault << ": " << name << " left";
    EXPECT_EQ(r.FilesAfter["f.res"].size(), 49U) << fault << ": the resource file is not whole";
  }
}

// A verify that finds the file as built names the same prerequisites as
// the build did.
TEST(DepfileCliTest, VerifyNamesWhatBuildNamed) {
  ScratchFolder folder;
  WriteWholeFile(folder / "a.txt", "one\r\n");
  WriteWholeFile(folder / "items.list", "a.txt\tB\n");
  for (const char* command : {"build", "verify"}) {
    CliCase run;
    run.Program = MARVEK_RES_BINARY;
    run.Args = {command,   "f.res",      "a.txt",     "A",
                "--items", "items.list", "--depfile", std::string(command) + ".d"};
    run.InFolder = folder.Path();
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 0) << command << r.ErrorOutput;
  }
  EXPECT_EQ(ReadWholeFile(folder / "verify.d"), "f.res: \\\n  a.txt \\\n  items.list\n");
  EXPECT_EQ(ReadWholeFile(folder / "verify.d"), ReadWholeFile(folder / "build.d"));
}

}  // namespace
}  // namespace marvek::testing
