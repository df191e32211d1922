// SPDX-License-Identifier: MIT
// End to end: an output file that cannot be opened, created or written is
// told by a Warning naming the file and the host's reason, right before the
// Error of the run, and nothing is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/byte_string.h"
#include "support/cli_runner.h"

namespace marvek::testing {
namespace {

// Runs the program once for each row of a table, in a folder where Prepare has set up an obstacle
// to the output file. Each run must end with exit code 1, and its console text must end with the
// progress text, the row's Warning and the row's Error, in that order. The files found afterwards
// are then checked for leftovers. Rows that rest on permission bits run as another user, because
// root is not held back by them.
struct FailureCase {
  const char* What;
  std::vector<std::string> Args;
  std::function<void(const std::string& folder)> Prepare;
  bool AsOtherUser;
  std::string Warning;  // behind "Warning: help.TXT(1): "
  std::string Error;    // behind "Error: help.TXT(1): "
};

// The mode is set by chmod and not by mkdir, whose mode the umask would reduce. A failed assertion
// leaves only this helper, so the row's run still takes place.
void MakeFolder(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(OutputFailureTest, EachFailureIsToldWithTheFileAndTheReason) {
  const std::string openRes = "On opening the resource file ! ";
  const std::string writeRes = "On writing the resource file ! ";
  const std::string writeStr = "On writing the stream file ! ";
  const std::vector<FailureCase> cases = {
      {"a resource file in a missing folder",
       {"help", "nodir/x.res"},
       nullptr,
       false,
       "The resource file nodir/x.res cannot be created: No such file or directory. ",
       openRes},
      {"a folder named like a resource file",
       {"help", "dir.res"},
       [](const std::string& folder) { MakeFolder(folder + "/dir.res", 0755); },
       false,
       "The resource file dir.res cannot be created: Is a directory. ",
       openRes},
      {"a resource file in a folder without write permission",
       {"help", "ro/x.res"},
       [](const std::string& folder) { MakeFolder(folder + "/ro", 0555); },
       true,
       "The resource file ro/x.res cannot be created: Permission denied. ",
       openRes},
      {"a resource file without write permission",
       {"help", "locked.res"},
       [](const std::string& folder) {
         // The file has to exist beforehand: this row expects "cannot be opened", where the rows
         // without a file expect "cannot be created".
         FILE* made = std::fopen((folder + "/locked.res").c_str(), "w");
         ASSERT_NE(made, nullptr);
         std::fclose(made);
         ASSERT_EQ(::chmod((folder + "/locked.res").c_str(), 0444), 0);
       },
       true,
       "The resource file locked.res cannot be opened: Permission denied. ",
       openRes},
      {"a resource file on a full device",
       {"help", "full.res"},
       [](const std::string& folder) {
         // The device /dev/full can be opened, but each write to it fails for lack of space. The
         // failure thus comes at the writing step, and the Error differs from that of the rows
         // that fail on opening.
         ASSERT_EQ(::symlink("/dev/full", (folder + "/full.res").c_str()), 0);
       },
       false,
       "The resource file full.res cannot be written: No space left on device. ",
       writeRes},
      {"a stream file in a missing folder",
       {"help", "nodir/x"},
       nullptr,
       false,
       "The stream file nodir/x.STR cannot be created: No such file or directory. ",
       writeStr},
      {"a folder named like the stream file",
       {"help"},
       [](const std::string& folder) { MakeFolder(folder + "/help.STR", 0755); },
       false,
       "The stream file help.STR cannot be created: Is a directory. ",
       writeStr},
      {"a stream file in a folder without write permission",
       {"help", "ro/x"},
       [](const std::string& folder) { MakeFolder(folder + "/ro", 0555); },
       true,
       "No file can be made at ro/x.STR (Permission denied). ",
       writeStr},
      {"a stream file on a full device",
       {"help"},
       [](const std::string& folder) {
         // Without a second argument the stream file takes its name from the input, so the link
         // must be called help.STR to be hit.
         ASSERT_EQ(::symlink("/dev/full", (folder + "/help.STR").c_str()), 0);
       },
       false,
       "The stream file help.STR cannot be written: No space left on device. ",
       writeStr},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.AsOtherUser && ::geteuid() != 0) continue;  // only root can run it as another user
    CliCase run;
    run.Args = c.Args;
    run.Files["help.TXT"] = "Hello\r\n";
    // The row is captured by reference, which holds because RunCli is called within the same turn
    // of the loop. The input is made readable for everyone, since otherwise a strict umask could
    // make the other user fail on help.TXT before any output is tried.
    run.Prepare = [&c](const std::string& folder) {
      if (c.Prepare) c.Prepare(folder);
      ::chmod((folder + "/help.TXT").c_str(), 0644);
    };
    if (c.AsOtherUser) {
      run.RunAsUid = 65534;
      run.RunAsGid = 65534;
    }
    run.Console = ConsoleKind::Terminal;
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1);
    // The texts in the table end with a space, which stands before the line end here. Comparing
    // the joined text also proves that nothing comes between the Warning and the Error.
    std::string told =
        "help.TXT (1)\rWarning: help.TXT(1): " + c.Warning + "\r\nError: help.TXT(1): " + c.Error + "\r\n";
    // A console text shorter than the expected end would make the subtraction below wrap around
    // and substr throw, so the test stops here first.
    ASSERT_GE(r.Console.size(), told.size());
    EXPECT_EQ(r.Console.substr(r.Console.size() - told.size()), told) << HexDump(r.Console);
    // Entries that Prepare made may remain: folders end in "/", links in "@", and locked.res is a
    // plain file. A partly written x.STR or x.res would match none of these and be reported.
    for (const auto& [path, bytes] : r.FilesAfter) {
      EXPECT_TRUE(path == "help.TXT" || path.back() == '/' || path.back() == '@' || path == "locked.res")
          << "left behind: " << path;
    }
  }
}

}  // namespace
}  // namespace marvek::testing
