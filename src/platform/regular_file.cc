// SPDX-License-Identifier: MIT
#include "platform/regular_file.h"

#include <sys/stat.h>

namespace marvek::platform {

const char* NonFileKind(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  // A mode carries exactly one file type, so the order of these tests is free; what falls through
  // to here is, for example, the mode of a symbolic link itself.
  return "no regular file";
}

bool SizeUnknownBeforeRead(int fd, std::int64_t size, const CallPolicy& policy) {
  if (size != 0) return false;
  unsigned char probe = 0;
  return ReadAt(fd, &probe, 1, 0, policy) > 0;
}

}  // namespace marvek::platform
