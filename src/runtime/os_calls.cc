#include "runtime/os_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/interrupts.h"
#include "runtime/run_end.h"

namespace marvek {
namespace {

constexpr int kInterruptExitCode = 255;

// Runs a call, retrying EINTR that no console interrupt caused, then polls.
template <typename Call>
auto Checked(Call call) {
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

}  // namespace marvek
