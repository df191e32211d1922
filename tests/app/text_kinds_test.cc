// SPDX-License-Identifier: MIT
// End to end: what the text file's name leads to. A folder, a socket or a
// missing name is refused before anything is read or written, named for
// what it is and never as another name "not found"; a FIFO, standard input
// and a character device are read as the bytes they give.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/resource_layout.h"

namespace marvek::testing {
namespace {

void MakeSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(TextKindsTest, ANameThatGivesNoTextIsRefusedForWhatItIs) {
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    std::function<void(const std::string& folder)> Prepare;
    std::string Error;
  };
  const std::vector<Case> cases = {
      {"a folder with an extension",
       {"d.TXT"},
       [](const std::string& folder) { ASSERT_EQ(::mkdir((folder + "/d.TXT").c_str(), 0755), 0); },
       "Error:  File d.TXT is a folder, not a text file."},
      {"a folder NAME.TXT for NAME",
       {"adir", "out.STR"},
       [](const std::string& folder) { ASSERT_EQ(::mkdir((folder + "/adir.TXT").c_str(), 0755), 0); },
       "Error:  File adir.TXT is a folder, not a text file."},
      {"a socket",
       {"sock"},
       [](const std::string& folder) { MakeSocket(folder + "/sock"); },
       "Error:  File sock is a socket, not a text file."},
      {"a name through a file", {"plain/x.txt"}, nullptr, "Error:  File plain/x.txt not found."},
      {"nothing of the name", {"help"}, nullptr, "Error:  File help.TXT not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    CliCase run;
    run.Args = c.Args;
    run.Files = {{"plain", "x"}, {"out.STR", StringListRecord({"old"})}};
    run.Prepare = c.Prepare;
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Console.substr(0, c.Error.size()), c.Error) << r.Console;
    EXPECT_EQ(r.Console.find("Marvek"), c.Error.size()) << "the diagnostic ends the run at once";
    EXPECT_EQ(HexDump(r.FilesAfter["out.STR"]), HexDump(StringListRecord({"old"})));
    EXPECT_EQ(r.FilesAfter.count("d.STR") + r.FilesAfter.count("sock.STR") + r.FilesAfter.count("help.STR"),
              0u);
  }
}

TEST(TextKindsTest, AFifoStandardInputAndADeviceAreReadAsTheBytesTheyGive) {
  const std::string text = "first\r\nsecond\r\n";
  // Standard input, through the shell's pipe.
  CliCase piped;
  piped.Program = "/bin/sh";
  piped.Args = {"-c", "printf 'first\\r\\nsecond\\r\\n' | \"$0\" /dev/stdin x.STR", MarvekPath()};
  CliResult r = RunCli(piped);
  EXPECT_EQ(r.ExitCode, 0) << r.Console;
  EXPECT_NE(r.Console.find("/dev/stdin (2)\r"), std::string::npos) << r.Console;
  EXPECT_EQ(HexDump(r.FilesAfter["x.STR"]), HexDump(StringListRecord({"first", "second"})));

  // A FIFO, written once the run has opened it.
  CliCase fifo;
  fifo.Args = {"pipe", "out.STR"};
  std::string folder;
  fifo.Prepare = [&folder](const std::string& at) {
    folder = at;
    ASSERT_EQ(::mkfifo((at + "/pipe").c_str(), 0644), 0);
  };
  fifo.WhileRunning = [&folder, &text](pid_t) {
    int fd = -1;
    for (int tries = 0; tries < 2000 && fd < 0; ++tries) {
      fd = ::open((folder + "/pipe").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(fd, 0) << "the run never opened the FIFO";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  };
  r = RunCli(fifo);
  EXPECT_EQ(r.ExitCode, 0) << r.Console;
  EXPECT_EQ(HexDump(r.FilesAfter["out.STR"]), HexDump(StringListRecord({"first", "second"})));

  // A character device: /dev/null gives no bytes, so no line.
  CliCase device;
  device.Args = {"/dev/null", "null.STR"};
  r = RunCli(device);
  EXPECT_EQ(r.ExitCode, 0) << r.Console;
  EXPECT_EQ(HexDump(r.FilesAfter["null.STR"]), HexDump(StringListRecord({})));
}

}  // namespace
}  // namespace marvek::testing
