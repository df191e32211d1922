// SPDX-License-Identifier: MIT
#include "reader/read_lock.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/whole_file_lock.h"
#include "reader/fault.h"

namespace marvek::reader {
namespace {

// fcntl may report a conflicting lock as EAGAIN or EACCES, flock as EWOULDBLOCK; these lead to a
// wait.
bool HeldByAnother(int error) { return error == EAGAIN || error == EACCES || error == EWOULDBLOCK; }

constexpr std::int64_t kNanosPerMs = 1000000;
constexpr std::int64_t kNanosPerSecond = 1000000000;

// Monotonic, so setting the wall clock neither stretches nor cuts a wait.
std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

void Pause(std::int64_t ns) {
  timespec pause{static_cast<time_t>(ns / kNanosPerSecond), static_cast<long>(ns % kNanosPerSecond)};
  nanosleep(&pause, nullptr);  // a signal cuts it short: the loop tries again
}

}  // namespace

marvek_code ReadLock::Take(int fd, unsigned flags, std::uint32_t waitMs, const char* shown,
                           marvek_error* err) {
  // A lock from an earlier Take is dropped first, so a Take that fails leaves none held.
  Release();
  std::int64_t deadline = NowNs() + static_cast<std::int64_t>(waitMs) * kNanosPerMs;
  std::int64_t step = kNanosPerMs;
  bool byFlock = false;
  for (;;) {
    if (platform::LockWholeFile(fd, LockKind::Shared, false, byFlock)) break;
    int reason = errno;
    if (reason == EINTR) continue;
    if (!HeldByAnother(reason)) {
      return FailIo(err, reason, -1, "cannot lock %s for reading: %s", shown, std::strerror(reason));
    }
    if ((flags & MARVEK_OPEN_NO_WAIT) != 0) {
      return Fail(err, MARVEK_E_BUSY, -1, "%s is being changed by a store, and no wait was asked for", shown);
    }
    // Looked at only after a try, so a waitMs of 0 still gets one attempt.
    std::int64_t left = deadline - NowNs();
    if (left <= 0) {
      return Fail(err, MARVEK_E_TIMEOUT, -1,
                  "%s is being changed by a store that held it longer than the %u ms waited", shown,
                  static_cast<unsigned>(waitMs));
    }
    // Cut to the time left, so a last try comes at about the deadline: with waitMs 10 the pauses
    // are about 1, 2, 4 and 3 ms. In longer waits the step doubles up to 16 ms and stays there.
    Pause(step < left ? step : left);
    if (step < 16 * kNanosPerMs) step *= 2;
  }
  // Set only once the lock is held, so Release never unlocks a descriptor that Take failed on.
  fd_ = fd;
  byFlock_ = byFlock;
  return MARVEK_OK;
}

void ReadLock::Release() {
  if (fd_ < 0) return;
  platform::UnlockWholeFile(fd_, byFlock_);
  fd_ = -1;
}

}  // namespace marvek::reader
