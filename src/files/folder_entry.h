// SPDX-License-Identifier: MIT
// FolderEntry: a file's name as the last part of a path, with the folder
// that holds it kept open, so that files beside it can be made, renamed,
// removed and synced by their names alone (the *at calls), whatever the
// length of the whole path. Symbolic links are followed first: the entry is
// that of the file the path leads to. A link that lies in a folder anyone
// may write into and has the sticky bit (as /tmp) is followed only when it
// belongs to the runner or to the folder's owner, as the kernel's
// protected_symlinks rule has it, whatever the host's own setting.
//
// No allocation: the paths are held in the object.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>

namespace marvek {

// The longest path, with its NUL, that the host takes.
constexpr std::size_t kReplacementPathBytes = 4096;
// The longest single name, with its NUL.
constexpr std::size_t kEntryNameBytes = NAME_MAX + 1;

class FolderEntry {
 public:
  FolderEntry() = default;
  FolderEntry(const FolderEntry&) = delete;
  FolderEntry& operator=(const FolderEntry&) = delete;
  ~FolderEntry() { Close(); }

  // False, with errno set, when the links cannot be followed (ELOOP,
  // ENAMETOOLONG; EACCES with LinkRefused, Path then naming the link not
  // followed) or the folder cannot be opened.
  bool Place(const char* path);
  bool LinkRefused() const { return linkRefused_; }
  void Close();

  int Folder() const { return folder_; }
  // The last part of the path reached.
  const char* Name() const { return name_; }
  // The whole path reached, every link followed.
  const char* Path() const { return path_; }

 private:
  char path_[kReplacementPathBytes] = {};
  char name_[kEntryNameBytes] = {};
  int folder_ = -1;
  bool linkRefused_ = false;
};

// Follows symbolic links from path until a name that is no link (or does not
// exist); the result in out. False with errno ELOOP or ENAMETOOLONG, or
// EACCES for a link that may not be followed (refused set, out the link).
bool FollowLinks(const char* path, char (&out)[kReplacementPathBytes], bool* refused = nullptr);

// Why a link is not followed, as the programs tell it after the link's path.
constexpr const char* kLinkNotFollowed =
    "lies in a folder that others may write and belongs neither to you nor to the folder's owner: it is not "
    "followed";

// The protected_symlinks rule: whether runner may follow a link of the given
// status inside a folder of the given status.
bool MayFollowLink(const struct stat& link, const struct stat& folder, uid_t runner);

// Whether two status describe one file: the same device and inode, which a
// rename over the name or a copy put in its place does not keep.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Syncs the folder open on folder, so an entry made, renamed or removed in
// it is on disk. False with errno set; a file system that cannot sync a
// folder counts as synced.
bool SyncFolder(int folder);

}  // namespace marvek
