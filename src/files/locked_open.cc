// SPDX-License-Identifier: MIT
#include "files/locked_open.h"

#include <sys/stat.h>

#include "base/os_calls.h"

namespace marvek {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

OpenAttempt LockedOpen::Lock(int fd, const char* path, LockWaitNotice* notice) {
  fd_ = -1;
  if (!lock_.Acquire(fd, LockKind::Exclusive, notice)) return OpenAttempt::Failed;
  struct stat opened {};
  struct stat named {};
  if (OsFstat(fd, &opened) != 0 || OsStat(path, &named) != 0 || !SameFile(opened, named)) {
    lock_.Release();
    return OpenAttempt::Replaced;
  }
  fd_ = fd;
  return OpenAttempt::Done;
}

void LockedOpen::Release() {
  lock_.Release();
  fd_ = -1;
}

}  // namespace marvek
