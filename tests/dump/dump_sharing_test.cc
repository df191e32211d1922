// SPDX-License-Identifier: MIT
// marvek-dump beside other programs: it reads the one file it opened and
// locked, holds its shared lock only while it reads, and never follows a
// link at a name it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/other_user.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

std::string ResourceFileOf(int items) {
  ReferenceResourceFile model;
  for (int i = 0; i < items; ++i) {
    std::string key = "Item" + std::to_string(i);
    model.Run(key, StringListRecord({key + " first line", key + " second line"}));
  }
  return model.Bytes();
}

// marvek-dump with its standard output and error on the given descriptors.
pid_t StartDump(const std::vector<std::string>& args, const std::string& folder, int out, int err) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0) _exit(126);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    std::vector<char*> argv;
    std::string program = MARVEK_DUMP_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> words = args;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

template <typename Condition>
bool WaitFor(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool TakeLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether some process waits for a lock on the file of that inode.
bool LockWaitedFor(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  std::string mark = ":" + std::to_string(inode) + " ";
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) return true;
  }
  return false;
}

// A listing far longer than a pipe holds, into a pipe nobody reads: the
// dump is stuck writing, and a store must still get its lock.
TEST(DumpSharingTest, AReaderStuckOnItsOutputHoldsNoLock) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  WriteWholeFile(folder / "big.res", ResourceFileOf(2000));
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  int err = ::open((folder / "errors").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  pid_t dump = StartDump({"list", "big.res"}, folder.Path(), pipeEnds[1], err);
  ::close(pipeEnds[1]);
  // Output comes only once the file has been read; a full pipe then stops
  // the dump for as long as nobody reads.
  EXPECT_TRUE(WaitFor([&] {
    int queued = 0;
    ::ioctl(pipeEnds[0], FIONREAD, &queued);
    return queued >= 4096;
  }));
  int store = ::open((folder / "big.res").c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_TRUE(WaitFor([&] { return TakeLock(store, F_WRLCK); })) << "the stuck reader holds its lock";
  EXPECT_EQ(::waitpid(dump, nullptr, WNOHANG), 0) << "the dump should still be stuck on its output";
  ::close(store);
  // Reading it all now gives the whole listing.
  std::string listing;
  char buffer[65536];
  ssize_t got = 0;
  while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    listing.append(buffer, static_cast<std::size_t>(got));
  int status = 0;
  ::waitpid(dump, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2001);
  ::close(pipeEnds[0]);
  ::close(err);
}

// Extract's files are written only once the file has been read and its
// lock released: a FIFO at an item's name that nobody empties stops the
// extract while it writes, and a store still gets its lock.
TEST(DumpSharingTest, AnExtractStuckOnAFileItWritesHoldsNoLock) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::vector<std::string> lines;
  lines.resize(400);
  for (int i = 0; i < 400; ++i)
    lines[static_cast<std::size_t>(i)].assign(200, static_cast<char>('a' + i % 26));
  ReferenceResourceFile model;
  model.Run("Txt", StringListRecord(lines));
  WriteWholeFile(folder / "in.res", model.Bytes());
  ASSERT_EQ(::mkdir((folder / "out").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((folder / "out/Txt.txt").c_str(), 0644), 0);
  int fifo = ::open((folder / "out/Txt.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  int err = ::open((folder / "errors").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  pid_t extract = StartDump({"extract", "in.res", "out"}, folder.Path(), err, err);
  EXPECT_TRUE(WaitFor([&] {
    int queued = 0;
    ::ioctl(fifo, FIONREAD, &queued);
    return queued >= 4096;
  }));
  int store = ::open((folder / "in.res").c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_TRUE(WaitFor([&] { return TakeLock(store, F_WRLCK); })) << "the stuck extract holds its lock";
  EXPECT_EQ(::waitpid(extract, nullptr, WNOHANG), 0) << "the extract should still be stuck on the FIFO";
  ::close(store);
  std::string text;
  char buffer[65536];
  ::fcntl(fifo, F_SETFL, 0);  // now a blocking read, until the extract closes the FIFO
  ssize_t got = 0;
  while ((got = ::read(fifo, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  int status = 0;
  ::waitpid(extract, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWholeFile(folder / "errors");
  EXPECT_EQ(text.size(), 400u * 202u);
  ::close(fifo);
  ::close(err);
}

// A rewrite puts a smaller file under the name while the dump waits for
// its lock: the dump reads the file it opened and locked, whole and sound,
// instead of checking its index against the new file's size.
TEST(DumpSharingTest, ADumpWaitingThroughARewriteReadsTheFileItLocked) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string old = ResourceFileOf(40);
  WriteWholeFile(folder / "big.res", old);
  WriteWholeFile(folder / "small.res", ResourceFileOf(1));
  int writer = ::open((folder / "big.res").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(TakeLock(writer, F_WRLCK));
  struct stat info {};
  ::fstat(writer, &info);
  int out = ::open((folder / "listing").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  int err = ::open((folder / "errors").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  pid_t dump = StartDump({"list", "big.res"}, folder.Path(), out, err);
  EXPECT_TRUE(WaitFor([&] { return LockWaitedFor(info.st_ino); }));
  ASSERT_EQ(::rename((folder / "small.res").c_str(), (folder / "big.res").c_str()), 0);
  ::close(writer);
  int status = 0;
  ::waitpid(dump, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadWholeFile(folder / "errors"), "");
  std::string listing = ReadWholeFile(folder / "listing");
  EXPECT_EQ(listing.rfind("resource part at offset 0: 40 items", 0), 0u) << listing;
  EXPECT_EQ(listing.find("damaged"), std::string::npos) << listing;
  ::close(out);
  ::close(err);
}

// A link at a name extract writes may lead anywhere, in a folder others
// may write: it is told and left, and so is the file it leads to.
TEST(DumpSharingTest, ExtractNeverFollowsALinkAtANameItWrites) {
  CliCase run;
  run.Program = MARVEK_DUMP_BINARY;
  run.Args = {"extract", "in.res", "out"};
  ReferenceResourceFile model;
  model.Run("Txt", StringListRecord({"PWNED"}));
  model.Run("Doc", StringListRecord({"fine"}));
  run.Files = {{"in.res", model.Bytes()}, {"precious", "untouched\n"}, {"out/.keep", ""}};
  run.Prepare = [](const std::string& folder) {
    ::chmod((folder + "/out").c_str(), 01777);
    ASSERT_EQ(::symlink("../precious", (folder + "/out/Txt.txt").c_str()), 0);
  };
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(
      r.ErrorOutput,
      "marvek-dump: in.res: item \"Txt\": not written: it is a symbolic link, which extract never follows, "
      "\"out/Txt.txt\"\n");
  EXPECT_EQ(r.FilesAfter["precious"], "untouched\n");
  EXPECT_EQ(r.FilesAfter["out/Txt.txt@"], "../precious");
  EXPECT_EQ(r.FilesAfter["out/Doc.txt"], "fine\r\n");
}

// Where no new file can be made beside a name, a write over the file there
// could leave it half written: it is refused and the file left as it was.
TEST(DumpSharingTest, ExtractDoesNotWriteOverAFileInAFolderItMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  CliCase run;
  run.Program = MARVEK_DUMP_BINARY;
  run.Args = {"extract", "in.res", "out"};
  ReferenceResourceFile model;
  model.Run("Txt", StringListRecord({"new"}));
  run.Files = {{"in.res", model.Bytes()}, {"out/Txt.txt", "old and longer\r\n"}};
  run.RunAsUid = 65534;
  run.RunAsGid = 65534;
  run.Prepare = [](const std::string& folder) {
    ::chmod((folder + "/out").c_str(), 0755);
    ::chmod((folder + "/out/Txt.txt").c_str(), 0666);
    ::chmod((folder + "/in.res").c_str(), 0644);
  };
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.ErrorOutput.find(
                "marvek-dump: in.res: item \"Txt\": cannot write \"out/Txt.txt\": Permission denied\n"),
            std::string::npos)
      << r.ErrorOutput;
  EXPECT_EQ(r.FilesAfter["out/Txt.txt"], "old and longer\r\n");
}

}  // namespace
// Every command reaches its file as the writers do: a link another user
// planted in a shared sticky folder is not followed, so root's dump of
// shared/x.res (a link to root's private file) shows nothing of it, and an
// extract writes none of its items.
TEST(DumpSharingTest, AStrangersLinkInASharedStickyFolderIsNotFollowedByAnyCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ReferenceResourceFile model;
  model.Run("Txt", StringListRecord({"root's secret"}));
  for (std::vector<std::string> args :
       {std::vector<std::string>{"list", "shared/x.res"}, std::vector<std::string>{"tree", "shared/x.res"},
        std::vector<std::string>{"extract", "shared/x.res", "out"}}) {
    SCOPED_TRACE(args[0]);
    CliCase run;
    run.Program = MARVEK_DUMP_BINARY;
    run.Args = args;
    run.Files = {{"private.res", model.Bytes()}, {"shared/.keep", ""}, {"out/.keep", ""}};
    run.Prepare = [](const std::string& folder) {
      ::chmod((folder + "/shared").c_str(), 01777);
      ::chmod((folder + "/private.res").c_str(), 0600);
      ::chmod(folder.c_str(), 0755);
      ::chmod((folder + "/..").c_str(), 0755);
      std::string link = folder + "/shared/x.res";
      ASSERT_TRUE(AsUser(65534, [&] { return ::symlink("../private.res", link.c_str()) == 0; }));
    };
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(
        r.ErrorOutput,
        "marvek-dump: shared/x.res: cannot be opened: the symbolic link shared/x.res lies in a folder that "
        "others may write and belongs neither to you nor to the folder's owner: it is not followed\n");
    EXPECT_EQ(r.Console.find("secret"), std::string::npos) << r.Console;
    EXPECT_EQ(r.FilesAfter.count("out/Txt.txt"), 0u);
  }
}

}  // namespace marvek::testing
