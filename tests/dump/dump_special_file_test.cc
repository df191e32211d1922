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

}  // namespace
}  // namespace marvek::testing
