// SPDX-License-Identifier: MIT
#include "reader/change_watch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "marvek/marvek.h"
#include "platform/file_calls.h"

namespace marvek::reader {
namespace {

bool SameState(const FileSnapshot& snapshot, const struct stat& now) {
  return now.st_dev == snapshot.Device && now.st_ino == snapshot.Inode && now.st_size == snapshot.Size &&
         now.st_mtim.tv_sec == snapshot.Modified.tv_sec && now.st_mtim.tv_nsec == snapshot.Modified.tv_nsec;
}

}  // namespace

bool TakeSnapshot(FileSnapshot& snapshot, const struct stat& info, const char* path) {
  if (path != nullptr) {
    std::size_t length = std::strlen(path);
    snapshot.Path = static_cast<char*>(std::malloc(length + 1));
    if (snapshot.Path == nullptr) {
      errno = ENOMEM;
      return false;
    }
    std::memcpy(snapshot.Path, path, length + 1);
  }
  snapshot.Device = info.st_dev;
  snapshot.Inode = info.st_ino;
  snapshot.Size = info.st_size;
  snapshot.Modified = info.st_mtim;
  snapshot.Taken = true;
  return true;
}

void ReleaseSnapshot(FileSnapshot& snapshot) {
  std::free(snapshot.Path);
  snapshot.Path = nullptr;
  snapshot.Taken = false;
}

int ChangedSince(const FileSnapshot& snapshot, int fd) {
  if (!snapshot.Taken) return 0;
  struct stat now {};
  if (snapshot.Path != nullptr) {
    if (platform::Stat(snapshot.Path, &now) == 0) return SameState(snapshot, now) ? 0 : 1;
    // Nothing under the name any more: the file was removed (or a folder
    // on the way to it was).
    if (errno == ENOENT || errno == ENOTDIR) return 1;
    return -MARVEK_E_IO;
  }
  if (platform::Fstat(fd, &now) != 0) return -MARVEK_E_IO;
  // A file that lost its last name was replaced or removed.
  if (now.st_nlink == 0) return 1;
  return SameState(snapshot, now) ? 0 : 1;
}

}  // namespace marvek::reader
