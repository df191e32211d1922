// SPDX-License-Identifier: MIT
// The file-fault seam: rules fail, stop or cut short the call they name,
// counted by kind and by path, on any thread, and a watcher sees every file
// call in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "base/os_calls.h"
#include "support/file_faults.h"
#include "support/scratch_folder.h"

namespace marvek {
namespace {

using testing::FileCallRecorder;
using testing::ScratchFolder;

class FileFaultSeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    ClearFileFaults();
  }
  void TearDown() override { ClearFileFaults(); }

  // Opens, writes "abc", syncs and closes a file of the folder; the result
  // of the first call that fails, or 0.
  int WriteFile(const std::string& name) {
    // Truncating gives a file written twice the same start, and leaves it empty when the write
    // after it is made to fail.
    int fd = OsOpen((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return errno;
    int error = 0;
    if (OsWrite(fd, "abc", 3) != 3) error = errno;
    // A failed write skips the sync, which the call counts in the tests depend on. The error is
    // kept before the close, since closing may change errno.
    if (error == 0 && OsSync(fd) != 0) error = errno;
    OsClose(fd);
    return error;
  }

  ScratchFolder folder_;
};

TEST_F(FileFaultSeamTest, TheNthCallOfAKindFailsWithTheErrnoGivenAndNoOther) {
  ASSERT_TRUE(AddFileFault({.Call = FileCall::Write, .Nth = 2, .Error = ENOSPC}));
  EXPECT_EQ(WriteFile("a"), 0);
  EXPECT_EQ(WriteFile("b"), ENOSPC);
  EXPECT_EQ(WriteFile("c"), 0);  // Count 1: only the second
  // The open had already created the file, but the failed write put nothing in it.
  EXPECT_EQ(testing::ReadWholeFile(folder_ / "b"), "");
  // A call that a rule fails is still counted, so there are three writes. Only two syncs follow,
  // because the file whose write failed never got to its own.
  EXPECT_EQ(FileCallsCounted(FileCall::Write), 3);
  EXPECT_EQ(FileCallsCounted(FileCall::Open), 3);
  EXPECT_EQ(FileCallsCounted(FileCall::Sync), 2);
}

TEST_F(FileFaultSeamTest, ARuleWithAPathActsOnlyOnCallsOfThatPathAndCountsOnlyThem) {
  // The star fails every sync of b, so both writes of b below give EIO. The second rule counts
  // calls of any kind on c, where the open is the first.
  ASSERT_TRUE(testing::AddFileFaults("fail:sync:*:EIO@/b;fail:any:2:EROFS@/c"));
  EXPECT_EQ(WriteFile("a"), 0);
  EXPECT_EQ(WriteFile("b"), EIO);
  EXPECT_EQ(WriteFile("b"), EIO);
  EXPECT_EQ(WriteFile("c"), EROFS);  // the write, the second call on c
  EXPECT_EQ(WriteFile("ab"), 0);     // a path ends in the name, not just in its letters
}

TEST_F(FileFaultSeamTest, RenamesUnlinksLocksAndFolderSyncsAreCallsOfTheirOwnKind) {
  ASSERT_EQ(WriteFile("from"), 0);
  int folder = OsOpen(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  // Each rule hits the first call of its kind only, so the same calls can be made again at the end
  // of the test and succeed.
  ASSERT_TRUE(
      testing::AddFileFaults("fail:rename:1:EXDEV;fail:unlink:1:EBUSY;fail:folder-sync:1:EIO;fail:lock:1:"
                             "EINVAL;fail:flock:1:ENOLCK"));
  EXPECT_EQ(OsRenameAt(folder, "from", "to"), -1);
  EXPECT_EQ(errno, EXDEV);
  // The failed rename must have left the file under its old name, and this failed unlink must
  // leave it there too, or the open below would find nothing.
  EXPECT_EQ(OsUnlinkAt(folder, "from"), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(OsSync(folder), -1);
  EXPECT_EQ(errno, EIO);
  int fd = OsOpenAt(folder, "from", O_RDWR);
  EXPECT_EQ(OsSync(fd), 0);  // a file's sync is no folder sync
  struct flock lock {};
  lock.l_type = F_WRLCK;
  EXPECT_EQ(OsLockControl(fd, F_OFD_SETLK, &lock), -1);
  EXPECT_EQ(errno, EINVAL);
  // This is the first flock although a lock call came before it: the two kinds are counted apart.
  EXPECT_EQ(OsFlock(fd, LOCK_EX), -1);
  EXPECT_EQ(errno, ENOLCK);
  EXPECT_EQ(OsFlock(fd, LOCK_UN), 0);
  OsClose(fd);
  // The second rename, unlink and folder sync get through to the system, which shows that the
  // rules are used up.
  EXPECT_EQ(OsRenameAt(folder, "from", "to"), 0);
  EXPECT_EQ(OsUnlinkAt(folder, "to"), 0);
  EXPECT_EQ(OsSync(folder), 0);
  OsClose(folder);
  EXPECT_FALSE(testing::PathExists(folder_ / "to"));
}

// What each read or write of a 100-byte file gives under byte rules: Short
// cuts every call it acts on, FailAfterBytes lets its bytes pass in all and
// then fails every call; reads at an offset and writes are cut alike.
TEST_F(FileFaultSeamTest, ByteRulesCutReadsAndWritesAndFailThemOnceTheirBytesHavePassed) {
  struct Case {
    const char* Name;
    FileCall Call;
    std::vector<FileFault> Rules;
    std::vector<long> Results;  // of calls asking for 10 bytes each
  };
  const std::vector<Case> cases = {
      {"short reads",
       FileCall::Read,
       {{.Call = FileCall::Read, .Nth = 0, .Action = FaultAction::Short, .Bytes = 7}},
       {7, 7, 7}},
      {"reads fail after 25 bytes",
       FileCall::Read,
       {{.Call = FileCall::Read,
         .Nth = 0,
         .Action = FaultAction::FailAfterBytes,
         .Error = ENOSPC,
         .Bytes = 25}},
       {10, 10, 5, -ENOSPC, -ENOSPC}},
      {"short, and failing after 20",
       FileCall::Read,
       {{.Call = FileCall::Read, .Nth = 0, .Action = FaultAction::Short, .Bytes = 7},
        {.Call = FileCall::Read, .Nth = 0, .Action = FaultAction::FailAfterBytes, .Bytes = 20}},
       {7, 7, 6, -EIO}},
      {"from the second read only",
       FileCall::Read,
       {{.Call = FileCall::Read, .Nth = 2, .Count = 0, .Action = FaultAction::FailAfterBytes, .Bytes = 3}},
       {10, 3, -EIO}},
      {"reads at an offset",
       FileCall::Any,
       {{.Call = FileCall::Read, .Nth = 0, .Action = FaultAction::FailAfterBytes, .Bytes = 12}},
       {10, 2, -EIO}},
      {"writes fail after 25 bytes",
       FileCall::Write,
       {{.Call = FileCall::Write, .Nth = 0, .Action = FaultAction::FailAfterBytes, .Bytes = 25}},
       {10, 10, 5, -EIO}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::WriteWholeFile(folder_ / "data", std::string(100, 'x'));
    int fd = OsOpen((folder_ / "data").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ClearFileFaults();
    for (const FileFault& rule : c.Rules) ASSERT_TRUE(AddFileFault(rule));
    std::vector<long> results;
    char buffer[10] = {};
    for (std::size_t i = 0; i < c.Results.size(); ++i) {
      ssize_t got = c.Call == FileCall::Write ? OsWrite(fd, buffer, sizeof buffer)
                    : c.Call == FileCall::Read
                        ? OsRead(fd, buffer, sizeof buffer)
                        : OsReadAt(fd, buffer, sizeof buffer, static_cast<off_t>(10 * i));
      results.push_back(got < 0 ? -errno : got);
    }
    ClearFileFaults();
    OsClose(fd);
    EXPECT_EQ(results, c.Results);
  }
}

// AnySync names the syncs of files and of folders as one kind, counted
// together: "every sync from the second on".
TEST_F(FileFaultSeamTest, AnySyncCountsTheSyncsOfFilesAndFoldersTogether) {
  int folder = OsOpen(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  int fd = OsOpenAt(folder, "f", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(AddFileFault({.Call = FileCall::AnySync, .Nth = 2, .Count = 0, .Error = EROFS}));
  EXPECT_EQ(OsSync(fd), 0);
  EXPECT_EQ(OsSync(folder), -1);
  EXPECT_EQ(OsSync(fd), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(FileCallsCounted(FileCall::AnySync), 3);
  EXPECT_EQ(FileCallsCounted(FileCall::FolderSync), 1);
  OsClose(fd);
  OsClose(folder);
}

// Texts may be read on helper threads through the seam while a plan is in
// place: every call is counted once, and a rule acts on exactly the calls
// it names, whichever thread makes them.
TEST_F(FileFaultSeamTest, CallsOnManyThreadsAreEachCountedOnceAndRuledOnce) {
  constexpr int kThreads = 4;
  constexpr long kCallsEach = 5000;
  testing::WriteWholeFile(folder_ / "shared", "abc");
  int fd = OsOpen((folder_ / "shared").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(AddFileFault({.Call = FileCall::Fstat, .Nth = 1000, .Count = 3000, .Error = EIO}));
  std::atomic<long> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      struct stat info {};
      for (long i = 0; i < kCallsEach; ++i) {
        if (platform::Fstat(fd, &info) != 0) failed.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(FileCallsCounted(FileCall::Fstat), kThreads * kCallsEach);
  EXPECT_EQ(failed.load(), 3000);
  OsClose(fd);
}

TEST_F(FileFaultSeamTest, AStopEndsTheProcessByAKillBeforeTheCallIsMade) {
  for (const char* plan : {"stop:unlink:1@/victim", "stop:any:2@/victim"}) {
    SCOPED_TRACE(plan);
    ASSERT_EQ(WriteFile("victim"), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ClearFileFaults();
      if (!testing::AddFileFaults(plan)) ::_exit(3);
      int fd = OsOpen((folder_ / "victim").c_str(), O_WRONLY | O_APPEND);
      OsWrite(fd, "more", 4);
      OsUnlink((folder_ / "victim").c_str());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // The stopped call was never made: no unlink, and for "any:2" no write.
    EXPECT_EQ(testing::ReadWholeFile(folder_ / "victim"),
              std::string(plan).find("any") != std::string::npos ? "abc" : "abcmore");
  }
}

TEST_F(FileFaultSeamTest, AWatcherSeesEveryFileCallInOrderButNoConsoleCall) {
  FileCallRecorder recorder;
  recorder.Start();
  // The rule is added to the running state, because setting a whole plan here would remove the
  // recorder.
  ASSERT_TRUE(AddFileFault({.Call = FileCall::Write, .Nth = 1, .Error = EIO}));
  // This console write must not use up the rule for the first write either: the file write after
  // it still gets EIO.
  OsWrite(STDERR_FILENO, "", 0);
  EXPECT_EQ(WriteFile("w"), EIO);
  EXPECT_EQ(WriteFile("w"), 0);
  int folder = OsOpen(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY);
  OsSync(folder);
  OsRenameAt(folder, "w", "v");
  OsClose(folder);
  recorder.Stop();
  std::string w = folder_ / "w";
  std::string v = folder_ / "v";
  std::string f = folder_.Path();
  // An open is described as "fd" whatever its number, and the rename shows full paths although it
  // was given names relative to the folder. The first run has no sync because its write failed.
  EXPECT_EQ(recorder.Describe(), "open " + w + " = fd\nwrite " + w + " = -1 EIO\nclose " + w + " = 0\nopen " +
                                     w + " = fd\nwrite " + w + " = 3\nsync " + w + " = 0\nclose " + w +
                                     " = 0\nopen " + f + " = fd\nfolder-sync " + f + " = 0\nrename " + w +
                                     " -> " + v + " = 0\nclose " + f + " = 0\n");
  std::vector<testing::RecordedCall> writes = recorder.CallsOf(FileCall::Write);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].Data, "abc");
  EXPECT_EQ(writes[1].Offset, 0);
}

TEST_F(FileFaultSeamTest, ClearingThePlanClearsTheRulesTheCountsAndTheWatcher) {
  FileCallRecorder recorder;
  recorder.Start();
  ASSERT_TRUE(AddFileFault({.Call = FileCall::Open, .Nth = 0}));
  EXPECT_EQ(WriteFile("x"), EIO);
  ClearFileFaults();
  EXPECT_EQ(WriteFile("x"), 0);
  EXPECT_EQ(FileCallsCounted(), 0);
  EXPECT_EQ(recorder.Calls().size(), 1u);
}

TEST_F(FileFaultSeamTest, EveryKindHasAName) {
  // The loop treats Duplicate as the last kind, so a kind added behind it would not be checked.
  for (int i = 0; i <= static_cast<int>(FileCall::Duplicate); ++i) {
    auto call = static_cast<FileCall>(i);
    FileCall named = FileCall::Any;
    ASSERT_TRUE(FileCallNamed(FileCallName(call), &named)) << i;
    EXPECT_EQ(named, call);
  }
  std::string reason;
  // An unknown call, action or errno name must be refused, since a mistyped plan would otherwise
  // let a test run without its fault.
  EXPECT_FALSE(testing::AddFileFaults("fail:wrote:1", &reason));
  EXPECT_EQ(reason, "no call named wrote");
  EXPECT_FALSE(testing::AddFileFaults("kill:write:1", &reason));
  EXPECT_FALSE(testing::AddFileFaults("fail:write:1:ENOTANERROR", &reason));
}

}  // namespace
}  // namespace marvek
