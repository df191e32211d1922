// SPDX-License-Identifier: MIT
#include "files/folder_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_calls.h"
#include "platform/link_rule_walk.h"

namespace marvek {
namespace {

bool Fail(int error) {
  errno = error;
  return false;
}

}  // namespace

bool MayWriteSpecialFile(const struct stat& file, const struct stat& folder, uid_t runner) {
  // Regular files and folders pass at once; the owner rule is for the other kinds alone.
  if (S_ISREG(file.st_mode) || S_ISDIR(file.st_mode)) return true;
  // With a runner of uid 1000 and a shared sticky folder of uid 0, a FIFO of uid 1000 or 0 may be
  // written, one of uid 1001 may not.
  return !platform::SharedSticky(folder) || file.st_uid == runner || file.st_uid == folder.st_uid;
}

bool SyncFolder(int folder) {
  if (OsSync(folder) == 0) return true;
  // errno is still that of the sync, so any other error, such as EIO, reaches the caller with it.
  return errno == EINVAL || errno == ENOTSUP;
}

bool FolderEntry::Place(const char* path, LinkAtName links) {
  Close();
  linkRefused_ = false;
  linkAtName_ = false;
  platform::LinkRuleWalk walk;
  walk.End = platform::WalkEnd::Entry;
  walk.RefuseLinkAtName = links == LinkAtName::Refuse;
  walk.Policy = calls_;
  // The size counts the NUL, so a path of exactly that many characters is already too long.
  if (std::strlen(path) >= sizeof path_) return Fail(ENAMETOOLONG);
  bool reached = platform::WalkUnderLinkRule(path, walk);
  int error = errno;
  // Copied before the result is looked at: after a refused link, Path must name that link.
  std::memcpy(path_, walk.Shown, sizeof path_);
  linkRefused_ = walk.LinkRefused;
  linkAtName_ = walk.LinkAtName;
  if (!reached) return Fail(error);
  // HoldEntry takes over the walk's descriptor, so it is not closed here.
  HoldEntry(walk.Folder, walk.Name, std::strlen(walk.Name));
  return true;
}

// The entry reached: its name, and its folder open for reading or, where
// that is refused, for look-ups only (dir itself).
void FolderEntry::HoldEntry(int dir, const char* name, std::size_t nameLength) {
  std::memcpy(name_, name, nameLength + 1);
  folder_ = platform::OpenAt(dir, ".", O_RDONLY | O_DIRECTORY, 0, *calls_);
  if (folder_ >= 0) {
    platform::Close(dir, *calls_);
  } else {
    // The error kept is what makes FolderReadable false; dir is then held instead of closed.
    folderError_ = errno;
    folder_ = dir;
  }
}

bool FolderEntry::PlaceAs(const FolderEntry& other) {
  Close();
  if (other.folder_ < 0) return Fail(EBADF);
  // A descriptor of its own lets either entry be closed without the other losing its folder.
  folder_ = platform::Duplicate(other.folder_, *calls_);
  if (folder_ < 0) return false;
  std::memcpy(path_, other.path_, sizeof path_);
  std::memcpy(name_, other.name_, sizeof name_);
  folderError_ = other.folderError_;
  linkRefused_ = false;
  linkAtName_ = false;
  return true;
}

void FolderEntry::Close() {
  if (folder_ >= 0) platform::Close(folder_, *calls_);
  // At -1 a second Close, or the destructor after it, closes nothing.
  folder_ = -1;
  folderError_ = 0;
}

int FolderEntry::OpenFile(int flags, mode_t mode) const {
  if (name_[0] == '\0') {
    errno = EISDIR;
    return -1;
  }
  return platform::OpenAt(folder_, name_, flags | O_NOFOLLOW | O_NOCTTY, mode, *calls_);
}

bool FolderEntry::StatusAtName(struct stat& info) const {
  return platform::StatAt(folder_, name_, &info, *calls_) == 0;
}

bool FolderEntry::FolderStatus(struct stat& info) const {
  return platform::Fstat(folder_, &info, *calls_) == 0;
}

}  // namespace marvek
