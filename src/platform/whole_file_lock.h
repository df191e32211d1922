// SPDX-License-Identifier: MIT
// The advisory lock on a whole file that stores, compactions and readers
// take, the programs' (files/file_lock.h) and the reading library's
// (reader/read_lock.h) alike: exclusive for a run that changes the file,
// shared for one that reads it.
//
// It belongs to the open file description (fcntl F_OFD_SETLK), not to the
// process, so two descriptions of one file exclude each other even inside
// one process. On a file system without record locks (EINVAL, ENOLCK,
// ENOTSUP) it is a flock instead, which also belongs to the description:
// the choice is made here once, on the first attempt, and kept in byFlock
// for the attempts after it and for the unlock.
#pragma once

#include "platform/file_calls.h"

namespace marvek {

enum class LockKind { Shared, Exclusive };

namespace platform {

// One attempt on the file open on fd, waiting until it is granted or not.
// False with errno, EAGAIN when another holds it and wait is false. byFlock
// starts false for a new lock.
bool LockWholeFile(int fd, LockKind kind, bool wait, bool& byFlock, const CallPolicy& policy = kPlainCalls);
// Lets the lock taken as byFlock says go.
int UnlockWholeFile(int fd, bool byFlock, const CallPolicy& policy = kPlainCalls);

}  // namespace platform
}  // namespace marvek
