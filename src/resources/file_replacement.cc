#include "resources/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/os_calls.h"

namespace marvek {
namespace {

constexpr int kNewNameAttempts = 100;

bool CreationRefusedHere(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

bool FileReplacement::Begin(const char* path) {
  Abandon();
  inPlace_ = false;
  if (!target_.Place(path)) {
    // A folder the run may not even open cannot take a new file; the name
    // itself may still be writable.
    if (!CreationRefusedHere(errno)) return false;
    active_ = true;
    inPlace_ = true;
    return true;
  }
  active_ = true;
  struct stat info {};
  bool exists = OsStat(target_.Path(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    inPlace_ = true;
    return true;
  }
  if (!MakeNewFile()) {
    if (!CreationRefusedHere(errno)) {
      active_ = false;
      return false;
    }
    inPlace_ = true;
    return true;
  }
  if (exists) {
    // The replacement is the same file to its users: same permission bits,
    // and the same owner where this run may give it (as root, or a group
    // the user belongs to); otherwise the run's own, as for a new file.
    OsChangeMode(handle_, info.st_mode & 07777);
    if (OsChangeOwner(handle_, info.st_uid, info.st_gid) != 0) {
      OsChangeOwner(handle_, static_cast<uid_t>(-1), info.st_gid);
    }
    OsChangeMode(handle_, info.st_mode & 07777);  // a change of owner may clear set-id bits
  }
  return true;
}

// A hidden name beside the target that no other file has: created
// exclusively, so a parallel run never shares it.
bool FileReplacement::MakeNewFile() {
  static unsigned serial = 0;
  for (int attempt = 0; attempt < kNewNameAttempts; ++attempt) {
    unsigned stamp = static_cast<unsigned>(::getpid()) * 2654435761u ^
                     static_cast<unsigned>(std::time(nullptr)) ^ (++serial * 40503u);
    std::snprintf(newName_, sizeof newName_, ".mvk%06x~", stamp & 0xFFFFFFu);
    int handle = OsOpenAt(target_.Folder(), newName_, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (handle >= 0) {
      handle_ = handle;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

bool FileReplacement::Commit() {
  if (!active_) {
    errno = EINVAL;
    return false;
  }
  if (inPlace_) return CommitInPlace();
  int saved = 0;
  bool written = OsSync(handle_) == 0;
  if (!written) saved = errno;
  if (OsClose(handle_) != 0 && written) {
    written = false;
    saved = errno;
  }
  handle_ = -1;
  if (!written || OsRenameAt(target_.Folder(), newName_, target_.Name()) != 0) {
    if (written) saved = errno;
    Abandon();
    errno = saved;
    return false;
  }
  active_ = false;
  bool synced = SyncFolder(target_.Folder());
  saved = errno;
  target_.Close();
  errno = saved;
  return synced;
}

// Only a regular file has bytes to sync; a device or FIFO is left alone (and
// opened without waiting for a reader).
bool FileReplacement::CommitInPlace() {
  active_ = false;
  target_.Close();
  int handle = OsOpen(TargetPath()[0] != '\0' ? TargetPath() : ".", O_RDONLY | O_NONBLOCK);
  if (handle < 0) return true;
  struct stat info {};
  int result = OsFstat(handle, &info) == 0 && S_ISREG(info.st_mode) ? OsSync(handle) : 0;
  int saved = errno;
  OsClose(handle);
  errno = saved;
  return result == 0;
}

void FileReplacement::Abandon() {
  if (handle_ >= 0) OsClose(handle_);
  handle_ = -1;
  if (active_ && !inPlace_) OsUnlinkAt(target_.Folder(), newName_);
  active_ = false;
  target_.Close();
}

}  // namespace marvek
