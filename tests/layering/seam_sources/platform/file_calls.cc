// SPDX-License-Identifier: MIT
// The seam itself makes the calls: not told.
#include <unistd.h>

long ReadThere(int fd, void* buffer, unsigned long count, long offset) {
  return ::pread(fd, buffer, count, offset);
}
