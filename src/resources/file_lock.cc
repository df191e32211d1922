/*
 * Locks a whole file through a duplicate of the caller's descriptor, waiting until the lock is
 * granted. Acquire tries an open-file-description record lock first and falls back to flock;
 * byFlock_ remembers which kind holds, so that Release undoes the same one.
 */
#include "resources/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/os_calls.h"

namespace marvek {
namespace {

struct flock WholeFile(short type) {
  // The braces zero l_pid too, which the F_OFD_ commands demand.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however far it grows
  return lock;
}

bool LocksUnsupported(int error) { return error == EINVAL || error == ENOLCK || error == ENOTSUP; }

}  // namespace

bool FileLock::Acquire(int fd, LockKind kind) {
  Release();
  int handle = OsDuplicate(fd);
  if (handle < 0) return false;
  struct flock lock = WholeFile(kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK);
  bool locked = OsLockControl(handle, F_OFD_SETLKW, &lock) == 0;
  byFlock_ = false;
  if (!locked && LocksUnsupported(errno)) {
    // A file system without record locks may still have whole-file ones.
    locked = OsFlock(handle, kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) == 0;
    byFlock_ = locked;
  }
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
  // Either kind belongs to the open file description the duplicate shares with the caller's fd, so
  // closing the duplicate alone could leave the lock held.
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
