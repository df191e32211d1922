// SPDX-License-Identifier: MIT
#include "files/locked_open.h"

#include <sys/stat.h>

#include "base/os_calls.h"
#include "files/folder_entry.h"

namespace marvek {

OpenAttempt LockedOpen::Lock(int fd, const FolderEntry& entry, LockWaitNotice* notice) {
  // Cleared first, so that after a failed or replaced attempt Settle cannot use the descriptor of
  // an earlier one.
  fd_ = -1;
  if (!lock_.Acquire(fd, LockKind::Exclusive, notice)) return OpenAttempt::Failed;
  struct stat opened {};
  struct stat named {};
  // A status that cannot be had counts as Replaced too, so the attempt is run again.
  if (OsFstat(fd, &opened) != 0 || !entry.StatusAtName(named) || !SameFile(opened, named)) {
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
