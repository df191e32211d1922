#include "base/os_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/interrupts.h"
#include "base/run_end.h"

namespace marvek {
namespace {

constexpr int kInterruptExitCode = 255;

// Polls after a call, keeping the call's errno for its caller; errno is only
// touched when an interrupt has been noted, as this runs on every call.
void PollInterruptAfterCall() {
  if (!InterruptNoted()) return;
  int saved = errno;
  PollInterrupt();
  errno = saved;
}

// Polls, runs a call, retries EINTR that no console interrupt caused, then
// polls again.
template <typename Call>
auto Checked(Call call) {
  PollInterrupt();
  auto result = call();
  while (result < 0 && errno == EINTR && !InterruptNoted()) result = call();
  PollInterruptAfterCall();
  return result;
}

FileFaultPlan faultPlan;
long writesCounted = 0;
long syncsCounted = 0;
long bytesReadCounted = 0;

constexpr int kLastConsoleDescriptor = 2;

// True when the plan makes this file write fail; ends the process where it
// says to stop.
bool WriteFaultPlanned(int fd) {
  if (fd <= kLastConsoleDescriptor) return false;
  ++writesCounted;
  if (faultPlan.StopAtWrite != 0 && writesCounted >= faultPlan.StopAtWrite) ::kill(::getpid(), SIGKILL);
  return faultPlan.FailWriteFrom != 0 && writesCounted >= faultPlan.FailWriteFrom &&
         (faultPlan.FailWriteCount == 0 ||
          writesCounted < faultPlan.FailWriteFrom + faultPlan.FailWriteCount);
}

bool SyncFaultPlanned() {
  ++syncsCounted;
  return faultPlan.FailSyncFrom != 0 && syncsCounted >= faultPlan.FailSyncFrom;
}

}  // namespace

void SetFileFaultPlan(const FileFaultPlan& plan) {
  faultPlan = plan;
  writesCounted = 0;
  syncsCounted = 0;
  bytesReadCounted = 0;
}

long FileWritesCounted() { return writesCounted; }

void ReportOversizeWrites() { ::signal(SIGXFSZ, SIG_IGN); }

void PollInterrupt() {
  if (InterruptNoted() && !RunIsEnding()) EndRun(kInterruptExitCode);
}

int OsOpen(const char* path, int flags, mode_t mode) {
  return Checked([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

int OsClose(int fd) {
  // A close is never retried: the descriptor is gone either way.
  PollInterrupt();
  int result = ::close(fd);
  PollInterruptAfterCall();
  return result;
}

ssize_t OsRead(int fd, void* buffer, size_t count) {
  if (faultPlan.FailReadFrom != 0 && fd > kLastConsoleDescriptor) {
    long left = faultPlan.FailReadFrom - 1 - bytesReadCounted;
    if (left <= 0) {
      errno = faultPlan.FailError;
      return -1;
    }
    if (count > static_cast<size_t>(left)) count = static_cast<size_t>(left);
  }
  ssize_t got = Checked([&] { return ::read(fd, buffer, count); });
  if (got > 0 && fd > kLastConsoleDescriptor) bytesReadCounted += got;
  return got;
}

ssize_t OsWrite(int fd, const void* buffer, size_t count) {
  if (WriteFaultPlanned(fd)) {
    errno = faultPlan.FailError;
    return -1;
  }
  return Checked([&] { return ::write(fd, buffer, count); });
}

off_t OsSeek(int fd, off_t offset, int whence) {
  return Checked([&] { return ::lseek(fd, offset, whence); });
}

int OsTruncate(int fd, off_t length) {
  return Checked([&] { return ::ftruncate(fd, length); });
}

int OsStat(const char* path, struct stat* info) {
  return Checked([&] { return ::stat(path, info); });
}

int OsFstat(int fd, struct stat* info) {
  return Checked([&] { return ::fstat(fd, info); });
}

int OsLstat(const char* path, struct stat* info) {
  return Checked([&] { return ::lstat(path, info); });
}

ssize_t OsReadLink(const char* path, char* buffer, size_t size) {
  return Checked([&] { return ::readlink(path, buffer, size); });
}

int OsSync(int fd) {
  if (SyncFaultPlanned()) {
    errno = faultPlan.FailError;
    return -1;
  }
  return Checked([&] { return ::fsync(fd); });
}

int OsRename(const char* from, const char* to) {
  return Checked([&] { return ::rename(from, to); });
}

int OsUnlink(const char* path) {
  return Checked([&] { return ::unlink(path); });
}

int OsOpenAt(int folder, const char* name, int flags, mode_t mode) {
  return Checked([&] { return ::openat(folder, name, flags | O_CLOEXEC, mode); });
}

int OsRenameAt(int folder, const char* from, const char* to) {
  return Checked([&] { return ::renameat(folder, from, folder, to); });
}

int OsUnlinkAt(int folder, const char* name) {
  return Checked([&] { return ::unlinkat(folder, name, 0); });
}

int OsChangeMode(int fd, mode_t mode) {
  return Checked([&] { return ::fchmod(fd, mode); });
}

int OsChangeOwner(int fd, uid_t owner, gid_t group) {
  return Checked([&] { return ::fchown(fd, owner, group); });
}

int OsLockControl(int fd, int command, struct flock* lock) {
  return Checked([&] { return ::fcntl(fd, command, lock); });
}

int OsFlock(int fd, int operation) {
  return Checked([&] { return ::flock(fd, operation); });
}

int OsDuplicate(int fd) {
  return Checked([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
}

}  // namespace marvek
