// SPDX-License-Identifier: MIT
#include "files/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <tuple>

#include "base/os_calls.h"
#include "support/file_faults.h"
#include "support/file_forms.h"
#include "support/scratch_folder.h"

namespace marvek {
namespace {

using testing::ScratchFolder;
using testing::WriteWholeFile;
using namespace std::chrono_literals;

// Two open file descriptions of one file: locks held through one are seen
// through the other, even inside one process.
class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    path_ = folder_ / "locked.res";
    WriteWholeFile(path_, "bytes");
    // Each open makes a description of its own. A dup of first_ would share its locks, and no wait
    // would ever show. Both are open for writing because an exclusive record lock needs that.
    first_ = ::open(path_.c_str(), O_RDWR);
    second_ = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(first_, 0);
    ASSERT_GE(second_, 0);
  }
  void TearDown() override {
    // The faults are not members of the fixture, so a form left set would reach the next test.
    ClearFileFaults();
    // A descriptor is -1 when SetUp stopped before opening it or the test closed it itself.
    if (first_ >= 0) ::close(first_);
    if (second_ >= 0) ::close(second_);
  }

  // Whether a lock of kind through the second description is granted
  // within the wait; a lock still pending is handed back to be finished.
  std::future<bool> TryFromSecond(FileLock& lock, LockKind kind) {
    // The launch policy matters: a deferred task would not start under wait_for. The lock is held
    // by reference, so callers declare it before the future, whose destructor waits for the task
    // to end.
    return std::async(std::launch::async, [this, &lock, kind] { return lock.Acquire(second_, kind); });
  }

  // Every lock after it taken in the form (a child forked later too).
  static void UseForm(testing::FileForm form) {
    // Cleared first, so that no rule of an earlier form stays in force beside the new one.
    ClearFileFaults();
    ASSERT_TRUE(testing::AddFileFaults(testing::RuleOf(form)));
  }

  ScratchFolder folder_;
  std::string path_;
  int first_ = -1;
  int second_ = -1;
};

constexpr testing::FileForm kLockForms[] = {testing::FileForm::RecordLocks, testing::FileForm::Flock};

// What a lock does, in either form.
class FileLockFormTest : public FileLockTest, public ::testing::WithParamInterface<testing::FileForm> {
 protected:
  void SetUp() override {
    // GoogleTest calls the most derived SetUp alone, so the base's, which opens both descriptors,
    // is called by hand.
    FileLockTest::SetUp();
    UseForm(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, FileLockFormTest, ::testing::ValuesIn(kLockForms),
                         [](const auto& info) { return testing::NameOf(info.param); });

// Held is taken through first_ and Wanted through second_; Waits tells whether the second must
// stay pending until the first is released.
struct ConflictCase {
  LockKind Held;
  LockKind Wanted;
  bool Waits;
};

class FileLockConflictTest
    : public FileLockTest,
      public ::testing::WithParamInterface<std::tuple<ConflictCase, testing::FileForm>> {
 protected:
  void SetUp() override {
    FileLockTest::SetUp();
    UseForm(std::get<1>(GetParam()));
  }
  static const ConflictCase& Case() { return std::get<0>(GetParam()); }
};

TEST_P(FileLockConflictTest, WaitsOnlyWhereTheKindsConflictAndGetsTheLockOnRelease) {
  FileLock held;
  ASSERT_TRUE(held.Acquire(first_, Case().Held));
  FileLock wanted;
  std::future<bool> granted = TryFromSecond(wanted, Case().Wanted);
  // A timeout is the sign of a blocked Acquire: exclusive against shared is still pending after
  // 300 ms, shared against shared is ready by then.
  bool waited = granted.wait_for(300ms) == std::future_status::timeout;
  EXPECT_EQ(waited, Case().Waits);
  held.Release();
  ASSERT_EQ(granted.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(granted.get());
  EXPECT_TRUE(wanted.Held());
}

// Four pairs of kinds in two forms make eight runs.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FileLockConflictTest,
    ::testing::Combine(::testing::Values(ConflictCase{LockKind::Exclusive, LockKind::Exclusive, true},
                                         ConflictCase{LockKind::Exclusive, LockKind::Shared, true},
                                         ConflictCase{LockKind::Shared, LockKind::Exclusive, true},
                                         ConflictCase{LockKind::Shared, LockKind::Shared, false}),
                       ::testing::ValuesIn(kLockForms)));

TEST_P(FileLockFormTest, OutlivesTheCallersDescriptorAndEndsWithTheLockObject) {
  // Both stand outside the block, so the pending attempt outlives held, whose destructor is what
  // lets it through.
  FileLock wanted;
  std::future<bool> granted;
  {
    FileLock held;
    // The kernel keeps such a lock only while some descriptor of its description is open. That the
    // second attempt still waits after first_ is closed shows that the lock object keeps one.
    ASSERT_TRUE(held.Acquire(first_, LockKind::Exclusive));
    ::close(first_);
    // Keeps TearDown from closing the same number again.
    first_ = -1;
    granted = TryFromSecond(wanted, LockKind::Exclusive);
    EXPECT_EQ(granted.wait_for(300ms), std::future_status::timeout);
  }
  ASSERT_EQ(granted.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(granted.get());
}

TEST_P(FileLockFormTest, LocksOfOtherFilesDoNotWait) {
  std::string other = folder_ / "other.res";
  WriteWholeFile(other, "x");
  int otherHandle = ::open(other.c_str(), O_RDWR);
  ASSERT_GE(otherHandle, 0);
  FileLock held;
  ASSERT_TRUE(held.Acquire(first_, LockKind::Exclusive));
  FileLock elsewhere;
  // Run in a thread, so that a wrong wait shows as a timeout of the check below.
  auto granted =
      std::async(std::launch::async, [&] { return elsewhere.Acquire(otherHandle, LockKind::Exclusive); });
  EXPECT_EQ(granted.wait_for(2s), std::future_status::ready);
  elsewhere.Release();
  ::close(otherHandle);
}

TEST_P(FileLockFormTest, AKilledHolderReleasesIt) {
  // The child writes its byte only after its Acquire has returned, so the parent's attempt cannot
  // come before the child's lock.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // A description of its own: the inherited ones are shared with the test.
    int own = ::open(path_.c_str(), O_RDWR);
    FileLock held;
    // A failed open or lock sends 'n', which ends the test at once instead of leaving the parent
    // in its read.
    char done = own >= 0 && held.Acquire(own, LockKind::Exclusive) ? 'y' : 'n';
    (void)!::write(ready[1], &done, 1);
    ::pause();
    ::_exit(0);
  }
  char done = 0;
  ASSERT_EQ(::read(ready[0], &done, 1), 1);
  ASSERT_EQ(done, 'y');
  FileLock wanted;
  std::future<bool> granted = TryFromSecond(wanted, LockKind::Exclusive);
  EXPECT_EQ(granted.wait_for(300ms), std::future_status::timeout);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL lets no destructor run: the lock ends because the kernel closes the dead child's
  // descriptors.
  ASSERT_EQ(granted.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(granted.get());
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(FileLockTest, AnExclusiveLockNeedsADescriptorOpenForWriting) {
  int readOnly = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  FileLock lock;
  // No form is set here. A flock would be granted through a read-only descriptor; the refusal with
  // EBADF is that of a record lock.
  EXPECT_FALSE(lock.Acquire(readOnly, LockKind::Exclusive));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(lock.Held());
  EXPECT_TRUE(lock.Acquire(readOnly, LockKind::Shared));
  ::close(readOnly);
}

// A file system without record locks answers the open-file-description
// lock with one of these; the lock is then taken as a whole-file flock,
// which other runs' flocks see, and released as one.
TEST_F(FileLockTest, WithoutRecordLocksTheLockIsAWholeFileFlock) {
  for (const char* refusal : {"EINVAL", "ENOLCK", "ENOTSUP"}) {
    SCOPED_TRACE(refusal);
    ClearFileFaults();
    ASSERT_TRUE(testing::AddFileFaults(std::string("fail:lock:*:") + refusal));
    testing::FileCallRecorder recorder;
    recorder.Start();
    {
      FileLock lock;
      ASSERT_TRUE(lock.Acquire(first_, LockKind::Exclusive));
      // LOCK_NB turns a conflict into EWOULDBLOCK instead of a wait. The shared attempt after it
      // is refused too, which shows that the held flock is exclusive.
      EXPECT_EQ(::flock(second_, LOCK_EX | LOCK_NB), -1);
      EXPECT_EQ(errno, EWOULDBLOCK);
      EXPECT_EQ(::flock(second_, LOCK_SH | LOCK_NB), -1);
    }
    // Stopped after the block, so that the unlock by the lock's destructor is recorded as well.
    recorder.Stop();
    ClearFileFaults();
    EXPECT_EQ(::flock(second_, LOCK_EX | LOCK_NB), 0) << "released with the lock object";
    ::flock(second_, LOCK_UN);
    std::vector<testing::RecordedCall> flocks = recorder.CallsOf(FileCall::Flock);
    // One call to lock and one to unlock; the test's own direct flock calls are not counted.
    ASSERT_EQ(flocks.size(), 2u) << recorder.Describe();
    EXPECT_EQ(flocks[0].Flags, LOCK_EX);
    EXPECT_EQ(flocks[1].Flags, LOCK_UN);
  }
  // Any other refusal is no sign of a file system without record locks.
  ASSERT_TRUE(testing::AddFileFaults("fail:lock:*:EDEADLK"));
  // Nothing else holds the file at this point, so the failure comes from the rule alone, and its
  // errno must reach the caller unchanged.
  FileLock lock;
  EXPECT_FALSE(lock.Acquire(first_, LockKind::Shared));
  EXPECT_EQ(errno, EDEADLK);
  ClearFileFaults();
}

}  // namespace
}  // namespace marvek
