#include "resources/file_lock.h"

#include <fcntl.h>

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

}  // namespace

bool FileLock::Acquire(int fd, LockKind kind) {
  Release();
  int handle = OsDuplicate(fd);
  if (handle < 0) return false;
  struct flock lock = WholeFile(kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK);
  if (OsLockControl(handle, F_OFD_SETLKW, &lock) != 0) {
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
  struct flock lock = WholeFile(F_UNLCK);
  OsLockControl(handle_, F_OFD_SETLK, &lock);
  OsClose(handle_);
  handle_ = -1;
}

}  // namespace marvek
