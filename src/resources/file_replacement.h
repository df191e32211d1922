// FileReplacement: gives a file new contents so that its name shows the old
// bytes or the new ones, never a mix and never a file cut short.
//
// Begin makes a new, empty file in the folder of the target (the file a
// symbolic link leads to, so the link stays), with the target's permission
// bits and, where the host allows it, its owner. The caller writes the new
// bytes into it, through NewHandle or by opening NewPath, and closes what it
// opened. Commit syncs the new file, renames it over the target and syncs
// the folder, so the replacement survives a power loss once Commit returns.
// On any failure before the rename, and on Abandon or destruction without a
// Commit, the new file is removed and the target stays as it was.
//
// Where no new file can be made beside the target (a folder the run may not
// write into, a read-only file system) or the target is no regular file (a
// device, a FIFO, a folder), Begin returns true with InPlace set: the caller
// writes over the name itself, as a plain program would.
//
// A target with other hard links gets a file of its own: the other names
// keep the old bytes. No allocation: every path is held in the object.
#pragma once

#include <cstddef>

namespace marvek {

// The longest path, with its NUL, that a replacement handles.
constexpr std::size_t kReplacementPathBytes = 4096;

class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement() { Abandon(); }

  // False, with errno set, when neither a new file nor a write in place is
  // possible for path (a link chain too long or in a circle, a path too long).
  bool Begin(const char* path);
  bool InPlace() const { return inPlace_; }
  // The path the caller is to write: the new file, or the name itself when
  // writing in place.
  const char* NewPath() const { return inPlace_ ? target_ : new_; }
  // The new file's descriptor, open for reading and writing; -1 in place.
  int NewHandle() const { return handle_; }
  // The file that is replaced, every symbolic link followed.
  const char* TargetPath() const { return target_; }

  // False, with errno set, when the new bytes could not be made to stand
  // under the name; the new file is then gone. Only a failing sync of the
  // folder after the rename leaves the new bytes in place and still fails.
  // In place it syncs the target.
  bool Commit();
  void Abandon();

 private:
  bool MakeNewFile();

  char target_[kReplacementPathBytes] = {};
  char new_[kReplacementPathBytes] = {};
  std::size_t folderLength_ = 0;  // bytes of target_ before its last '/'; 0 for none
  int handle_ = -1;
  bool active_ = false;
  bool inPlace_ = false;
};

// Follows symbolic links from path until a name that is no link (or does not
// exist); the result in out. False with errno ELOOP or ENAMETOOLONG.
bool FollowLinks(const char* path, char (&out)[kReplacementPathBytes]);

// Syncs the folder that holds the file named path, so an entry made or
// renamed in it is on disk. False with errno set.
bool SyncFolderOf(const char* path);

}  // namespace marvek
