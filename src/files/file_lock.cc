// SPDX-License-Identifier: MIT
#include "files/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

#include <cerrno>

#include "base/os_calls.h"

namespace marvek {
namespace {

struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however far it grows
  return lock;
}

bool LocksUnsupported(int error) { return error == EINVAL || error == ENOLCK || error == ENOTSUP; }

}  // namespace

// One attempt, waiting or not; false with EAGAIN when the lock is held
// elsewhere and wait is false.
bool FileLock::Take(int handle, LockKind kind, bool wait) {
  struct flock lock = WholeFile(kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK);
  if (!byFlock_) {
    if (OsLockControl(handle, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (!wait && errno == EACCES) errno = EAGAIN;
    if (!LocksUnsupported(errno)) return false;
    // A file system without record locks may still have whole-file ones.
    byFlock_ = true;
  }
  int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  if (OsFlock(handle, operation) == 0) return true;
  if (!wait && errno == EWOULDBLOCK) errno = EAGAIN;
  return false;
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
  if (byFlock_) {
    OsFlock(handle_, LOCK_UN);
  } else {
    struct flock lock = WholeFile(F_UNLCK);
    OsLockControl(handle_, F_OFD_SETLK, &lock);
  }
  OsClose(handle_);
  handle_ = -1;
}

}  // namespace marvek
