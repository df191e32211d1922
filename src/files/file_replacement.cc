// SPDX-License-Identifier: MIT
#include "files/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_calls.h"
#include "files/hidden_new_file.h"

namespace marvek {
namespace {

constexpr int kNewNameAttempts = 100;

bool CreationRefusedHere(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// What O_TMPFILE answers on a file system that cannot make unnamed files.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

bool FileReplacement::Begin(const char* path, LinkAtName links) {
  Abandon();
  links_ = links;
  if (!target_.Place(path, links)) return false;
  return BeginAtEntry();
}

bool FileReplacement::Begin(const FolderEntry& entry) {
  Abandon();
  links_ = LinkAtName::Follow;
  if (!target_.PlaceAs(entry)) return false;
  return BeginAtEntry();
}

// The file at the name is looked at through a descriptor that opens nothing
// (O_PATH), so a device is not even opened before it is known to be one;
// a device or FIFO to be written in place is then opened by the same name,
// and only when it is the file looked at.
bool FileReplacement::BeginAtEntry() {
  inPlace_ = false;
  targetExists_ = false;
  targetRegular_ = false;
  specialRefused_ = false;
  noNewFileError_ = 0;
  struct stat info {};
  for (;;) {
    if (!LookAtTarget(info)) return false;
    if (!targetExists_ || targetRegular_) break;
    SpecialOpen open = OpenSpecialInPlace(info);
    if (open == SpecialOpen::Failed) return false;
    if (open == SpecialOpen::Opened) return true;
  }
  return BeginNewFile(info);
}

// Whether a file stands at the name, and its status in info. A link that
// stands at the name now was put there after the walk: the path is walked
// again.
bool FileReplacement::LookAtTarget(struct stat& info) {
  int probe = target_.OpenFile(O_PATH);
  while (probe < 0 && errno == ELOOP) {
    char path[kReplacementPathBytes];
    std::memcpy(path, target_.Path(), sizeof path);
    if (!target_.Place(path, links_)) return false;
    probe = target_.OpenFile(O_PATH);
  }
  if (probe < 0 && errno != ENOENT) return false;
  targetExists_ = probe >= 0;
  if (targetExists_ && OsFstat(probe, &info) != 0) {
    int saved = errno;
    OsClose(probe);
    errno = saved;
    return false;
  }
  if (probe >= 0) OsClose(probe);
  targetRegular_ = targetExists_ && S_ISREG(info.st_mode);
  return true;
}

// The device or FIFO looked at (info), opened by its name to be written in
// place, when the link rule lets it be written; Again when something else
// stands at the name now.
FileReplacement::SpecialOpen FileReplacement::OpenSpecialInPlace(const struct stat& info) {
  struct stat folder {};
  if (target_.FolderStatus(folder) && !MayWriteSpecialFile(info, folder, ::geteuid())) {
    specialRefused_ = true;
    errno = EACCES;
    return SpecialOpen::Failed;
  }
  int handle = target_.OpenFile(inPlaceFlags_ < 0 ? O_RDWR : inPlaceFlags_);
  if (handle < 0 && errno != ELOOP && errno != ENOENT) return SpecialOpen::Failed;
  struct stat opened {};
  if (handle >= 0 && OsFstat(handle, &opened) == 0 && SameFile(opened, info)) {
    handle_ = handle;
    active_ = true;
    inPlace_ = true;
    return SpecialOpen::Opened;
  }
  if (handle >= 0) OsClose(handle);
  return SpecialOpen::Again;
}

// The new file beside the target (of status info, when it exists), or, in
// a folder that cannot take one, the target to be written in place.
bool FileReplacement::BeginNewFile(const struct stat& info) {
  active_ = true;
  pending_.Hold(*this);
  if (!target_.FolderReadable()) {
    // A folder the run may not even read cannot take a new file; the
    // caller tells so (or writes a regular file in place itself).
    noNewFileError_ = target_.FolderError();
    inPlace_ = true;
    return true;
  }
  if (tellLeftover_ != nullptr) RemoveLeftoverOf(target_, tellLeftover_, tellContext_);
  if (!MakeNewFile()) {
    if (!CreationRefusedHere(errno)) {
      active_ = false;
      pending_.Release();
      return false;
    }
    noNewFileError_ = errno;
    inPlace_ = true;
    return true;
  }
  TakeFinalMode(info);
  return true;
}

// The mode, owner and group the new file is to have: the target's, or what
// a file created with 0666 would have had; within the mode limit.
void FileReplacement::TakeFinalMode(const struct stat& info) {
  if (targetExists_) {
    finalMode_ = info.st_mode & 07777;
    finalOwner_ = info.st_uid;
    finalGroup_ = info.st_gid;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    finalMode_ = 0666 & ~mask;
  }
  finalMode_ &= modeLimit_;
}

bool FileReplacement::GiveFinalMode() {
  if (targetExists_ && OsChangeOwner(handle_, finalOwner_, finalGroup_) != 0) {
    OsChangeOwner(handle_, static_cast<uid_t>(-1), finalGroup_);
  }
  // After the owner: a change of owner clears the set-id bits.
  return OsChangeMode(handle_, finalMode_) == 0;
}

// The new file, with no name where the file system allows it.
bool FileReplacement::MakeNewFile() {
  named_ = false;
  // Readable by its owner alone until it is whole.
  int handle = OsOpenUnnamedAt(target_.Folder(), O_RDWR, 0600);
  if (handle < 0) return NoUnnamedFiles(errno) && MakeNamedNewFile();
  // No other run can reach a file without a name, so a refused lock is no
  // other run's hold: it fails the run, as for a file under its hidden
  // name. Unlocked, the file would pass for a leftover once it is named.
  if (!HoldNewFile(handle)) {
    int saved = errno;
    OsClose(handle);
    errno = saved;
    return false;
  }
  handle_ = handle;
  return true;
}

// The hidden name of the target for the new file; where a live run of the
// runner's holds it, once that run is done with it; where a file that is
// not the runner's stands there, a name with a stamp of its own. Taken
// exclusively (made with O_EXCL, or linked), so a parallel run never
// shares it.
template <class Take>
bool FileReplacement::TakeHiddenName(Take take) {
  for (int attempt = 0;; ++attempt) {
    if (attempt >= kNewNameAttempts) {
      errno = EEXIST;
      return false;
    }
    HiddenNameOf(target_.Name(), attempt == 0 ? 0 : NewHiddenStamp(), newName_);
    for (;;) {
      if (take()) return true;
      if (errno != EEXIST) return false;
      HiddenFile found = SettleHiddenName(target_.Folder(), newName_);
      // A file another run may be making this instant is left to it, as
      // one that is not the runner's is.
      if (found == HiddenFile::Other || found == HiddenFile::Making) break;
      if (found == HiddenFile::Removed && tellLeftover_ != nullptr)
        TellLeftover(target_, newName_, tellLeftover_, tellContext_);
      if (found == HiddenFile::Live) WaitForHiddenName(target_.Folder(), newName_);
    }
  }
}

// A new file made under its hidden name at once, and locked. A run that
// took the file for a leftover in the moment before the lock has removed
// the name: it is made again then.
bool FileReplacement::MakeNamedNewFile() {
  for (;;) {
    int handle = -1;
    // Noted as the run's own from the creating open on: a run ended by an
    // interrupt in the open itself removes the file it made (see Abandon).
    bool made = TakeHiddenName([&] {
      if (!HoldFolder(target_.Folder(), folderHold_)) return false;
      creatingNamed_ = true;
      handle = OsOpenAt(target_.Folder(), newName_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      creatingNamed_ = false;
      if (handle < 0) {
        // Let go for the look at the file there, which asks whether a run
        // holds the folder.
        int error = errno;
        ReleaseFolder(target_.Folder(), folderHold_);
        errno = error;
        return false;
      }
      handle_ = handle;
      named_ = true;
      return true;
    });
    if (!made) return false;
    struct stat opened {};
    struct stat named {};
    // A lock refused because another run holds the file: that run looks
    // at it in the same moment, and lets go of it, or takes it for a
    // leftover (a run that could not hold the folder) and removes it,
    // which the look at the name under the lock tells. A lock refused for
    // any other reason, or a file that cannot be looked at under it, fails
    // the run: an unlocked file under the hidden name could be taken for a
    // leftover and removed while the run writes it.
    bool held = HoldNewFile(handle) || ((errno == EAGAIN || errno == EACCES) && AwaitNewFile(handle));
    if (!held || OsFstat(handle, &opened) != 0) {
      DropNamedNewFile();
      return false;
    }
    bool taken = false;
    if (OsStatAt(target_.Folder(), newName_, &named) != 0) {
      if (errno != ENOENT) {
        DropNamedNewFile();
        return false;
      }
      taken = true;
    } else {
      taken = !SameFile(opened, named);
    }
    if (taken) {
      handle_ = -1;
      named_ = false;
      OsClose(handle);
      continue;
    }
    return true;
  }
}

// The new file just made under the hidden name, removed again where the
// name is still its own; errno is left as it was.
void FileReplacement::DropNamedNewFile() {
  int saved = errno;
  struct stat own {};
  struct stat named {};
  if (OsFstat(handle_, &own) == 0 && OsStatAt(target_.Folder(), newName_, &named) == 0 &&
      SameFile(own, named))
    OsUnlinkAt(target_.Folder(), newName_);
  OsClose(handle_);
  handle_ = -1;
  named_ = false;
  errno = saved;
}

// The hidden name for a new file that has none yet, given once it is whole.
// Marked named before the link is made: a run ended by an interrupt in the
// call removes the name if it is this file's (see Abandon).
bool FileReplacement::NameNewFile() {
  return TakeHiddenName([&] {
    named_ = true;
    if (OsLinkDescriptorAt(handle_, target_.Folder(), newName_) == 0) return true;
    named_ = false;
    return false;
  });
}

bool FileReplacement::Commit() { return Finish(false); }

bool FileReplacement::CommitIfNameFree() { return Finish(true); }

bool FileReplacement::Finish(bool onlyIfNameFree) {
  if (!active_) {
    errno = EINVAL;
    return false;
  }
  placed_ = false;
  if (inPlace_) return CommitInPlace();
  if (!GiveFinalMode() || OsSync(handle_) != 0 || !PutInPlace(onlyIfNameFree)) {
    int saved = errno;
    Abandon();
    errno = saved;
    return false;
  }
  // Closed only now: the lock on the new file lasts while it has a hidden
  // name. Its bytes are on disk already, so a failing close loses none.
  OsClose(handle_);
  handle_ = -1;
  active_ = false;
  pending_.Release();
  placed_ = true;
  bool synced = SyncFolder(target_.Folder());
  int saved = errno;
  target_.Close();
  folderHold_ = FolderHold::None;
  errno = saved;
  return synced;
}

// The rename over the target, or, where the name must still be free, a
// second link to the new file under it (which fails with EEXIST when another
// file took the name meanwhile) and the removal of the hidden name. A new
// file without a name gets its hidden name first, or where the name must be
// free, the name itself at once.
bool FileReplacement::PutInPlace(bool onlyIfNameFree) {
  if (!named_) {
    if (onlyIfNameFree) return OsLinkDescriptorAt(handle_, target_.Folder(), target_.Name()) == 0;
    if (!NameNewFile()) return false;
  }
  if (!onlyIfNameFree) {
    if (OsRenameAt(target_.Folder(), newName_, target_.Name()) != 0) return false;
    named_ = false;
    return true;
  }
  if (OsLinkAt(target_.Folder(), newName_, target_.Name()) != 0) {
    if (errno == EEXIST) return false;
    // A file system without hard links may still rename without replacing.
    if (OsRenameNoReplaceAt(target_.Folder(), newName_, target_.Name()) != 0) return false;
    named_ = false;
    return true;
  }
  if (OsUnlinkAt(target_.Folder(), newName_) != 0 && tellKept_ != nullptr) {
    int error = errno;
    char own[kEntryNameBytes];
    HiddenNameOf(target_.Name(), 0, own);
    PathBeside path;
    PathOf(target_, newName_, path);
    tellKept_(path, error, std::strcmp(own, newName_) == 0, keptContext_);
  }
  named_ = false;
  return true;
}

// Only a regular file has bytes to sync; a device or FIFO is left alone.
bool FileReplacement::CommitInPlace() {
  active_ = false;
  pending_.Release();
  int handle = handle_ >= 0 ? handle_ : target_.OpenFile(O_RDONLY | O_NONBLOCK);
  handle_ = -1;
  target_.Close();
  if (handle < 0) return true;
  struct stat info {};
  int result = OsFstat(handle, &info) == 0 && S_ISREG(info.st_mode) ? OsSync(handle) : 0;
  int saved = errno;
  OsClose(handle);
  errno = saved;
  return result == 0;
}

// The hidden name goes while the lock is still held, so no other run takes
// the file for a leftover meanwhile; a file without a name goes with its
// descriptor.
void FileReplacement::Abandon() {
  if (active_ && !inPlace_ && named_ && handle_ >= 0) {
    struct stat own {};
    struct stat named {};
    if (OsFstat(handle_, &own) == 0 && OsStatAt(target_.Folder(), newName_, &named) == 0 &&
        SameFile(own, named))
      OsUnlinkAt(target_.Folder(), newName_);
  } else if (active_ && creatingNamed_) {
    ReleaseFolder(target_.Folder(), folderHold_);
    SettleHiddenName(target_.Folder(), newName_);
  }
  creatingNamed_ = false;
  folderHold_ = FolderHold::None;
  named_ = false;
  if (handle_ >= 0) OsClose(handle_);
  handle_ = -1;
  active_ = false;
  pending_.Release();
  target_.Close();
}

}  // namespace marvek
