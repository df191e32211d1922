// SPDX-License-Identifier: MIT
// What a handle knows of its file at the moment it read the index, to tell
// later whether the file has changed since (marvek_changed).
//
// The snapshot is the file's identity (device and inode), size and time of
// last change, taken with fstat on the handle's descriptor while the shared
// lock is held, so no store is under way. A store writes into the same
// file, which then grows and gets a new time; compact, remove and build put
// a new file under the name; a removal leaves no file there. So, for a
// handle opened by path, one stat of the name tells all three: no file
// there, or another one, or the same one grown or touched. A handle opened
// on a caller's descriptor knows no name: one fstat tells a store, and a
// file that lost its last name (replaced or removed). A handle opened from
// memory never changes.
//
// The name is kept as it was given: a relative one is looked up from the
// current folder at each call. No lock is taken or waited for, and nothing
// is read.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

namespace marvek::reader {

struct FileSnapshot {
  bool Taken = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Modified{};
  char* Path = nullptr;  // malloc'd; null for a descriptor
};

// Takes the snapshot of the file whose status is info (as looked at while
// the lock keeps stores out), keeping a copy of path when it is not null.
// False when the copy fails (errno set).
bool TakeSnapshot(FileSnapshot& snapshot, const struct stat& info, const char* path);
void ReleaseSnapshot(FileSnapshot& snapshot);

// 1 changed, 0 not, or the negative marvek_code of a failing call
// (-MARVEK_E_IO, errno set).
int ChangedSince(const FileSnapshot& snapshot, int fd);

}  // namespace marvek::reader
