/*
 * Turns a path into an open folder descriptor and a name inside that folder. Place has FollowLinks
 * resolve links at the path's last component, splits the result at its last slash and opens the
 * folder part. Close gives the descriptor up, and Place calls it first, so an entry can be placed
 * again.
 */
#include "resources/folder_entry.h"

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

}  // namespace

// Rewrites out once per link; a name that is missing or no link ends the walk with true, so a
// target yet to be created passes.
bool FollowLinks(const char* path, char (&out)[kReplacementPathBytes]) {
  if (!Copy(out, path, std::strlen(path))) return false;
  for (int hop = 0; hop < kMostLinksFollowed; ++hop) {
    struct stat info {};
    if (OsLstat(out, &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    char link[kReplacementPathBytes];
    ssize_t length = OsReadLink(out, link, sizeof link);
    if (length < 0) return true;  // vanished meanwhile: the name itself
    // A full buffer may hold a link cut short, and leaves no room for the terminator.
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
    // With out "/a/b" and link "c/d", keep is 3 and out becomes "/a/c/d".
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
  // A folder that does not support syncing counts as synced; other errors fail.
  return errno == EINVAL || errno == ENOTSUP;
}

bool FolderEntry::Place(const char* path) {
  Close();
  if (!FollowLinks(path, path_)) return false;
  const char* slash = std::strrchr(path_, '/');
  const char* name = slash == nullptr ? path_ : slash + 1;
  std::size_t nameLength = std::strlen(name);
  if (nameLength >= sizeof name_) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(name_, name, nameLength + 1);
  char folder[kReplacementPathBytes];
  if (slash == nullptr) {
    std::memcpy(folder, ".", 2);
  } else {
    // For "/x" the slash itself is the folder; "/a/x" gives "/a".
    std::size_t length = slash == path_ ? 1 : static_cast<std::size_t>(slash - path_);
    std::memcpy(folder, path_, length);
    folder[length] = '\0';
  }
  folder_ = OsOpen(folder, O_RDONLY | O_DIRECTORY);
  return folder_ >= 0;
}

void FolderEntry::Close() {
  if (folder_ >= 0) OsClose(folder_);
  folder_ = -1;
}

}  // namespace marvek
