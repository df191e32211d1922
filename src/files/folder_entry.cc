// SPDX-License-Identifier: MIT
#include "files/folder_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_calls.h"

namespace marvek {
namespace {

constexpr int kMostLinksFollowed = 40;

bool SharedSticky(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

bool Fail(int error) {
  errno = error;
  return false;
}

void CloseKeepingErrno(int fd, const CallPolicy& calls) {
  int saved = errno;
  platform::Close(fd, calls);
  errno = saved;
}

// The text of the link open on fd (O_PATH | O_NOFOLLOW) in out.
bool ReadLinkOf(int fd, char (&out)[kReplacementPathBytes], std::size_t& length, const CallPolicy& calls) {
  ssize_t got = platform::ReadLinkAt(fd, "", out, sizeof out, calls);
  if (got < 0) return false;
  if (static_cast<std::size_t>(got) >= sizeof out) return Fail(ENAMETOOLONG);
  out[got] = '\0';
  length = static_cast<std::size_t>(got);
  return true;
}

// The walk through a path: the names still to go, of which a tail is that
// of the path as given (the rest comes from links read on the way), so a
// link refused is told by the path as given up to the name that led to it.
struct PathWalk {
  char Names[kReplacementPathBytes] = {};
  std::size_t Spliced = 0;       // bytes at the start of Names that came from links
  std::size_t GivenAt = 0;       // where in the given path the tail of Names begins
  std::size_t SplicedShown = 0;  // the given path's length up to the name those bytes stand for

  // The given path's length up to the end of the name [at, end).
  std::size_t ShownUpTo(std::size_t at, std::size_t end) const {
    return at >= Spliced ? GivenAt + (end - Spliced) : SplicedShown;
  }

  // The link's text in place of the name that ends at end.
  bool Splice(const char* link, std::size_t linkLength, std::size_t at, std::size_t end) {
    std::size_t shown = ShownUpTo(at, end);
    std::size_t rest = std::strlen(Names + end);
    if (linkLength + rest >= sizeof Names) return Fail(ENAMETOOLONG);
    if (end >= Spliced) {
      GivenAt += end - Spliced;
      Spliced = linkLength;
    } else {
      Spliced = linkLength + (Spliced - end);
    }
    SplicedShown = shown;
    std::memmove(Names + linkLength, Names + end, rest + 1);
    std::memcpy(Names, link, linkLength);
    return true;
  }
};

}  // namespace

bool MayFollowLink(const struct stat& link, const struct stat& folder, uid_t runner) {
  return !SharedSticky(folder) || link.st_uid == runner || link.st_uid == folder.st_uid;
}

bool MayWriteSpecialFile(const struct stat& file, const struct stat& folder, uid_t runner) {
  if (S_ISREG(file.st_mode) || S_ISDIR(file.st_mode)) return true;
  return !SharedSticky(folder) || file.st_uid == runner || file.st_uid == folder.st_uid;
}

bool SyncFolder(int folder) {
  if (OsSync(folder) == 0) return true;
  return errno == EINVAL || errno == ENOTSUP;
}

bool FolderEntry::Place(const char* path, LinkAtName links) {
  Close();
  linkRefused_ = false;
  linkAtName_ = false;
  std::size_t length = std::strlen(path);
  if (length >= sizeof path_) return Fail(ENAMETOOLONG);
  std::memcpy(path_, path, length + 1);
  int hops = 0;
  return Walk(path_, links, hops);
}

// Where a walk through the path stands: the names still to go, the folder
// open at the name reached, and the bounds of the name looked up in it.
struct FolderEntry::WalkCursor {
  PathWalk Walk;
  int Dir = -1;
  std::size_t At = 0;    // where the name begins in Walk.Names
  std::size_t End = 0;   // where it ends
  std::size_t Next = 0;  // where the name after it begins
  bool Last = false;     // the name is the entry's

  // Finds the name from At on. The last name is the entry; after a final
  // slash the entry is the empty name in that folder.
  void FindName() {
    while (Walk.Names[At] == '/') ++At;
    End = At;
    while (Walk.Names[End] != '\0' && Walk.Names[End] != '/') ++End;
    Next = End;
    while (Walk.Names[Next] == '/') ++Next;
    Last = Walk.Names[End] == '\0' || End == At;
  }
};

namespace {

// Opens the name in dir as it stands, a link not followed, with its status
// in info: -1 with errno set when there is nothing there or it cannot be
// opened, and always for the empty name.
int OpenName(int dir, const char* name, bool last, struct stat& info, const CallPolicy& calls) {
  bool empty = name[0] == '\0';
  // A folder on the way is most often just that: opened as one at once.
  int fd = empty || last ? -1 : platform::OpenAt(dir, name, O_PATH | O_NOFOLLOW | O_DIRECTORY, 0, calls);
  if (!empty && fd < 0) fd = platform::OpenAt(dir, name, O_PATH | O_NOFOLLOW, 0, calls);
  if (fd >= 0 && platform::Fstat(fd, &info, calls) != 0) {
    CloseKeepingErrno(fd, calls);
    fd = -1;
  }
  return fd;
}

}  // namespace

// Walks path from the start; a link at the last name is put in its place
// in path_ (as the name shown) and the walk made again, counting hops.
bool FolderEntry::Walk(const char* path, LinkAtName links, int& hops) {
  PathStep step = WalkOnce(path, links, hops);
  while (step == PathStep::Again) step = WalkOnce(path_, links, hops);
  return step == PathStep::Reached;
}

FolderEntry::PathStep FolderEntry::WalkOnce(const char* path, LinkAtName links, int& hops) {
  WalkCursor cursor;
  std::memcpy(cursor.Walk.Names, path, std::strlen(path) + 1);
  cursor.Dir = platform::Open(cursor.Walk.Names[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY, 0, *calls_);
  if (cursor.Dir < 0) return PathStep::Failed;
  PathStep step = PathStep::Onward;
  while (step == PathStep::Onward) step = TakeName(cursor, links, hops);
  return step;
}

// Looks the next name up in the cursor's folder and goes on from it: into a
// folder, through a link, or to the entry. On Failed and Reached the
// cursor's folder is closed or held as the entry's.
FolderEntry::PathStep FolderEntry::TakeName(WalkCursor& cursor, LinkAtName links, int& hops) {
  cursor.FindName();
  std::size_t nameLength = cursor.End - cursor.At;
  if (nameLength >= sizeof name_) {
    CloseKeepingErrno(cursor.Dir, *calls_);
    errno = ENAMETOOLONG;
    return PathStep::Failed;
  }
  char name[kEntryNameBytes];
  std::memcpy(name, cursor.Walk.Names + cursor.At, nameLength);
  name[nameLength] = '\0';
  struct stat info {};
  int fd = OpenName(cursor.Dir, name, cursor.Last, info, *calls_);
  if (fd < 0 && !(cursor.Last && (nameLength == 0 || errno == ENOENT))) {
    CloseKeepingErrno(cursor.Dir, *calls_);
    return PathStep::Failed;
  }
  if (fd >= 0 && S_ISLNK(info.st_mode)) return TakeLink(cursor, fd, info, links, hops);
  if (cursor.Last) {
    if (fd >= 0) platform::Close(fd, *calls_);
    HoldEntry(cursor.Dir, name, nameLength);
    return PathStep::Reached;
  }
  if (!S_ISDIR(info.st_mode)) {
    platform::Close(fd, *calls_);
    platform::Close(cursor.Dir, *calls_);
    errno = ENOTDIR;
    return PathStep::Failed;
  }
  platform::Close(cursor.Dir, *calls_);
  cursor.Dir = fd;
  cursor.At = cursor.Next;
  return PathStep::Onward;
}

// The link open on fd (of status info) at the cursor's name: refused,
// followed on the way by splicing its text into the names to go, or, at the
// last name, put in path_ for the walk to be made again. fd is closed.
FolderEntry::PathStep FolderEntry::TakeLink(WalkCursor& cursor, int fd, const struct stat& info,
                                            LinkAtName links, int& hops) {
  if (cursor.Last && links == LinkAtName::Refuse) {
    platform::Close(fd, *calls_);
    platform::Close(cursor.Dir, *calls_);
    linkAtName_ = true;
    errno = ELOOP;
    return PathStep::Failed;
  }
  // Anyone may plant a link in a shared folder such as /tmp; the kernel
  // follows one there only for its owner or the folder's, and so does this
  // walk, whatever the host's setting, so that a link is never a way into
  // another user's files. A folder that cannot be looked at ends the walk:
  // its owner is not known to be one whose links may be followed.
  struct stat holder {};
  if (platform::Fstat(cursor.Dir, &holder, *calls_) != 0) {
    CloseKeepingErrno(fd, *calls_);
    CloseKeepingErrno(cursor.Dir, *calls_);
    return PathStep::Failed;
  }
  bool followed = MayFollowLink(info, holder, ::geteuid());
  char link[kReplacementPathBytes];
  std::size_t linkLength = 0;
  bool read = followed && ReadLinkOf(fd, link, linkLength, *calls_);
  int error = errno;
  platform::Close(fd, *calls_);
  if (!followed || !read || ++hops > kMostLinksFollowed) {
    platform::Close(cursor.Dir, *calls_);
    if (!followed) {
      linkRefused_ = true;
      if (!cursor.Last) path_[cursor.Walk.ShownUpTo(cursor.At, cursor.End)] = '\0';
    }
    errno = !followed ? EACCES : read ? ELOOP : error;
    return PathStep::Failed;
  }
  if (cursor.Last) {
    platform::Close(cursor.Dir, *calls_);
    return ShowLinkAtName(link, linkLength) ? PathStep::Again : PathStep::Failed;
  }
  if (!cursor.Walk.Splice(link, linkLength, cursor.At, cursor.End)) {
    CloseKeepingErrno(cursor.Dir, *calls_);
    return PathStep::Failed;
  }
  if (link[0] == '/') {
    platform::Close(cursor.Dir, *calls_);
    cursor.Dir = platform::Open("/", O_PATH | O_DIRECTORY, 0, *calls_);
    if (cursor.Dir < 0) return PathStep::Failed;
  }
  cursor.At = 0;
  return PathStep::Onward;
}

// The link at the last name shown as the path it gives: whole when it
// begins at the root, else read from the folder that holds it.
bool FolderEntry::ShowLinkAtName(const char* link, std::size_t linkLength) {
  const char* slash = std::strrchr(path_, '/');
  std::size_t keep = link[0] == '/' || slash == nullptr ? 0 : static_cast<std::size_t>(slash - path_) + 1;
  if (keep + linkLength >= sizeof path_) return Fail(ENAMETOOLONG);
  std::memcpy(path_ + keep, link, linkLength + 1);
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
    folderError_ = errno;
    folder_ = dir;
  }
}

bool FolderEntry::PlaceAs(const FolderEntry& other) {
  Close();
  if (other.folder_ < 0) return Fail(EBADF);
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
