// SPDX-License-Identifier: MIT
// marvek-dump end to end on resource files damaged after marvek wrote them:
// for each way ResourceFile::Open refuses a file, the dump names that
// reason and its offset, exits with 1 and leaves the file as it was; the
// reason is the one the reading library gives a user's program.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "resources/damaged_parts.h"
#include "support/cli_runner.h"
#include "support/compiled_part.h"

namespace marvek::testing {
namespace {

TEST(DumpDamagedPartTest, EachRefusalOfTheOpenerIsToldWithItsOffset) {
  std::string real = CompiledPart();
  ASSERT_EQ(real.size(), kRealPartBytes);
  for (const DamagedPart& c : DamagedParts(real)) {
    SCOPED_TRACE(c.Name);
    CliCase run;
    run.Program = MARVEK_DUMP_BINARY;
    run.Args = {"list", "x.res"};
    run.Files = {{"x.res", c.Bytes}};
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Console, "");
    EXPECT_EQ(r.ErrorOutput.rfind("marvek-dump: x.res: " + c.DumpMessage, 0), 0u) << r.ErrorOutput;
    EXPECT_EQ(r.ErrorOutput.find('\n'), r.ErrorOutput.size() - 1) << r.ErrorOutput;
    std::map<std::string, std::string> unchanged = {{"x.res", c.Bytes}};
    EXPECT_EQ(r.FilesAfter, unchanged);
  }
}

// The dump has no words of its own for damage: its line is the library's
// message for the same bytes, behind what kind of refusal it is.
TEST(DumpDamagedPartTest, TheReasonToldIsTheReadingLibrarysOwn) {
  std::string real = CompiledPart();
  for (const DamagedPart& c : DamagedParts(real)) {
    SCOPED_TRACE(c.Name);
    marvek_file* file = nullptr;
    marvek_error error{};
    ASSERT_NE(marvek_open_memory(c.Bytes.data(), c.Bytes.size(), &file, &error), MARVEK_OK);
    std::string kind =
        error.code == MARVEK_E_WALK || error.code == MARVEK_E_EXE_HEADER ? "not a resource or stream file: "
        : error.code == MARVEK_E_NOT_MARVEK                              ? ""
                                            : c.DumpMessage.substr(0, c.DumpMessage.find(": ") + 2);
    CliCase run;
    run.Program = MARVEK_DUMP_BINARY;
    run.Args = {"tree", "x.res"};
    run.Files = {{"x.res", c.Bytes}};
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.ErrorOutput, "marvek-dump: x.res: " + kind + error.message + "\n");
  }
}

}  // namespace
}  // namespace marvek::testing
