// SPDX-License-Identifier: MIT
#include "files/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/os_calls.h"

namespace marvek {
namespace {

constexpr int kNewNameAttempts = 100;

bool CreationRefusedHere(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// What O_TMPFILE answers on a file system that cannot make unnamed files.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

bool NoLocksHere(int error) { return error == EINVAL || error == ENOLCK || error == ENOTSUP; }

// The lock a run holds on its new file until the file is in place or gone,
// by which another run knows it from a leftover. Taken without waiting: the
// file is new, so only a run about to remove it as a leftover can hold it.
bool HoldNewFile(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (OsLockControl(fd, F_OFD_SETLK, &lock) == 0) return true;
  return NoLocksHere(errno) && OsFlock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Whether no live run holds the file open on fd: a shared lock that the
// holder's exclusive one refuses.
bool HeldByNoRun(int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (OsLockControl(fd, F_OFD_SETLK, &lock) == 0) return true;
  return NoLocksHere(errno) && OsFlock(fd, LOCK_SH | LOCK_NB) == 0;
}

constexpr char kHiddenStart[] = ".mvk";
constexpr std::size_t kStampDigits = 6;

// The part of a hidden name behind its stamp.
void HiddenEndOf(const char* target, char (&out)[kEntryNameBytes]) {
  std::size_t length = std::strlen(target);
  if (sizeof kHiddenStart - 1 + kStampDigits + length + 2 < sizeof out) {
    std::snprintf(out, sizeof out, "-%s~", target);
    return;
  }
  unsigned long long hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(target[i]);
    hash *= 1099511628211ull;
  }
  std::snprintf(out, sizeof out, "=%016llx~", hash);
}

}  // namespace

void HiddenNameOf(const char* target, unsigned stamp, char (&out)[kEntryNameBytes]) {
  char end[kEntryNameBytes];
  HiddenEndOf(target, end);
  char start[sizeof kHiddenStart + kStampDigits];
  std::snprintf(start, sizeof start, "%s%06x", kHiddenStart, stamp & 0xFFFFFFu);
  std::size_t startLength = std::strlen(start);
  std::size_t endLength = std::strlen(end);  // fits: HiddenEndOf leaves room for the start
  std::memcpy(out, start, startLength);
  std::memcpy(out + startLength, end, endLength + 1);
}

bool IsHiddenNameOf(const char* name, const char* target) {
  constexpr std::size_t kStart = sizeof kHiddenStart - 1;
  if (std::strncmp(name, kHiddenStart, kStart) != 0) return false;
  for (std::size_t i = kStart; i < kStart + kStampDigits; ++i) {
    bool digit = (name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f');
    if (!digit) return false;
  }
  char end[kEntryNameBytes];
  HiddenEndOf(target, end);
  return std::strcmp(name + kStart + kStampDigits, end) == 0;
}

// The hidden files of one target beside it, each removed when it is the
// runner's own regular file and no live run holds it.
struct LeftoverSweep {
  const FolderEntry& Target;
  LeftoverSurvey* Survey;
  LeftoverRemoved Tell;
  void* Context;

  // Best effort: a folder that cannot be read leaves them.
  void Run() {
    if (Survey != nullptr && Survey->made_ && !Survey->overfull_ && InSurveyedFolder()) {
      for (int i = 0; i < Survey->count_; ++i) {
        if (IsHiddenNameOf(Survey->names_[i], Target.Name())) Remove(Survey->names_[i]);
      }
      return;
    }
    bool surveying = Survey != nullptr && !Survey->made_;
    if (surveying) {
      Survey->count_ = 0;
      Survey->overfull_ = false;
    }
    alignas(struct dirent64) char entries[4096];
    for (;;) {
      ssize_t length = OsReadFolder(Target.Folder(), entries, sizeof entries);
      if (length < 0) surveying = false;
      if (length <= 0) break;
      for (ssize_t at = 0; at < length;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
        at += entry->d_reclen;
        if (surveying && LooksHidden(entry->d_name)) Note(entry->d_name);
        if (IsHiddenNameOf(entry->d_name, Target.Name())) Remove(entry->d_name);
      }
    }
    // The survey stands for the folder as its first whole read found it.
    if (surveying) {
      const char* slash = std::strrchr(Target.Path(), '/');
      std::size_t length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - Target.Path()) + 1;
      std::memcpy(Survey->folder_, Target.Path(), length);
      Survey->folder_[length] = '\0';
      Survey->made_ = true;
    }
  }

  // A name of the hidden pattern, of any target.
  static bool LooksHidden(const char* name) {
    constexpr std::size_t kStart = sizeof kHiddenStart - 1;
    std::size_t length = std::strlen(name);
    return length > kStart + kStampDigits + 1 && std::strncmp(name, kHiddenStart, kStart) == 0 &&
           name[length - 1] == '~';
  }

  void Note(const char* name) {
    if (Survey->count_ == LeftoverSurvey::kNames) {
      Survey->overfull_ = true;
      return;
    }
    std::snprintf(Survey->names_[Survey->count_++], kEntryNameBytes, "%s", name);
  }

  bool InSurveyedFolder() const {
    std::size_t length = std::strlen(Survey->folder_);
    return std::strncmp(Target.Path(), Survey->folder_, length) == 0 &&
           std::strchr(Target.Path() + length, '/') == nullptr;
  }

  void Remove(const char* name) {
    int handle = OsOpenAt(Target.Folder(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (handle < 0) return;
    struct stat opened {};
    struct stat named {};
    // The name is checked again under the lock: it must still be the file
    // found free.
    bool leftover = OsFstat(handle, &opened) == 0 && S_ISREG(opened.st_mode) &&
                    opened.st_uid == ::geteuid() && HeldByNoRun(handle) &&
                    OsStatAt(Target.Folder(), name, &named) == 0 && SameFile(opened, named) &&
                    OsUnlinkAt(Target.Folder(), name) == 0;
    OsClose(handle);
    if (!leftover) return;
    // Told by its path beside the target's.
    char path[kReplacementPathBytes + kEntryNameBytes];
    const char* slash = std::strrchr(Target.Path(), '/');
    int folderLength = slash == nullptr ? 0 : static_cast<int>(slash - Target.Path()) + 1;
    std::snprintf(path, sizeof path, "%.*s%s", folderLength, Target.Path(), name);
    Tell(path, Context);
  }
};

bool FileReplacement::Begin(const char* path, LinkAtName links) {
  Abandon();
  inPlace_ = false;
  targetExists_ = false;
  targetRegular_ = false;
  noNewFileError_ = 0;
  linkAtName_ = false;
  if (links == LinkAtName::Refuse) {
    struct stat named {};
    if (OsLstat(path, &named) == 0 && S_ISLNK(named.st_mode)) {
      linkAtName_ = true;
      errno = ELOOP;
      return false;
    }
  }
  if (!target_.Place(path)) {
    // A folder the run may not even open cannot take a new file; the name
    // itself may still be writable. A link refused is no such folder.
    if (target_.LinkRefused() || !CreationRefusedHere(errno)) return false;
    noNewFileError_ = errno;
    active_ = true;
    inPlace_ = true;
    struct stat info {};
    targetExists_ = OsStat(path, &info) == 0;
    targetRegular_ = targetExists_ && S_ISREG(info.st_mode);
    return true;
  }
  active_ = true;
  struct stat info {};
  targetExists_ = OsStat(target_.Path(), &info) == 0;
  targetRegular_ = targetExists_ && S_ISREG(info.st_mode);
  if (targetExists_ && !targetRegular_) {
    inPlace_ = true;
    return true;
  }
  if (tellLeftover_ != nullptr) LeftoverSweep{target_, survey_, tellLeftover_, tellContext_}.Run();
  if (!MakeNewFile()) {
    if (!CreationRefusedHere(errno)) {
      active_ = false;
      return false;
    }
    noNewFileError_ = errno;
    inPlace_ = true;
    return true;
  }
  if (targetExists_) {
    finalMode_ = info.st_mode & 07777;
    finalOwner_ = info.st_uid;
    finalGroup_ = info.st_gid;
  } else {
    // What a file created with 0666 would have had.
    mode_t mask = ::umask(0);
    ::umask(mask);
    finalMode_ = 0666 & ~mask;
  }
  return true;
}

// The replacement is the same file to its users: same permission bits,
// and the same owner where this run may give it (as root, or a group the
// user belongs to); otherwise the run's own, as for a new file. Given only
// once the bytes are complete, so nobody the target keeps out can read the
// new file while it is written.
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
  handle_ = handle;
  HoldNewFile(handle_);
  return true;
}

namespace {

unsigned NewStamp() {
  static unsigned serial = 0;
  return static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(std::time(nullptr)) ^
         (++serial * 40503u);
}

}  // namespace

// A hidden name beside the target that no other file has: created
// exclusively, so a parallel run never shares it, and locked. A run that
// took the file for a leftover in the moment before the lock has removed
// the name: another one is made then.
bool FileReplacement::MakeNamedNewFile() {
  for (int attempt = 0; attempt < kNewNameAttempts; ++attempt) {
    HiddenNameOf(target_.Name(), NewStamp(), newName_);
    int handle = OsOpenAt(target_.Folder(), newName_, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (handle < 0) {
      if (errno != EEXIST) return false;
      continue;
    }
    struct stat opened {};
    struct stat named {};
    bool taken =
        HoldNewFile(handle) && OsFstat(handle, &opened) == 0 &&
        (OsStatAt(target_.Folder(), newName_, &named) != 0 ? errno == ENOENT : !SameFile(opened, named));
    if (taken) {
      OsClose(handle);
      continue;
    }
    handle_ = handle;
    named_ = true;
    return true;
  }
  errno = EEXIST;
  return false;
}

// The hidden name for a new file that has none yet, given once it is whole.
bool FileReplacement::NameNewFile() {
  for (int attempt = 0; attempt < kNewNameAttempts; ++attempt) {
    HiddenNameOf(target_.Name(), NewStamp(), newName_);
    if (OsLinkDescriptorAt(handle_, target_.Folder(), newName_) == 0) {
      named_ = true;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

void RemoveLeftoversOf(const char* path, LeftoverRemoved tell, void* context) {
  FolderEntry target;
  if (tell == nullptr || !target.Place(path)) return;
  LeftoverSweep{target, nullptr, tell, context}.Run();
}

bool FileReplacement::Commit() { return Finish(false); }

bool FileReplacement::CommitIfNameFree() { return Finish(true); }

bool FileReplacement::Finish(bool onlyIfNameFree) {
  if (!active_) {
    errno = EINVAL;
    return false;
  }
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
  bool synced = SyncFolder(target_.Folder());
  int saved = errno;
  target_.Close();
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
  OsUnlinkAt(target_.Folder(), newName_);
  named_ = false;
  return true;
}

// Only a regular file has bytes to sync; a device or FIFO is left alone (and
// opened without waiting for a reader).
bool FileReplacement::CommitInPlace() {
  active_ = false;
  target_.Close();
  int handle = OsOpen(TargetPath()[0] != '\0' ? TargetPath() : ".", O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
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
  if (active_ && !inPlace_ && named_) OsUnlinkAt(target_.Folder(), newName_);
  named_ = false;
  if (handle_ >= 0) OsClose(handle_);
  handle_ = -1;
  active_ = false;
  target_.Close();
}

}  // namespace marvek
