// FileReplacement: gives a file new contents so that its name shows the old
// bytes or the new ones, never a mix and never a file cut short.
//
// Begin makes a new, empty file in the folder of the target (the file a
// symbolic link leads to, so the link stays; see FolderEntry for the links
// that are not followed), readable and writable by its owner alone. The
// caller writes the new bytes into it through NewHandle (or a duplicate of
// it). Commit gives the new file the target's owner, where the host allows
// it, and its permission bits (those of a file made with 0666 less the
// umask where there was none), syncs it, renames it over the target and
// syncs the folder, so the
// replacement survives a power loss once Commit returns. On any failure
// before the rename, and on Abandon or destruction without a Commit, the
// new file is removed and the target stays as it was. The folder is held
// open, so a path of any length the host takes works.
//
// Where no new file can be made beside the target (a folder the run may not
// write into, a read-only file system) or the target is no regular file (a
// device, a FIFO, a folder), Begin returns true with InPlace set: the caller
// writes over the name itself (TargetPath), as a plain program would, or
// refuses to (TargetIsRegular, NoNewFileError tell what it would be).
//
// CommitIfNameFree is Commit for a target that was missing: the new file
// gets the name only if it is still free (a link, never a rename over a file
// a parallel run made meanwhile); EEXIST when it is not, the new file then
// gone.
//
// A target with other hard links gets a file of its own: the other names
// keep the old bytes. No allocation: every path is held in the object.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "resources/folder_entry.h"

namespace marvek {

// Whether a symbolic link at the name given to Begin is followed (as far as
// FolderEntry allows) or refused.
enum class LinkAtName { Follow, Refuse };

class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement() { Abandon(); }

  // False, with errno set, when neither a new file nor a write in place is
  // possible for path (a link chain too long or in a circle, a path too
  // long, a folder that cannot be opened, a link not followed: EACCES with
  // LinkRefused, or ELOOP with LinkAtNameRefused).
  bool Begin(const char* path, LinkAtName links = LinkAtName::Follow);
  bool InPlace() const { return inPlace_; }
  bool LinkRefused() const { return target_.LinkRefused(); }
  bool LinkAtNameRefused() const { return linkAtName_; }
  // In place: whether the name holds a regular file, and the errno of the
  // attempt to make a new file beside it.
  bool TargetIsRegular() const { return targetRegular_; }
  bool TargetExists() const { return targetExists_; }
  int NoNewFileError() const { return noNewFileError_; }
  // The new file's descriptor, open for reading and writing; -1 in place.
  int NewHandle() const { return handle_; }
  // The file that is replaced, every symbolic link followed.
  const char* TargetPath() const { return target_.Path(); }
  // The new file's name inside the target's folder; empty in place.
  const char* NewName() const { return inPlace_ ? "" : newName_; }

  // False, with errno set, when the new bytes could not be made to stand
  // under the name; the new file is then gone. Only a failing sync of the
  // folder after the rename leaves the new bytes in place and still fails.
  // In place it syncs the target when it is a regular file.
  bool Commit();
  bool CommitIfNameFree();
  void Abandon();

 private:
  bool MakeNewFile();
  bool GiveFinalMode();
  bool Finish(bool onlyIfNameFree);
  bool PutInPlace(bool onlyIfNameFree);
  bool CommitInPlace();

  FolderEntry target_;
  char newName_[kEntryNameBytes] = {};
  int handle_ = -1;
  bool active_ = false;
  bool inPlace_ = false;
  bool targetExists_ = false;
  bool targetRegular_ = false;
  bool linkAtName_ = false;
  int noNewFileError_ = 0;
  mode_t finalMode_ = 0600;
  uid_t finalOwner_ = 0;
  gid_t finalGroup_ = 0;
};

}  // namespace marvek
