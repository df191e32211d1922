// SPDX-License-Identifier: MIT
// ReadLock: the shared lock a handle holds on its file while it reads the
// walk, the header and the index, the same lock marvek-dump takes: a store,
// which holds the exclusive lock until its record, index and header are on
// disk, is waited for and never seen half done. Readers do not exclude one
// another.
//
// The lock belongs to the open file description (fcntl F_OFD_SETLK, or
// flock on a file system without record locks: the writer's lock, taken by
// platform/whole_file_lock.h for both). It is polled rather than waited for in the kernel, so the wait has
// a bound: waitMs milliseconds, or none at all with MARVEK_OPEN_NO_WAIT,
// which answers MARVEK_E_BUSY at once; a wait that runs out answers
// MARVEK_E_TIMEOUT.
#pragma once

#include <cstdint>

#include "marvek/marvek.h"

namespace marvek::reader {

class ReadLock {
 public:
  ReadLock() = default;
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  ~ReadLock() { Release(); }

  // shown names the file in messages.
  marvek_code Take(int fd, unsigned flags, std::uint32_t waitMs, const char* shown, marvek_error* err);
  void Release();

 private:
  int fd_ = -1;
  bool byFlock_ = false;
};

}  // namespace marvek::reader
