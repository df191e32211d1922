// SPDX-License-Identifier: MIT
// What others who may write into a folder can do to a run's files there:
// which symbolic links are followed, what a file being made shows to
// others, and how a run that waits for a lock says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/os_calls.h"
#include "files/file_lock.h"
#include "files/file_replacement.h"
#include "files/folder_entry.h"
#include "support/file_faults.h"
#include "support/file_forms.h"
#include "support/other_user.h"
#include "support/scratch_folder.h"

namespace marvek {
namespace {

using testing::PathExists;
using testing::ReadWholeFile;
using testing::ScratchFolder;
using testing::WriteWholeFile;

constexpr uid_t kAttacker = 65534;

using testing::AsUser;

TEST(LinkRuleTest, OnlyALinkInASharedStickyFolderNeedsTheRunnersOrTheFoldersOwner) {
  struct Case {
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  };
  const uid_t runner = 1000;
  const Case cases[] = {
      {01777, 0, 2000, false},    // /tmp, a stranger's link
      {01777, 0, runner, true},   // /tmp, the runner's own link
      {01777, 0, 0, true},        // /tmp, the folder owner's link
      {01777, 3000, 3000, true},  // a shared folder of user 3000, whose link it is
      {00777, 0, 2000, true},     // writable by all but not sticky
      {01775, 0, 2000, true},     // sticky but not writable by others
      {01757, 0, 2000, false},    // writable by others, whatever the group may do
  };
  for (const Case& c : cases) {
    struct stat folder {};
    folder.st_mode = S_IFDIR | c.folderMode;
    folder.st_uid = c.folderOwner;
    struct stat link {};
    link.st_mode = S_IFLNK | 0777;
    link.st_uid = c.linkOwner;
    EXPECT_EQ(MayFollowLink(link, folder, runner), c.followed)
        << std::oct << c.folderMode << std::dec << " owner " << c.folderOwner << " link " << c.linkOwner;
  }
}

class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    ASSERT_TRUE(folder_.Made());
    ::chmod(folder_.Path().c_str(), 0755);
    shared_ = folder_ / "shared";
    ASSERT_EQ(::mkdir(shared_.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir((folder_ / "etc").c_str(), 0755), 0);
    precious_ = folder_ / "etc/precious";
    WriteWholeFile(precious_, "root's own bytes");
    ::chmod(precious_.c_str(), 0600);
  }
  void TearDown() override { WatchFileCalls(nullptr, nullptr); }

  // A link planted by another user in the shared folder.
  void Plant(const std::string& name, const std::string& target) {
    std::string link = shared_ + "/" + name;
    ASSERT_TRUE(AsUser(kAttacker, [&] { return ::symlink(target.c_str(), link.c_str()) == 0; }));
  }

  ScratchFolder folder_;
  std::string shared_;
  std::string precious_;
};

TEST_F(SharedFolderTest, AStrangersLinkIsNotFollowedAndItsTargetIsNeitherChangedNorMade) {
  Plant("out.STR", precious_);
  Plant("new.STR", folder_ / "etc/newfile");
  for (const char* name : {"out.STR", "new.STR"}) {
    SCOPED_TRACE(name);
    FileReplacement replacement;
    EXPECT_FALSE(replacement.Begin((shared_ + "/" + name).c_str()));
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(replacement.LinkRefused());
    EXPECT_FALSE(replacement.InPlace());
    EXPECT_EQ(std::string(replacement.TargetPath()), shared_ + "/" + name);
  }
  // A planted link to a folder, on the way to the name, is refused too.
  Plant("dir", folder_ / "etc");
  for (const char* name : {"dir/precious", "dir/newfile"}) {
    SCOPED_TRACE(name);
    FileReplacement replacement;
    EXPECT_FALSE(replacement.Begin((shared_ + "/" + name).c_str()));
    EXPECT_TRUE(replacement.LinkRefused());
    EXPECT_EQ(std::string(replacement.TargetPath()), shared_ + "/dir");
  }
  EXPECT_EQ(ReadWholeFile(precious_), "root's own bytes");
  EXPECT_FALSE(PathExists(folder_ / "etc/newfile"));
  EXPECT_EQ(testing::NamesIn(folder_ / "etc"), "precious");
}

// A FIFO, socket or device that another user planted in the shared
// folder is never written (anyone could read what goes into it), whatever
// the host's protected_fifos; the runner's own, and one of the folder's
// owner, are written in place as before, and so is one in a folder that is
// not sticky.
TEST_F(SharedFolderTest, AStrangersFifoIsRefusedAndNothingIsWrittenToIt) {
  struct Case {
    const char* what;
    uid_t owner;
    mode_t folderMode;
    bool written;
  };
  const Case cases[] = {
      {"a stranger's FIFO", kAttacker, 01777, false},
      {"the runner's own FIFO", 0, 01777, true},
      {"a stranger's FIFO in a folder that is not sticky", kAttacker, 00777, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chmod(shared_.c_str(), c.folderMode), 0);
    std::string fifo = shared_ + "/x.STR";
    ::unlink(fifo.c_str());
    ASSERT_TRUE(AsUser(
        c.owner, [&] { return ::mkfifo(fifo.c_str(), 0666) == 0 && ::chmod(fifo.c_str(), 0666) == 0; }));
    // A reader that would see what is written: the FIFO open for reading,
    // without waiting.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    FileReplacement replacement;
    bool begun = replacement.Begin(fifo.c_str());
    EXPECT_EQ(begun, c.written);
    EXPECT_EQ(replacement.SpecialRefused(), !c.written);
    if (begun) {
      EXPECT_TRUE(replacement.InPlace());
      EXPECT_EQ(OsWrite(replacement.NewHandle(), "secret", 6), 6);
      EXPECT_TRUE(replacement.Commit());
    } else {
      EXPECT_EQ(errno, EACCES);
      EXPECT_EQ(replacement.NewHandle(), -1);
    }
    char seen[16] = {};
    ssize_t got = ::read(reader, seen, sizeof seen);
    if (c.written) {
      EXPECT_EQ(got, 6);
    } else {
      EXPECT_LE(got, 0) << "the FIFO's reader got " << seen;
    }
    ::close(reader);
    EXPECT_EQ(testing::NamesIn(shared_), "x.STR");
  }
  ::chmod(shared_.c_str(), 01777);
}

TEST(SpecialFileRuleTest, OnlyAFileThatIsNoRegularOneNeedsTheRunnersOrTheFoldersOwnerInASharedStickyFolder) {
  struct Case {
    mode_t kind;
    mode_t folderMode;
    uid_t owner;
    bool written;
  };
  const uid_t runner = 1000;
  const Case cases[] = {
      {S_IFIFO, 01777, 2000, false}, {S_IFSOCK, 01777, 2000, false}, {S_IFCHR, 01777, 2000, false},
      {S_IFBLK, 01777, 2000, false}, {S_IFIFO, 01777, runner, true}, {S_IFIFO, 01777, 0, true},
      {S_IFREG, 01777, 2000, true},  {S_IFIFO, 00777, 2000, true},   {S_IFIFO, 01775, 2000, true},
  };
  for (const Case& c : cases) {
    struct stat folder {};
    folder.st_mode = S_IFDIR | c.folderMode;
    folder.st_uid = 0;
    struct stat file {};
    file.st_mode = c.kind | 0666;
    file.st_uid = c.owner;
    EXPECT_EQ(MayWriteSpecialFile(file, folder, runner), c.written)
        << std::oct << c.kind << " in " << c.folderMode << std::dec << " of " << c.owner;
  }
}

TEST_F(SharedFolderTest, TheRunnersOwnLinkIsFollowedAsBefore) {
  ASSERT_EQ(::symlink(precious_.c_str(), (shared_ + "/mine.STR").c_str()), 0);
  FileReplacement replacement;
  ASSERT_TRUE(replacement.Begin((shared_ + "/mine.STR").c_str()));
  EXPECT_EQ(std::string(replacement.TargetPath()), precious_);
  ASSERT_EQ(::write(replacement.NewHandle(), "new", 3), 3);
  ASSERT_TRUE(replacement.Commit());
  EXPECT_EQ(ReadWholeFile(precious_), "new");
}

// The file calls on the new file in order: each creating open with the
// mode the open left the file with, then the writes, mode and owner
// changes, syncs, the link that names a new file made without a name, and
// the rename, by name.
std::vector<std::string> callsSeen;
void NoteCall(const FileCallEvent& event, void*) {
  bool creates =
      (event.Call == FileCall::Open && (event.Flags & O_CREAT) != 0) || event.Call == FileCall::OpenUnnamed;
  if (creates && event.Result >= 0) {
    struct stat info {};
    ::fstat(static_cast<int>(event.Result), &info);
    char text[32];
    std::snprintf(text, sizeof text, "open %o", static_cast<unsigned>(info.st_mode & 07777));
    callsSeen.emplace_back(text);
  } else if (event.Call == FileCall::Write || event.Call == FileCall::ChangeMode ||
             event.Call == FileCall::ChangeOwner || event.Call == FileCall::Sync ||
             event.Call == FileCall::Link || event.Call == FileCall::Rename) {
    if (callsSeen.empty() || callsSeen.back() != FileCallName(event.Call))
      callsSeen.emplace_back(FileCallName(event.Call));
  }
}

mode_t ModeOf(const std::string& path, uid_t* owner = nullptr) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  if (owner != nullptr) *owner = info.st_uid;
  return info.st_mode & 07777;
}

// A watcher reading the new file while it is written learns nothing a
// 0600 target keeps from it: the new file is its owner's alone from the
// open that makes it until Commit, which gives it the target's mode and
// owner, set-id bits included, only once the bytes are complete. Made
// without a name it cannot even be opened by one; where the file system
// cannot make such a file, its hidden name is there from the start.
TEST_F(SharedFolderTest, TheNewFileIsPrivateFromItsCreationUntilCommit) {
  struct Case {
    mode_t mode;
    uid_t owner;
  };
  mode_t mask = ::umask(0);
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "made without a name" : "made with a hidden name");
    for (const Case& c : {Case{0600, 0}, Case{0644, 0}, Case{06755, kAttacker}, Case{02770, kAttacker}}) {
      SCOPED_TRACE(std::to_string(c.mode));
      std::string target = shared_ + "/target";
      WriteWholeFile(target, "old");
      ASSERT_EQ(::chown(target.c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
      callsSeen.clear();
      ClearFileFaults();
      if (!unnamed) AddFileFault({.Call = FileCall::OpenUnnamed, .Nth = 0, .Error = EOPNOTSUPP});
      WatchFileCalls(NoteCall, nullptr);
      FileReplacement replacement;
      ASSERT_TRUE(replacement.Begin(target.c_str()));
      ASSERT_EQ(OsWrite(replacement.NewHandle(), "TOPSECRET", 9), 9);
      struct stat written {};
      ASSERT_EQ(::fstat(replacement.NewHandle(), &written), 0);
      EXPECT_EQ(written.st_mode & 07777, 0600u);
      EXPECT_EQ(replacement.Unnamed(), unnamed);
      if (unnamed) {
        EXPECT_EQ(testing::NamesIn(shared_), "target");
      } else {
        std::string hidden = shared_ + "/" + replacement.NewName();
        EXPECT_EQ(ModeOf(hidden), 0600u);
        EXPECT_FALSE(AsUser(kAttacker, [&] { return ::open(hidden.c_str(), O_RDONLY) >= 0; }));
      }
      ASSERT_TRUE(replacement.Commit());
      WatchFileCalls(nullptr, nullptr);
      // Owner and mode are given after the last write, the mode after the
      // owner (which clears set-id bits), and before the sync and the rename
      // that make the file the target; a file made without a name gets its
      // hidden name between the two.
      std::vector<std::string> expected{"open 600", "write", "chown", "chmod", "sync", "rename"};
      if (unnamed) expected.insert(expected.end() - 1, "link");
      EXPECT_EQ(callsSeen, expected);
      uid_t owner = 0;
      EXPECT_EQ(ModeOf(target, &owner), c.mode);
      EXPECT_EQ(owner, c.owner);
      EXPECT_EQ(ReadWholeFile(target), "TOPSECRET");
      ::unlink(target.c_str());
    }
  }
  ClearFileFaults();
  // A missing target gets a new file's usual mode, 0666 less the umask.
  ::umask(027);
  FileReplacement replacement;
  ASSERT_TRUE(replacement.Begin((shared_ + "/made").c_str()));
  struct stat made {};
  ASSERT_EQ(::fstat(replacement.NewHandle(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0600u);
  ASSERT_TRUE(replacement.Commit());
  EXPECT_EQ(ModeOf(shared_ + "/made"), 0640u);
  ::umask(mask);
}

// A second name for a missing file is given only while the name is free,
// whether the new file had no name until then or its hidden one, and on a
// file system without hard links too (a rename that replaces nothing).
struct NameFreeCase {
  const char* Name;
  testing::FileForm Form;
  const char* MoreRules;
};

class NameFreeFormTest : public SharedFolderTest, public ::testing::WithParamInterface<NameFreeCase> {
 protected:
  void SetUp() override {
    SharedFolderTest::SetUp();
    if (IsSkipped()) return;
    ClearFileFaults();
    ASSERT_TRUE(testing::AddFileFaults(testing::RuleOf(GetParam().Form) + ";" + GetParam().MoreRules));
  }
  void TearDown() override {
    ClearFileFaults();
    SharedFolderTest::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, NameFreeFormTest,
                         ::testing::Values(NameFreeCase{"Unnamed", testing::FileForm::Unnamed, ""},
                                           NameFreeCase{"HiddenName", testing::FileForm::HiddenName, ""},
                                           NameFreeCase{"HiddenNameWithoutHardLinks",
                                                        testing::FileForm::HiddenName, "fail:link:*:EPERM"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_P(NameFreeFormTest, CommitIfNameFreeNeverReplacesAFileMadeMeanwhile) {
  std::string target = shared_ + "/made.res";
  FileReplacement replacement;
  ASSERT_TRUE(replacement.Begin(target.c_str()));
  ASSERT_EQ(::write(replacement.NewHandle(), "mine", 4), 4);
  EXPECT_EQ(replacement.Unnamed(), !testing::NamedFromTheStart(GetParam().Form));
  WriteWholeFile(target, "theirs");
  EXPECT_FALSE(replacement.CommitIfNameFree());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadWholeFile(target), "theirs");
  EXPECT_EQ(testing::NamesIn(shared_), "made.res");
  ::unlink(target.c_str());
  FileReplacement second;
  ASSERT_TRUE(second.Begin(target.c_str()));
  ASSERT_EQ(::write(second.NewHandle(), "mine", 4), 4);
  EXPECT_TRUE(second.CommitIfNameFree());
  EXPECT_EQ(ReadWholeFile(target), "mine");
  EXPECT_EQ(testing::NamesIn(shared_), "made.res");
}

// The lock is held by one open file and wanted through another, both in
// this process: OFD locks exclude each other all the same. The notice is
// what frees the lock, so the wait ends right after it, with no timing
// guessed; should no notice come, an alarm frees it after 10 seconds.
int heldFile = -1;

void FreeHeldLock() {
  struct flock unlock {};
  unlock.l_type = F_UNLCK;
  unlock.l_whence = SEEK_SET;
  ::fcntl(heldFile, F_OFD_SETLK, &unlock);
}

void FreeHeldLockOnAlarm(int) { FreeHeldLock(); }

TEST(LockWaitNoticeTest, AWaitOfASecondIsToldOnceAndTheWaitGoesOn) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = folder / "held.res";
  WriteWholeFile(path, "bytes");
  heldFile = ::open(path.c_str(), O_RDWR);
  int waiterFile = ::open(path.c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(heldFile, F_OFD_SETLK, &lock), 0);
  struct Notice : LockWaitNotice {
    int Told = 0;
    void Waiting() override {
      ++Told;
      FreeHeldLock();
    }
  } notice;
  struct sigaction alarmAction {};
  alarmAction.sa_handler = FreeHeldLockOnAlarm;
  ::sigaction(SIGALRM, &alarmAction, nullptr);
  ::alarm(10);
  struct timespec start {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  FileLock waiter;
  EXPECT_TRUE(waiter.Acquire(waiterFile, LockKind::Exclusive, &notice));
  struct timespec end {};
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  ::alarm(0);
  ::signal(SIGALRM, SIG_DFL);
  long long waited = (end.tv_sec - start.tv_sec) * 1000LL + (end.tv_nsec - start.tv_nsec) / 1000000;
  EXPECT_EQ(notice.Told, 1);
  EXPECT_GE(waited, kLockWaitBeforeNotice);
  EXPECT_TRUE(waiter.Held());
  // A lock that is free is taken at once, without a word.
  waiter.Release();
  notice.Told = 0;
  EXPECT_TRUE(waiter.Acquire(waiterFile, LockKind::Shared, &notice));
  EXPECT_EQ(notice.Told, 0);
  ::close(heldFile);
  ::close(waiterFile);
}

}  // namespace
}  // namespace marvek
