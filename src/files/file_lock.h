// SPDX-License-Identifier: MIT
// FileLock: an advisory lock on a whole file, exclusive (one holder, for a
// run that changes the file) or shared (any number of readers, no writer).
//
// The lock belongs to an open file description (fcntl F_OFD_SETLKW), not to
// the process: two descriptions of one file exclude each other even inside
// one process, and every run of any program that locks the same way waits
// for the holder. Acquire takes a duplicate of the caller's descriptor, so
// the lock lasts until Release or destruction, whatever the caller does with
// its own descriptor meanwhile, and the end of the process releases it in
// every case (a kill included). An exclusive lock needs a descriptor open
// for writing, a shared one a descriptor open for reading. On a file system
// that has no such locks (EINVAL, ENOLCK, ENOTSUP) the lock is taken with
// flock instead, as platform/whole_file_lock.h chooses for every lock.
#pragma once

#include "platform/whole_file_lock.h"

namespace marvek {

// Told once by Acquire when the lock has not been granted within
// kLockWaitBeforeNotice milliseconds; the wait then goes on.
class LockWaitNotice {
 public:
  virtual void Waiting() = 0;

 protected:
  ~LockWaitNotice() = default;
};

constexpr int kLockWaitBeforeNotice = 1000;

class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { Release(); }

  // Waits until the lock on the file open on fd is granted. False, with
  // errno set, when it cannot be had (a console interrupt ends the run).
  // A lock already held is released first. With notice, a wait longer
  // than kLockWaitBeforeNotice is told to it once.
  bool Acquire(int fd, LockKind kind, LockWaitNotice* notice = nullptr);
  void Release();
  bool Held() const { return handle_ >= 0; }

 private:
  bool Take(int handle, LockKind kind, bool wait);
  bool TakeAfterNotice(int handle, LockKind kind, LockWaitNotice& notice);

  int handle_ = -1;
  bool byFlock_ = false;
};

}  // namespace marvek
