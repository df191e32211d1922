// SPDX-License-Identifier: MIT
// LockedOpen: the opening of a file that a run changes (a store into it, or
// its replacement whole): the name opened for reading and writing, an
// exclusive FileLock on the file it leads to, and the rollback journal that
// an earlier run left beside it settled through the locked descriptor.
//
// While the run waited for the lock, another program may have put a new
// file under the name (a rename over it): the lock would then guard a file
// nobody reads any more. Lock looks, once it holds the lock, whether the
// name still leads to the file open, and lets go of it otherwise (Replaced);
// Open then runs the caller's attempt again, which opens the name afresh,
// up to kOpenAttempts times.
//
// How the name is opened, what a file that is no regular file becomes and
// how a failure is told stay the caller's, in its attempt.
#pragma once

#include "files/file_lock.h"
#include "files/rollback_journal.h"

namespace marvek {

// How one attempt at opening a file ended.
enum class OpenAttempt {
  Done,      // opened, and locked where the attempt takes a lock
  Failed,    // not opened; the caller tells or keeps why
  Replaced,  // the name led to another file once the lock was held: open it again
};

// How often a name is opened again that other programs keep replacing.
constexpr int kOpenAttempts = 10;

class LockedOpen {
 public:
  LockedOpen() = default;
  LockedOpen(const LockedOpen&) = delete;
  LockedOpen& operator=(const LockedOpen&) = delete;

  // Runs attempt() (an OpenAttempt of its own) until it ends Done or
  // Failed, at most kOpenAttempts times; Replaced when every one found the
  // name replaced.
  template <class Attempt>
  OpenAttempt Open(Attempt attempt) {
    OpenAttempt outcome = OpenAttempt::Replaced;
    for (int i = 0; i < kOpenAttempts && outcome == OpenAttempt::Replaced; ++i) outcome = attempt();
    return outcome;
  }

  // Waits for the exclusive lock on fd, the caller's descriptor of the file
  // opened by path, telling notice (when given) of a long wait. Done when
  // it holds the lock and path still leads to that file; Failed, with errno
  // set, when the lock cannot be had; Replaced, with the lock let go, when
  // path leads to another file by then or cannot be looked at. fd stays the
  // caller's to close.
  OpenAttempt Lock(int fd, const char* path, LockWaitNotice* notice);
  // Settles the journal beside the file locked, through fd (SettleJournal).
  JournalSettlement Settle(const JournalPlace& journal) const { return SettleJournal(journal, fd_); }
  void Release();

 private:
  FileLock lock_;
  int fd_ = -1;
};

}  // namespace marvek
