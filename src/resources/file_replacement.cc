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

constexpr int kMostLinksFollowed = 40;
constexpr int kNewNameAttempts = 100;

// Length of the folder part of path: the bytes before its last '/'.
std::size_t FolderLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return 0;
  return slash == path ? 1 : static_cast<std::size_t>(slash - path);
}

bool Copy(char (&out)[kReplacementPathBytes], const char* text, std::size_t length) {
  if (length >= kReplacementPathBytes) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memmove(out, text, length);
  out[length] = '\0';
  return true;
}

bool CreationRefusedHere(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

bool FollowLinks(const char* path, char (&out)[kReplacementPathBytes]) {
  if (!Copy(out, path, std::strlen(path))) return false;
  for (int hop = 0; hop < kMostLinksFollowed; ++hop) {
    struct stat info {};
    if (OsLstat(out, &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    char link[kReplacementPathBytes];
    ssize_t length = OsReadLink(out, link, sizeof link);
    if (length < 0) return true;  // vanished meanwhile: the name itself
    if (static_cast<std::size_t>(length) >= sizeof link) {
      errno = ENAMETOOLONG;
      return false;
    }
    link[length] = '\0';
    if (link[0] == '/') {
      if (!Copy(out, link, static_cast<std::size_t>(length))) return false;
      continue;
    }
    // A relative link is read from the folder that holds it.
    const char* slash = std::strrchr(out, '/');
    std::size_t keep = slash == nullptr ? 0 : static_cast<std::size_t>(slash - out) + 1;
    if (keep + static_cast<std::size_t>(length) >= kReplacementPathBytes) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(out + keep, link, static_cast<std::size_t>(length) + 1);
  }
  errno = ELOOP;
  return false;
}

bool SyncFolderOf(const char* path) {
  char folder[kReplacementPathBytes];
  std::size_t length = FolderLength(path);
  if (length == 0) {
    folder[0] = '.';
    folder[1] = '\0';
  } else if (!Copy(folder, path, length)) {
    return false;
  }
  int handle = OsOpen(folder, O_RDONLY | O_DIRECTORY);
  if (handle < 0) return false;
  int result = OsSync(handle);
  int saved = errno;
  OsClose(handle);
  // Some file systems cannot sync a folder; their entries are then as
  // durable as they can be made.
  if (result != 0 && saved != EINVAL && saved != ENOTSUP) {
    errno = saved;
    return false;
  }
  return true;
}

bool FileReplacement::Begin(const char* path) {
  Abandon();
  if (!FollowLinks(path, target_)) return false;
  folderLength_ = FolderLength(target_);
  active_ = true;
  inPlace_ = false;
  struct stat info {};
  bool exists = OsStat(target_, &info) == 0;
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
    if (OsChangeOwner(handle_, info.st_uid, info.st_gid) != 0) OsChangeOwner(handle_, static_cast<uid_t>(-1), info.st_gid);
    OsChangeMode(handle_, info.st_mode & 07777);  // a change of owner may clear set-id bits
  }
  return true;
}

// A hidden name beside the target that no other file has: created
// exclusively, so a parallel run never shares it.
bool FileReplacement::MakeNewFile() {
  static unsigned serial = 0;
  std::size_t prefix = folderLength_ == 0 ? 0 : folderLength_ + (folderLength_ == 1 && target_[0] == '/' ? 0 : 1);
  for (int attempt = 0; attempt < kNewNameAttempts; ++attempt) {
    unsigned stamp = static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(std::time(nullptr)) ^
                     (++serial * 40503u);
    char name[16];
    std::snprintf(name, sizeof name, ".mvk%06x~", stamp & 0xFFFFFFu);
    std::size_t nameLength = std::strlen(name);
    if (prefix + nameLength >= kReplacementPathBytes) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(new_, target_, prefix);
    std::memcpy(new_ + prefix, name, nameLength + 1);
    int handle = OsOpen(new_, O_RDWR | O_CREAT | O_EXCL, 0666);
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
  if (inPlace_) {
    // Only a regular file has bytes to sync; a device or FIFO is left alone
    // (and opened without waiting for a reader).
    active_ = false;
    int handle = OsOpen(target_, O_RDONLY | O_NONBLOCK);
    if (handle < 0) return true;
    struct stat info {};
    int result = OsFstat(handle, &info) == 0 && S_ISREG(info.st_mode) ? OsSync(handle) : 0;
    int saved = errno;
    OsClose(handle);
    errno = saved;
    return result == 0;
  }
  int saved = 0;
  bool written = OsSync(handle_) == 0;
  if (!written) saved = errno;
  if (OsClose(handle_) != 0 && written) {
    written = false;
    saved = errno;
  }
  handle_ = -1;
  if (!written || OsRename(new_, target_) != 0) {
    if (written) saved = errno;
    Abandon();
    errno = saved;
    return false;
  }
  active_ = false;
  return SyncFolderOf(target_);
}

void FileReplacement::Abandon() {
  if (handle_ >= 0) OsClose(handle_);
  handle_ = -1;
  if (active_ && !inPlace_) OsUnlink(new_);
  active_ = false;
}

}  // namespace marvek
