// SPDX-License-Identifier: MIT
#include "files/folder_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_calls.h"

namespace marvek {
namespace {

constexpr int kMostLinksFollowed = 40;

bool Copy(char (&out)[kReplacementPathBytes], const char* text, std::size_t length) {
  if (length >= kReplacementPathBytes) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memmove(out, text, length);
  out[length] = '\0';
  return true;
}

// The folder that holds the entry at path, as a path of its own.
void FolderOf(const char* path, char (&folder)[kReplacementPathBytes]) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::memcpy(folder, ".", 2);
    return;
  }
  std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  std::memcpy(folder, path, length);
  folder[length] = '\0';
}

}  // namespace

bool MayFollowLink(const struct stat& link, const struct stat& folder, uid_t runner) {
  bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == runner || link.st_uid == folder.st_uid;
}

namespace {

// The rule for the link at path, whose status is link.
bool LinkAtMayBeFollowed(const char* path, const struct stat& link) {
  char folder[kReplacementPathBytes];
  FolderOf(path, folder);
  struct stat holder {};
  return OsStat(folder, &holder) != 0 || MayFollowLink(link, holder, ::geteuid());
}

// The same for every folder on the way to the last name, which the host
// follows when the path is used; a link refused leaves out cut to its path.
bool FoldersMayBeFollowed(char (&out)[kReplacementPathBytes]) {
  if (out[0] == '\0') return true;
  for (char* slash = std::strchr(out + 1, '/'); slash != nullptr; slash = std::strchr(slash + 1, '/')) {
    *slash = '\0';
    struct stat info {};
    if (OsLstat(out, &info) == 0 && S_ISLNK(info.st_mode) && !LinkAtMayBeFollowed(out, info)) return false;
    *slash = '/';
  }
  return true;
}

}  // namespace

bool FollowLinks(const char* path, char (&out)[kReplacementPathBytes], bool* refused) {
  if (refused != nullptr) *refused = false;
  if (!Copy(out, path, std::strlen(path))) return false;
  for (int hop = 0; hop < kMostLinksFollowed; ++hop) {
    // Anyone may plant a link in a shared folder such as /tmp; the kernel
    // follows one there only for its owner or the folder's, and so does
    // this walk, whatever the host's setting, so that a link is never a way
    // into another user's files. The path in out is then that of the link.
    struct stat info {};
    bool followed = FoldersMayBeFollowed(out);
    if (followed) {
      if (OsLstat(out, &info) != 0 || !S_ISLNK(info.st_mode)) return true;
      followed = LinkAtMayBeFollowed(out, info);
    }
    if (!followed) {
      if (refused != nullptr) *refused = true;
      errno = EACCES;
      return false;
    }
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

bool SyncFolder(int folder) {
  if (OsSync(folder) == 0) return true;
  return errno == EINVAL || errno == ENOTSUP;
}

bool FolderEntry::Place(const char* path) {
  Close();
  if (!FollowLinks(path, path_, &linkRefused_)) return false;
  const char* slash = std::strrchr(path_, '/');
  const char* name = slash == nullptr ? path_ : slash + 1;
  std::size_t nameLength = std::strlen(name);
  if (nameLength >= sizeof name_) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(name_, name, nameLength + 1);
  char folder[kReplacementPathBytes];
  FolderOf(path_, folder);
  folder_ = OsOpen(folder, O_RDONLY | O_DIRECTORY);
  return folder_ >= 0;
}

void FolderEntry::Close() {
  if (folder_ >= 0) OsClose(folder_);
  folder_ = -1;
}

}  // namespace marvek
