// SPDX-License-Identifier: MIT
// marvek-res out of memory: with the allocation after the first N of a run
// failing, for every N up to the run that completes, build and add either
// make the file a run without the limit makes, or end with their own
// message on standard error and exit code 1, the file as it was and nothing
// left beside it; never with a run-time failure's message and number.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/byte_string.h"
#include "support/cli_runner.h"

namespace marvek::testing {
namespace {

const char kStopped[] = "marvek-res: stopped by run-time failure 203 (out of memory) at ";

std::string Lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + " of the text\r\n";
  return text;
}

TEST(ResMemoryLimits, EveryAllocationOfABuildOrAnAddCanFailAndLeavesTheFileAsItWas) {
  CliCase held;
  held.Program = MARVEK_RES_BINARY;
  held.Files = {{"a.txt", Lines(30)}};
  held.Args = {"build", "held.res", "a.txt", "Old", "a.txt", "Other"};
  CliResult made = RunCli(held);
  ASSERT_EQ(made.ExitCode, 0) << made.ErrorOutput;
  const std::string old = made.FilesAfter["held.res"];
  for (const char* command : {"build", "add"}) {
    SCOPED_TRACE(command);
    CliCase run;
    run.Files = {{"a.txt", Lines(30)}, {"b.txt", Lines(12)}, {"out.res", old}};
    run.Args = {command, "out.res", "a.txt", "A", "b.txt", "B", "a.txt", "Old"};
    run.Program = MARVEK_RES_BINARY;
    CliResult unlimited = RunCli(run);
    ASSERT_EQ(unlimited.ExitCode, 0) << unlimited.ErrorOutput;
    run.Program = MARVEK_RES_HEAP_LIMIT_PROBE;
    run.Args.insert(run.Args.begin(), "0");
    long count = 0;
    for (; count < 3000; ++count) {
      SCOPED_TRACE("allocation limit " + std::to_string(count));
      run.Args[0] = std::to_string(count);
      CliResult r = RunCli(run);
      EXPECT_EQ(r.Console, "");
      if (r.ExitCode == 0) {
        EXPECT_EQ(r.FilesAfter, unlimited.FilesAfter);
        break;
      }
      ASSERT_EQ(r.ExitCode, 1) << r.ErrorOutput;
      EXPECT_EQ(r.ErrorOutput.substr(0, sizeof kStopped - 1), kStopped) << r.ErrorOutput;
      EXPECT_EQ(r.ErrorOutput.substr(r.ErrorOutput.size() - 21), "; no file is changed\n") << r.ErrorOutput;
      EXPECT_EQ(r.FilesAfter.size(), 3u) << "a file left beside the texts and out.res";
      EXPECT_EQ(HexDump(r.FilesAfter["out.res"]), HexDump(old));
    }
    std::printf("%s: completes from %ld allocations on\n", command, count);
    EXPECT_GT(count, 42) << "each of the 42 lines needs an allocation";
    EXPECT_LT(count, 3000) << "the run never completed";
  }
}

}  // namespace
}  // namespace marvek::testing
