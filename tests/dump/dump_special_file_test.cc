// SPDX-License-Identifier: MIT
// marvek-dump given a FIFO, a socket or a device instead of a file: told at
// once on standard error, exit 1, never a wait for a writer that may never
// come.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/cli_runner.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

TEST(DumpSpecialFileTest, AFifoOrDeviceIsToldAtOnceWithoutWaiting) {
  CliCase run;
  run.Program = MARVEK_DUMP_BINARY;
  run.Args = {"list", "pipe.res"};
  run.Prepare = [](const std::string& folder) { ::mkfifo((folder + "/pipe.res").c_str(), 0644); };
  run.TimeoutSeconds = 10;
  CliResult r = RunCli(run);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.ErrorOutput, "marvek-dump: pipe.res: cannot be opened: it is a FIFO, not a file\n");
  run.Args = {"list", "/dev/null"};
  run.Prepare = {};
  r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.ErrorOutput,
            "marvek-dump: /dev/null: cannot be opened: it is a character device, not a file\n");
  run.Args = {"list", "sock.res"};
  run.Prepare = [](const std::string& folder) {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = folder + "/sock.res";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(s);
  };
  r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.ErrorOutput, "marvek-dump: sock.res: cannot be opened: it is a socket, not a file\n");
}

// A file of /proc tells the size 0 and gives bytes all the same: its own
// reason, not "empty" nor a failing seek.
TEST(DumpSpecialFileTest, AProcFileIsToldByWhatItIs) {
  CliCase run;
  run.Program = MARVEK_DUMP_BINARY;
  run.Args = {"list", "/proc/self/status"};
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(
      r.ErrorOutput,
      "marvek-dump: /proc/self/status: cannot be opened: its size is not known before it is read, not a "
      "file\n");
  run.Args = {"list", "empty.res"};
  run.Files = {{"empty.res", ""}};
  r = RunCli(run);
  EXPECT_EQ(r.ErrorOutput, "marvek-dump: empty.res: not a resource or stream file: it is empty\n");
}

// Sparse files of 3 GiB, kept outside the run's folder (which the runner
// reads back whole): zeros are no marvek file, and a part at the start with
// the zeros behind it is listed and read as any other.
TEST(DumpSpecialFileTest, AFileOfThreeGibibytesIsReadAsFarAsPositionsReach) {
  ScratchFolder big;
  ASSERT_TRUE(big.Made());
  const off_t threeGiB = off_t{3} << 30;
  std::string zeros = big / "zeros.res";
  std::string part = big / "part.res";
  WriteWholeFile(zeros, "");
  WriteWholeFile(part, StoreRun("", {{"Help", {"AB", "C"}}}));
  ASSERT_EQ(::truncate(zeros.c_str(), threeGiB), 0);
  ASSERT_EQ(::truncate(part.c_str(), threeGiB), 0);
  CliCase run;
  run.Program = MARVEK_DUMP_BINARY;
  run.Args = {"list", zeros};
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.ErrorOutput,
            "marvek-dump: " + zeros +
                ": not a resource or stream file: it holds no resource part, and what it begins with, "
                "\"\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\"..., "
                "is no object record of a registered type (TypeId 0)\n");
  run.Args = {"text", part, "Help"};
  r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  EXPECT_EQ(r.Console, "AB\r\nC\r\n");
  run.Args = {"list", part};
  r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  EXPECT_NE(r.Console.find("\"Help\"  position 12  size 13"), std::string::npos) << r.Console;
}

}  // namespace
}  // namespace marvek::testing
