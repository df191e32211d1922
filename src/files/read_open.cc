// SPDX-License-Identifier: MIT
#include "files/read_open.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "base/os_calls.h"

namespace marvek {
namespace {

// The pipe a link of the process file system shows, opened again through
// the descriptor that holds it; -1 with ENOENT for anything else.
int OpenNamelessPipe(const char* path, int flags) {
  int held = OsOpen(path, O_PATH | O_CLOEXEC);
  if (held < 0) return -1;
  struct stat info {};
  bool pipe = OsFstat(held, &info) == 0 && S_ISFIFO(info.st_mode);
  int fd = -1;
  if (pipe) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", held);
    fd = OsOpen(self, flags);
  }
  int error = pipe ? errno : ENOENT;
  OsClose(held);
  errno = error;
  return fd;
}

}  // namespace

int OpenToRead(const char* path, int flags, FolderEntry& entry) {
  for (;;) {
    if (!entry.Place(path)) return -1;
    int fd = entry.OpenFile(flags);
    if (fd >= 0) return fd;
    if (errno == ELOOP) continue;  // a link put at the name since the walk
    if (errno == ENOENT) return OpenNamelessPipe(path, flags);
    return -1;
  }
}

}  // namespace marvek
