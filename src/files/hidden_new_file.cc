// SPDX-License-Identifier: MIT
#include "files/hidden_new_file.h"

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

bool NoLocksHere(int error) { return error == EINVAL || error == ENOLCK || error == ENOTSUP; }

// Whether no live run holds the file open on fd: a lock that the holder's
// refuses. Exclusive, so that of two runs that find one leftover only one
// looks at its name and removes it; the other, let in once it is gone,
// finds the name free or another file there.
bool HeldByNoRun(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (OsLockControl(fd, F_OFD_SETLK, &lock) == 0) return true;
  return NoLocksHere(errno) && OsFlock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Whether another run holds the folder (HoldFolder), so that an unlocked
// file found there may be the one it is making. Where neither kind of lock
// can be asked about, none is taken to hold it.
bool FolderHeldByMaker(int folder) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (OsLockControl(folder, F_OFD_GETLK, &probe) == 0) return probe.l_type != F_UNLCK;
  if (!NoLocksHere(errno)) return false;
  if (OsFlock(folder, LOCK_EX | LOCK_NB) == 0) {
    OsFlock(folder, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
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

unsigned NewHiddenStamp() {
  static unsigned serial = 0;
  return (static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(std::time(nullptr)) ^
          (++serial * 40503u)) |
         1u;  // never 0, the target's own hidden name
}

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

// The lock on the new file, waited for: another run looks at the file in
// this instant, and lets go of it at once where it finds the folder held
// (HoldFolder), or removes it, which the caller's look at its name finds.
bool AwaitNewFile(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (OsLockControl(fd, F_OFD_SETLKW, &lock) == 0) return true;
  return NoLocksHere(errno) && OsFlock(fd, LOCK_EX) == 0;
}

// A run holds the folder, by a shared lock, from just before it makes a
// new file under a hidden name until it closes the folder: a file that
// another run finds there unlocked, in the moment between its making and
// its lock, is then known for a live run's and not for a leftover. False,
// errno set, where the file system takes neither kind of lock (as it then
// takes none on the new file either). A lock that another run's look at
// the folder keeps off this instant, or one the file system takes on files
// but not on folders (EBADF), leaves the folder unheld: the run goes on as
// one that cannot be told from a leftover for that moment.
bool HoldFolder(int folder, FolderHold& hold) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  hold = FolderHold::None;
  if (OsLockControl(folder, F_OFD_SETLK, &lock) == 0) {
    hold = FolderHold::RecordLock;
    return true;
  }
  if (errno == EAGAIN || errno == EACCES) return true;
  if (!NoLocksHere(errno) && errno != EBADF) return false;
  if (OsFlock(folder, LOCK_SH | LOCK_NB) == 0) {
    hold = FolderHold::Flock;
    return true;
  }
  return errno == EWOULDBLOCK || errno == EBADF;
}

void ReleaseFolder(int folder, FolderHold& hold) {
  if (hold == FolderHold::RecordLock) {
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    OsLockControl(folder, F_OFD_SETLK, &lock);
  } else if (hold == FolderHold::Flock) {
    OsFlock(folder, LOCK_UN);
  }
  hold = FolderHold::None;
}

void PathOf(const FolderEntry& target, const char* name, PathBeside& path) {
  const char* slash = std::strrchr(target.Path(), '/');
  int folderLength = slash == nullptr ? 0 : static_cast<int>(slash - target.Path()) + 1;
  std::snprintf(path, sizeof path, "%.*s%s", folderLength, target.Path(), name);
}

void TellLeftover(const FolderEntry& target, const char* name, LeftoverRemoved tell, void* context) {
  PathBeside path;
  PathOf(target, name, path);
  tell(path, context);
}

// Looks at the hidden name in the folder and removes the file there when
// it is the runner's own regular file and no live run holds it, nor may be
// about to: a file found unlocked while another run holds the folder may be
// the one that run has just made, and is left alone.
HiddenFile SettleHiddenName(int folder, const char* name) {
  // Open for writing, as the exclusive lock needs: a file the runner may
  // not write is no leftover of its own.
  int handle = OsOpenAt(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (handle < 0) return errno == ENOENT ? HiddenFile::None : HiddenFile::Other;
  struct stat opened {};
  HiddenFile found = HiddenFile::Other;
  if (OsFstat(handle, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()) {
    found = HiddenFile::Live;
    if (HeldByNoRun(handle)) found = FolderHeldByMaker(folder) ? HiddenFile::Making : HiddenFile::None;
    // The name is checked again under the lock: it must still be the file
    // found free.
    struct stat named {};
    if (found == HiddenFile::None) {
      bool same = OsStatAt(folder, name, &named) == 0 && SameFile(opened, named);
      found = !same                           ? HiddenFile::None
              : OsUnlinkAt(folder, name) == 0 ? HiddenFile::Removed
                                              : HiddenFile::Other;
    }
  }
  OsClose(handle);
  return found;
}

// Waits until the run that holds the file at the hidden name is done with
// it (it renames it over its target, or removes it): its lock goes with it.
void WaitForHiddenName(int folder, const char* name) {
  int handle = OsOpenAt(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (handle < 0) return;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (OsLockControl(handle, F_OFD_SETLKW, &lock) != 0 && NoLocksHere(errno)) OsFlock(handle, LOCK_SH);
  OsClose(handle);
}

void RemoveLeftoverOf(const FolderEntry& entry, LeftoverRemoved tell, void* context) {
  if (tell == nullptr || entry.Folder() < 0 || entry.Name()[0] == '\0') return;
  char hidden[kEntryNameBytes];
  HiddenNameOf(entry.Name(), 0, hidden);
  if (SettleHiddenName(entry.Folder(), hidden) == HiddenFile::Removed)
    TellLeftover(entry, hidden, tell, context);
}

}  // namespace marvek
