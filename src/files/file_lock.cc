// SPDX-License-Identifier: MIT
#include "files/file_lock.h"

#include <time.h>

#include <cerrno>

#include "base/os_calls.h"

namespace marvek {

// One attempt, waiting or not; false with EAGAIN when the lock is held
// elsewhere and wait is false.
bool FileLock::Take(int handle, LockKind kind, bool wait) {
  return platform::LockWholeFile(handle, kind, wait, byFlock_, kProgramCalls);
}

// Tries again every few milliseconds until the notice is due, tells it, and
// then waits as long as it takes.
bool FileLock::TakeAfterNotice(int handle, LockKind kind, LockWaitNotice& notice) {
  constexpr long kStepNanoseconds = 10'000'000;
  struct timespec start {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (Take(handle, kind, false)) return true;
    if (errno != EAGAIN) return false;
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long long waited = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1'000'000;
    if (waited >= kLockWaitBeforeNotice) break;
    struct timespec step {
      0, kStepNanoseconds
    };
    ::nanosleep(&step, nullptr);
    PollInterrupt();
  }
  notice.Waiting();
  return Take(handle, kind, true);
}

bool FileLock::Acquire(int fd, LockKind kind, LockWaitNotice* notice) {
  Release();
  int handle = OsDuplicate(fd);
  if (handle < 0) return false;
  byFlock_ = false;
  bool locked = notice == nullptr ? Take(handle, kind, true) : TakeAfterNotice(handle, kind, *notice);
  if (!locked) {
    int saved = errno;
    OsClose(handle);
    errno = saved;
    return false;
  }
  handle_ = handle;
  return true;
}

void FileLock::Release() {
  if (handle_ < 0) return;
  platform::UnlockWholeFile(handle_, byFlock_, kProgramCalls);
  OsClose(handle_);
  handle_ = -1;
}

}  // namespace marvek
