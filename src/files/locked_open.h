// SPDX-License-Identifier: MIT
// LockedOpen: the opening of a file that a run changes (a store into it, or
// its replacement whole): the name opened for reading and writing, an
// exclusive FileLock on the file it leads to, and the rollback journal that
// an earlier run left beside it settled through the locked descriptor.
//
// While the run waited for the lock, another program may have put a new
// file under the name (a rename over it, or a link): the lock would then
// guard a file nobody reads any more. Lock looks, once it holds the lock,
// whether the name itself (a link there not followed) still holds the file
// open, and lets go of it otherwise (Replaced); Open then runs the
// caller's attempt again, which opens the name afresh, for as long as
// other programs keep replacing it: a run waits as it waits for a lock.
//
// How the name is opened, what a file that is no regular file becomes and
// how a failure is told stay the caller's, in its attempt.
#pragma once

#include "files/file_lock.h"
#include "files/folder_entry.h"
#include "files/rollback_journal.h"

namespace marvek {

// How one attempt at opening a file ended.
enum class OpenAttempt {
  Done,      // opened, and locked where the attempt takes a lock
  Failed,    // not opened; the caller tells or keeps why
  Replaced,  // the name led to another file once the lock was held: open it again
};

class LockedOpen {
 public:
  LockedOpen() = default;
  LockedOpen(const LockedOpen&) = delete;
  LockedOpen& operator=(const LockedOpen&) = delete;

  // Runs attempt() (an OpenAttempt of its own) until it ends Done or
  // Failed.
  template <class Attempt>
  OpenAttempt Open(Attempt attempt) {
    OpenAttempt outcome = OpenAttempt::Replaced;
    while (outcome == OpenAttempt::Replaced) outcome = attempt();
    return outcome;
  }

  // Waits for the exclusive lock on fd, the caller's descriptor of the file
  // opened at entry's name, telling notice (when given) of a long wait.
  // Done when it holds the lock and the name still holds that file; Failed,
  // with errno set, when the lock cannot be had; Replaced, with the lock let
  // go, when the name holds another file (or a link) by then or nothing. fd
  // stays the caller's to close.
  OpenAttempt Lock(int fd, const FolderEntry& entry, LockWaitNotice* notice);
  // Settles the journal beside the file locked, through fd (SettleJournal).
  JournalSettlement Settle(const JournalPlace& journal) const { return SettleJournal(journal, fd_); }
  void Release();

 private:
  FileLock lock_;
  int fd_ = -1;
};

}  // namespace marvek
