// SPDX-License-Identifier: MIT
// A layer above the seam that reads a file itself: the one call told. The
// rest is no system call on a file: a comment naming read(fd), a literal,
// a member, a name of ours and a write to the console.
#include <unistd.h>

#include <string>

namespace marvek::platform {
long ReadAt(int fd, void* buffer, unsigned long count, long offset);
}

struct Reader {
  long read(int) { return 0; }
};

long Layer(int fd, char* buffer) {
  const char* said = "cannot open(\"x\") nor write(fd)";
  Reader reader;
  long got = reader.read(fd) + marvek::platform::ReadAt(fd, buffer, 1, 0);
  got += ::write(STDERR_FILENO, said, 1);
  return got + ::pread(fd, buffer, 1, 0);
}
