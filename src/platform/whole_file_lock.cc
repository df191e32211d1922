// SPDX-License-Identifier: MIT
#include "platform/whole_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace marvek::platform {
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

bool LockWholeFile(int fd, LockKind kind, bool wait, bool& byFlock, const CallPolicy& policy) {
  struct flock lock = WholeFile(kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK);
  if (!byFlock) {
    if (LockControl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock, policy) == 0) return true;
    if (!wait && errno == EACCES) errno = EAGAIN;
    if (!LocksUnsupported(errno)) return false;
    // A file system without record locks may still have whole-file ones.
    byFlock = true;
  }
  int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  if (Flock(fd, operation, policy) == 0) return true;
  if (!wait && errno == EWOULDBLOCK) errno = EAGAIN;
  return false;
}

int UnlockWholeFile(int fd, bool byFlock, const CallPolicy& policy) {
  if (byFlock) return Flock(fd, LOCK_UN, policy);
  struct flock lock = WholeFile(F_UNLCK);
  return LockControl(fd, F_OFD_SETLK, &lock, policy);
}

}  // namespace marvek::platform
