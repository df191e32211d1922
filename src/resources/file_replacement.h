// FileReplacement: gives a file new contents so that its name shows the old
// bytes or the new ones, never a mix and never a file cut short.
//
// Begin makes a new, empty file in the folder of the target (the file a
// symbolic link leads to, so the link stays), with the target's permission
// bits and, where the host allows it, its owner. The caller writes the new
// bytes into it through NewHandle (or a duplicate of it). Commit syncs the
// new file, renames it over the target and syncs the folder, so the
// replacement survives a power loss once Commit returns. On any failure
// before the rename, and on Abandon or destruction without a Commit, the
// new file is removed and the target stays as it was. The folder is held
// open, so a path of any length the host takes works.
//
// Where no new file can be made beside the target (a folder the run may not
// write into, a read-only file system) or the target is no regular file (a
// device, a FIFO, a folder), Begin returns true with InPlace set: the caller
// writes over the name itself (TargetPath), as a plain program would.
//
// A target with other hard links gets a file of its own: the other names
// keep the old bytes. No allocation: every path is held in the object.
#pragma once

#include <cstddef>

#include "resources/folder_entry.h"

namespace marvek {

class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement() { Abandon(); }

  // False, with errno set, when neither a new file nor a write in place is
  // possible for path (a link chain too long or in a circle, a path too
  // long, a folder that cannot be opened).
  bool Begin(const char* path);
  bool InPlace() const { return inPlace_; }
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
  void Abandon();

 private:
  bool MakeNewFile();
  bool CommitInPlace();

  FolderEntry target_;
  char newName_[kEntryNameBytes] = {};
  int handle_ = -1;
  bool active_ = false;
  bool inPlace_ = false;
};

}  // namespace marvek
