// SPDX-License-Identifier: MIT
// A look at a name (stat) that fails for a reason other than a missing
// file is no answer that the name is free: each check a run makes by such a
// look before it writes (the output is not the text, the output's kind, an
// extracted name free of the run's earlier files and of the file read) ends
// the run, told, with every file left as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/resource_layout.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

using Files = std::map<std::string, std::string>;

struct FailingLook {
  const char* Name;
  std::string Program;  // empty: marvek
  std::vector<std::string> Args;
  std::string Faults;  // the look that fails
  std::string Console;
  std::string ErrorOutput;
  Files Written;  // files the run leaves beside those it began with
};

const std::string kBanner =
    "Marvek  Version 1.0  Copyright (C) 2026 The Marvek developers, all rights reserved \r\n\r\n";

Files Before() {
  return {{"text.txt", "one\r\ntwo\r\n"},
          {"out.STR", StringListRecord({"old stream bytes"})},
          {"out.res", StoreRun("", {{"Alpha", {"a"}}, {"Beta", {"b"}}})},
          {"items/keep", "kept\n"}};
}

const std::vector<FailingLook>& Cases() {
  static const std::vector<FailingLook> cases = {
      // Whether the output is the text itself, by the text's status...
      {"TheTextBeforeAStreamFile",
       "",
       {"text.txt", "out.STR"},
       "fail:stat:2:1:EIO@/text.txt",
       "Error:  File text.txt cannot be read: Input/output error." + kBanner,
       "",
       {}},
      // ... and the output's.
      {"TheStreamFile",
       "",
       {"text.txt", "out.STR"},
       "fail:stat:1:1:EIO@/out.STR",
       "Warning:  The stream file out.STR cannot be looked at: Input/output error. Error:  On writing the "
       "stream "
       "file ! " +
           kBanner,
       "",
       {}},
      {"TheResourceFileBeforeTheText",
       "",
       {"text.txt", "out.res", "Gamma"},
       "fail:stat:1:1:EIO@/out.res",
       "Warning:  The resource file out.res cannot be looked at: Input/output error. Error:  On opening the "
       "resource file ! " +
           kBanner,
       "",
       {}},
      // Whether the resource file is there, before it is opened or made.
      {"TheResourceFileBeforeItIsOpened",
       "",
       {"text.txt", "out.res", "Gamma"},
       "fail:stat:2:1:EIO@/out.res",
       "Warning: text.txt(2): The resource file out.res cannot be looked at: Input/output error. \r\nError: "
       "text.txt(2): On opening the resource file ! \r\n" +
           kBanner + "\r\ntext.txt (1)\rtext.txt (2)\r",
       "",
       {}},
      {"TheNewResourceFileBeforeItIsMade",
       "",
       {"text.txt", "new.res", "Gamma"},
       "fail:stat:2:1:EIO@/new.res",
       "Warning: text.txt(2): The resource file new.res cannot be looked at: Input/output error. \r\nError: "
       "text.txt(2): On opening the resource file ! \r\n" +
           kBanner + "\r\ntext.txt (1)\rtext.txt (2)\r",
       "",
       {}},
      // Whether a text is the resource file itself, by the file's status.
      {"TheResourceFileBeforeItsTextsAreRead",
       MARVEK_RES_BINARY,
       {"add", "out.res", "text.txt", "Gamma"},
       "fail:stat:1:1:EIO@/out.res",
       "",
       "marvek-res: text.txt: cannot be told apart from the resource file: Input/output error; out.res is "
       "unchanged\n",
       {}},
      // Whether the depfile is a file of the run, by its status: the store
      // is made, the depfile not written.
      {"TheDepfileBeforeItIsWritten",
       MARVEK_RES_BINARY,
       {"add", "out.res", "text.txt", "Gamma", "--depfile", "dep.d"},
       "fail:stat:1:1:EIO@/dep.d",
       "",
       "marvek-res: dep.d: cannot be written: Input/output error\n",
       {{"out.res",
         StoreRun(StoreRun("", {{"Alpha", {"a"}}, {"Beta", {"b"}}}), {{"Gamma", {"one", "two"}}})}}},
      // Whether an extracted name is that of an earlier file of the run or
      // of the file read: the item is not written, the others are.
      {"AnExtractedNameBeforeItIsWritten",
       MARVEK_DUMP_BINARY,
       {"extract", "out.res", "items"},
       "fail:stat:1:1:EIO@/items/Beta.txt",
       "",
       "marvek-dump: out.res: item \"Beta\": cannot write \"items/Beta.txt\": Input/output error\n",
       {{"items/Alpha.txt", "a\r\n"}, {"items/items.list", "items/Alpha.txt\tAlpha\n"}}},
      {"TheListBeforeItIsWritten",
       MARVEK_DUMP_BINARY,
       {"extract", "out.res", "items"},
       "fail:stat:1:1:EIO@/items/items.list",
       "",
       "marvek-dump: out.res: cannot write \"items/items.list\": Input/output error\n",
       {{"items/Alpha.txt", "a\r\n"}, {"items/Beta.txt", "b\r\n"}}},
      // The file written, as later names are checked against it: its own
      // descriptor's status, before its name is given.
      {"AnExtractedFileOnceWritten",
       MARVEK_DUMP_BINARY,
       {"extract", "out.res", "items"},
       "fail:fstat:2:1:EIO@(deleted)",
       "",
       "marvek-dump: out.res: item \"Beta\": cannot write \"items/Beta.txt\": Input/output error\n",
       {{"items/Alpha.txt", "a\r\n"}, {"items/items.list", "items/Alpha.txt\tAlpha\n"}}},
  };
  return cases;
}

class FailingLookTest : public ::testing::TestWithParam<FailingLook> {};

TEST_P(FailingLookTest, EndsTheRunToldWithEveryFileAsItWas) {
  const FailingLook& look = GetParam();
  CliCase run;
  run.Program = look.Program;
  run.Args = look.Args;
  run.Files = Before();
  run.Faults = look.Faults;
  CliResult r = RunCli(run);
  EXPECT_EQ(r.Console, look.Console);
  EXPECT_EQ(r.ErrorOutput, look.ErrorOutput);
  EXPECT_EQ(r.ExitCode, 1);
  Files left = Before();
  left["items/"] = "";
  for (const auto& [path, bytes] : look.Written) left[path] = bytes;
  EXPECT_EQ(r.FilesAfter, left);
}

// A link at the output's name is followed only where its folder's owner or
// the link's is the runner; a folder that cannot be looked at ends the walk
// before the link is followed.
TEST(FailingLookAtALinksFolderTest, EndsTheRunToldWithTheLinkAndItsFileAsTheyWere) {
  CliCase run;
  run.Args = {"text.txt", "out.STR"};
  run.Files = Before();
  run.Files.erase("out.STR");
  run.Files["real.STR"] = StringListRecord({"old stream bytes"});
  run.Prepare = [](const std::string& folder) {
    ASSERT_EQ(::symlink("real.STR", (folder + "/out.STR").c_str()), 0);
  };
  run.Faults = "fail:fstat:1:1:EIO@/work";
  CliResult r = RunCli(run);
  EXPECT_EQ(r.Console,
            "Warning: text.txt(2): The stream file out.STR cannot be created: Input/output error. \r\nError: "
            "text.txt(2): On writing the stream file ! \r\n" +
                kBanner + "\r\ntext.txt (1)\rtext.txt (2)\r");
  EXPECT_EQ(r.ErrorOutput, "");
  EXPECT_EQ(r.ExitCode, 1);
  Files left = run.Files;
  left["items/"] = "";
  left["out.STR@"] = "real.STR";
  EXPECT_EQ(r.FilesAfter, left);
}

INSTANTIATE_TEST_SUITE_P(Looks, FailingLookTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FailingLook>& info) { return info.param.Name; });

}  // namespace
}  // namespace marvek::testing
