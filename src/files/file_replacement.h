// SPDX-License-Identifier: MIT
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
//
// The new file has no name while it is written (O_TMPFILE), so a run killed
// then leaves nothing behind. Once it is whole and synced it is given the
// hidden name of its target (HiddenNameOf with stamp 0), which the rename
// then moves over the target. Where the file system cannot make a file
// without a name, the new file gets its hidden name at once. Either way
// the run holds a lock on the new file from its creation on; a run that
// finds the hidden name held by a live run of its own user waits for that
// run to be done with it, and one that finds a file of another user there
// takes a name with a stamp of its own. So the leftover of a run killed
// after its hidden name was made has a name each later run knows without
// reading the folder: Begin, when told where to report them
// (TellLeftovers), looks at that one name and removes the file there when
// it is a leftover (hidden_new_file.h: the names and the locks that tell a
// live run's new file from a leftover, also in the moment a file made
// under its hidden name is not yet locked).
//
// From the moment Begin may make a new file until Commit or Abandon, the
// replacement is pending work (pending_work.h): a run that ends meanwhile,
// by an error, a run-time failure or an interrupt, removes the new file,
// whatever number of replacements are under way.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "files/folder_entry.h"
#include "files/hidden_new_file.h"
#include "files/pending_work.h"

namespace marvek {

// Told of the hidden name of a new file that is in place under the
// target's name as well, when that hidden name cannot be removed (error):
// the target is whole, and the hidden name is a second name of it, which
// the next run that writes the target removes when nextRunRemoves (the
// target's own hidden name; see RemoveLeftoverOf).
using LeftoverKept = void (*)(const char* hiddenPath, int error, bool nextRunRemoves, void* context);

class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement() { Abandon(); }

  // False, with errno set, when neither a new file nor a write in place is
  // possible for path (a link chain too long or in a circle, a path too
  // long, a folder that cannot be reached, a link not followed: EACCES with
  // LinkRefused, or ELOOP with LinkAtNameRefused; a FIFO, socket or device
  // another user planted in a shared folder: EACCES with SpecialRefused;
  // the file in place cannot be opened).
  bool Begin(const char* path, LinkAtName links = LinkAtName::Follow);
  // The same for the entry a caller has reached already (and checked the
  // file at its name through it).
  bool Begin(const FolderEntry& entry);
  // Before Begin: where the hidden file removed is told. Without it Begin
  // leaves it.
  void TellLeftovers(LeftoverRemoved tell, void* context) {
    tellLeftover_ = tell;
    tellContext_ = context;
  }
  // Before Commit: where a hidden name that cannot be removed once the
  // new file is in place is told (see LeftoverKept).
  void TellKeptLeftovers(LeftoverKept tell, void* context) {
    tellKept_ = tell;
    keptContext_ = context;
  }
  // Before Begin: the flags a file written in place is opened with
  // (O_RDWR unless told).
  void OpenInPlaceWith(int flags) { inPlaceFlags_ = flags; }
  // Before Begin: the permission bits the new file may have at most (those
  // of the file its bytes come from), whatever the target's or the umask's.
  void LimitModeTo(mode_t most) { modeLimit_ = most & 07777; }
  bool InPlace() const { return inPlace_; }
  bool LinkRefused() const { return target_.LinkRefused(); }
  bool LinkAtNameRefused() const { return target_.LinkAtNameFound(); }
  bool SpecialRefused() const { return specialRefused_; }
  // In place: whether the name holds a regular file, and the errno of the
  // attempt to make a new file beside it.
  bool TargetIsRegular() const { return targetRegular_; }
  bool TargetExists() const { return targetExists_; }
  int NoNewFileError() const { return noNewFileError_; }
  // The new file's descriptor, open for reading and writing; in place, the
  // descriptor of the device or FIFO at the name (the file whose status
  // was checked), or -1 where the caller refuses to write in place.
  int NewHandle() const { return handle_; }
  // The file that is replaced, every symbolic link followed.
  const char* TargetPath() const { return target_.Path(); }
  // The new file's hidden name inside the target's folder; empty in place
  // and while the new file has no name.
  const char* NewName() const { return named_ ? newName_ : ""; }
  // Whether the new file is being written without a name.
  bool Unnamed() const { return !inPlace_ && handle_ >= 0 && !named_; }

  // False, with errno set, when the new bytes could not be made to stand
  // under the name; the new file is then gone. Only a failing sync of the
  // folder after the rename leaves the new bytes in place and still fails.
  // In place it syncs the target when it is a regular file.
  bool Commit();
  bool CommitIfNameFree();
  // After a Commit that failed: whether the new file stands under the name
  // all the same (only the sync of the folder failed, so the change may
  // not survive a power cut).
  bool Placed() const { return placed_; }
  void Abandon();

 private:
  // How an attempt to open a device or FIFO in place ends.
  enum class SpecialOpen { Opened, Again, Failed };

  bool BeginAtEntry();
  bool LookAtTarget(struct stat& info);
  SpecialOpen OpenSpecialInPlace(const struct stat& info);
  bool BeginNewFile(const struct stat& info);
  void TakeFinalMode(const struct stat& info);
  bool MakeNewFile();
  bool MakeNamedNewFile();
  void DropNamedNewFile();
  template <class Take>
  bool TakeHiddenName(Take take);
  bool NameNewFile();
  bool GiveFinalMode();
  bool Finish(bool onlyIfNameFree);
  bool PutInPlace(bool onlyIfNameFree);
  bool CommitInPlace();

  PendingWork pending_;  // from BeginNewFile to the end of Commit or Abandon
  FolderEntry target_;
  char newName_[kEntryNameBytes] = {};
  int handle_ = -1;
  bool active_ = false;
  bool named_ = false;  // the new file stands under newName_
  bool creatingNamed_ = false;
  bool placed_ = false;                       // in the open that makes it under newName_
  FolderHold folderHold_ = FolderHold::None;  // until the folder is closed
  LeftoverRemoved tellLeftover_ = nullptr;
  void* tellContext_ = nullptr;
  LeftoverKept tellKept_ = nullptr;
  void* keptContext_ = nullptr;
  bool inPlace_ = false;
  bool targetExists_ = false;
  bool targetRegular_ = false;
  bool specialRefused_ = false;
  int inPlaceFlags_ = -1;
  LinkAtName links_ = LinkAtName::Follow;  // O_RDWR
  int noNewFileError_ = 0;
  mode_t finalMode_ = 0600;
  mode_t modeLimit_ = 07777;
  uid_t finalOwner_ = 0;
  gid_t finalGroup_ = 0;
};

}  // namespace marvek
