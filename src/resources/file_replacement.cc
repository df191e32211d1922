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

bool FileReplacement::Begin(const char* path, LinkAtName links) {
  Abandon();
  inPlace_ = false;
  targetExists_ = false;
  targetRegular_ = false;
  noNewFileError_ = 0;
  linkAtName_ = false;
  if (links == LinkAtName::Refuse) {
    struct stat named {};
    if (OsLstat(path, &named) == 0 && S_ISLNK(named.st_mode)) {
      linkAtName_ = true;
      errno = ELOOP;
      return false;
    }
  }
  if (!target_.Place(path)) {
    // A folder the run may not even open cannot take a new file; the name
    // itself may still be writable. A link refused is no such folder.
    if (target_.LinkRefused() || !CreationRefusedHere(errno)) return false;
    noNewFileError_ = errno;
    active_ = true;
    inPlace_ = true;
    struct stat info {};
    targetExists_ = OsStat(path, &info) == 0;
    targetRegular_ = targetExists_ && S_ISREG(info.st_mode);
    return true;
  }
  active_ = true;
  struct stat info {};
  targetExists_ = OsStat(target_.Path(), &info) == 0;
  targetRegular_ = targetExists_ && S_ISREG(info.st_mode);
  if (targetExists_ && !targetRegular_) {
    inPlace_ = true;
    return true;
  }
  if (!MakeNewFile()) {
    if (!CreationRefusedHere(errno)) {
      active_ = false;
      return false;
    }
    noNewFileError_ = errno;
    inPlace_ = true;
    return true;
  }
  if (targetExists_) {
    finalMode_ = info.st_mode & 07777;
    finalOwner_ = info.st_uid;
    finalGroup_ = info.st_gid;
  } else {
    // What a file created with 0666 would have had.
    mode_t mask = ::umask(0);
    ::umask(mask);
    finalMode_ = 0666 & ~mask;
  }
  return true;
}

// The replacement is the same file to its users: same permission bits,
// and the same owner where this run may give it (as root, or a group the
// user belongs to); otherwise the run's own, as for a new file. Given only
// once the bytes are complete, so nobody the target keeps out can read the
// new file while it is written.
bool FileReplacement::GiveFinalMode() {
  if (targetExists_ && OsChangeOwner(handle_, finalOwner_, finalGroup_) != 0) {
    OsChangeOwner(handle_, static_cast<uid_t>(-1), finalGroup_);
  }
  // After the owner: a change of owner clears the set-id bits.
  return OsChangeMode(handle_, finalMode_) == 0;
}

// A hidden name beside the target that no other file has: created
// exclusively, so a parallel run never shares it.
bool FileReplacement::MakeNewFile() {
  static unsigned serial = 0;
  for (int attempt = 0; attempt < kNewNameAttempts; ++attempt) {
    unsigned stamp = static_cast<unsigned>(::getpid()) * 2654435761u ^
                     static_cast<unsigned>(std::time(nullptr)) ^ (++serial * 40503u);
    std::snprintf(newName_, sizeof newName_, ".mvk%06x~", stamp & 0xFFFFFFu);
    // Readable by its owner alone until it is whole.
    int handle = OsOpenAt(target_.Folder(), newName_, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (handle >= 0) {
      handle_ = handle;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

bool FileReplacement::Commit() { return Finish(false); }

bool FileReplacement::CommitIfNameFree() { return Finish(true); }

bool FileReplacement::Finish(bool onlyIfNameFree) {
  if (!active_) {
    errno = EINVAL;
    return false;
  }
  if (inPlace_) return CommitInPlace();
  int saved = 0;
  bool written = GiveFinalMode() && OsSync(handle_) == 0;
  if (!written) saved = errno;
  if (OsClose(handle_) != 0 && written) {
    written = false;
    saved = errno;
  }
  handle_ = -1;
  if (!written || !PutInPlace(onlyIfNameFree)) {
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

// The rename over the target, or, where the name must still be free, a
// second link to the new file under it (which fails with EEXIST when another
// file took the name meanwhile) and the removal of the hidden name.
bool FileReplacement::PutInPlace(bool onlyIfNameFree) {
  if (!onlyIfNameFree) return OsRenameAt(target_.Folder(), newName_, target_.Name()) == 0;
  if (OsLinkAt(target_.Folder(), newName_, target_.Name()) != 0) {
    if (errno == EEXIST) return false;
    // A file system without hard links may still rename without replacing.
    if (OsRenameNoReplaceAt(target_.Folder(), newName_, target_.Name()) != 0) return false;
    return true;
  }
  OsUnlinkAt(target_.Folder(), newName_);
  return true;
}

// Only a regular file has bytes to sync; a device or FIFO is left alone (and
// opened without waiting for a reader).
bool FileReplacement::CommitInPlace() {
  active_ = false;
  target_.Close();
  int handle = OsOpen(TargetPath()[0] != '\0' ? TargetPath() : ".", O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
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
