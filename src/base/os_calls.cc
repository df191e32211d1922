#include "base/os_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/interrupts.h"
#include "base/run_end.h"

namespace marvek {
namespace {

constexpr int kInterruptExitCode = 255;

// Polls, runs a call, retries EINTR that no console interrupt caused, then
// polls again.
template <typename Call>
auto Checked(Call call) {
  PollInterrupt();
  auto result = call();
  while (result < 0 && errno == EINTR && !InterruptNoted()) result = call();
  int saved = errno;
  PollInterrupt();
  errno = saved;
  return result;
}

}  // namespace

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
  int saved = errno;
  PollInterrupt();
  errno = saved;
  return result;
}

ssize_t OsRead(int fd, void* buffer, size_t count) {
  return Checked([&] { return ::read(fd, buffer, count); });
}

ssize_t OsWrite(int fd, const void* buffer, size_t count) {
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

}  // namespace marvek
