// SPDX-License-Identifier: MIT
// FolderEntry: a file's name as the last part of a path, with the folder
// that holds it kept open, so that the file and files beside it are opened,
// made, renamed, removed and synced by their names alone (the *at calls),
// whatever the length of the whole path.
//
// The path is walked under the link rule (platform/link_rule_walk.h): one
// name at a time, each opened without following a link (O_NOFOLLOW), so
// what a check finds is what the next step uses. Links on the way and at
// the last name are read from their own descriptors and followed, so the
// entry is that of the file the path leads to; in a sticky folder anyone
// may write into (as /tmp) only links of the runner or the folder's owner
// are (protected_symlinks, whatever the host's setting). OpenFile never
// follows a link: one put at the name after the walk fails the open with
// ELOOP, and the caller walks again. No allocation.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "base/os_calls.h"
#include "platform/host_sizes.h"
#include "platform/link_rule_walk.h"

namespace marvek {

// The longest path, with its NUL, that the host takes.
constexpr std::size_t kReplacementPathBytes = kFileNameBytes;

// Whether a symbolic link at the last name is followed (as far as the
// link rule allows) or left as the entry itself.
enum class LinkAtName { Follow, Refuse };

class FolderEntry {
 public:
  FolderEntry() = default;
  // The walk and the opens made under calls instead of the programs' policy:
  // the seam's plain one (platform::kPlainCalls) on a thread that must never
  // end the run itself.
  explicit FolderEntry(const CallPolicy& calls) : calls_(&calls) {}
  FolderEntry(const FolderEntry&) = delete;
  FolderEntry& operator=(const FolderEntry&) = delete;
  ~FolderEntry() { Close(); }

  // False, with errno set, when the links cannot be followed (ELOOP,
  // ENAMETOOLONG; EACCES with LinkRefused, Path then naming the link not
  // followed), a folder on the way is missing or cannot be searched, or a
  // link is at the last name and links says Refuse (ELOOP, LinkAtName).
  // A folder that is reached but cannot be read is held all the same
  // (FolderReadable false): files in it can still be opened by name.
  bool Place(const char* path, LinkAtName links = LinkAtName::Follow);
  // The same entry as other, with a folder descriptor of its own.
  bool PlaceAs(const FolderEntry& other);
  bool LinkRefused() const { return linkRefused_; }
  bool LinkAtNameFound() const { return linkAtName_; }
  void Close();

  // The folder, open for reading (and so for a sync), or, where it cannot
  // be read, for name look-ups only.
  int Folder() const { return folder_; }
  bool FolderReadable() const { return folderError_ == 0; }
  // Why the folder could not be opened for reading.
  int FolderError() const { return folderError_; }
  // The last part of the path reached.
  const char* Name() const { return name_; }
  // The whole path reached, every link at the last name followed.
  const char* Path() const { return path_; }

  // Opens the file at the name (O_NOFOLLOW and O_NOCTTY added): -1 with
  // errno ELOOP when a link stands there now.
  int OpenFile(int flags, mode_t mode = 0) const;
  // The status of what the name holds now, a link not followed.
  bool StatusAtName(struct stat& info) const;
  bool FolderStatus(struct stat& info) const;

 private:
  void HoldEntry(int dir, const char* name, std::size_t nameLength);

  char path_[kReplacementPathBytes] = {};
  char name_[kEntryNameBytes] = {};
  int folder_ = -1;
  int folderError_ = 0;
  bool linkRefused_ = false;
  bool linkAtName_ = false;
  const CallPolicy* calls_ = &kProgramCalls;
};

// Why a link is not followed, as the programs tell it after the link's path.
constexpr const char* kLinkNotFollowed =
    "lies in a folder that others may write and belongs neither to you nor to the folder's owner: it is not "
    "followed";
// Why a FIFO, socket or device is not written, told after its path.
constexpr const char* kSpecialFileNotWritten =
    "is no regular file, lies in a folder that others may write and belongs neither to you nor to the "
    "folder's owner: nothing is written to it";

// The protected_symlinks rule (platform/link_rule_walk.h): whether runner
// may follow a link of the given status inside a folder of the given status.
using platform::MayFollowLink;

// The same rule for a file that is neither regular nor a folder (a FIFO,
// socket or device), as protected_fifos has it: in a shared sticky folder
// it is written only when it belongs to the runner or the folder's owner,
// for anyone could have planted it there to read what is written.
bool MayWriteSpecialFile(const struct stat& file, const struct stat& folder, uid_t runner);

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
