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

void CloseKeepingErrno(int fd) {
  int saved = errno;
  OsClose(fd);
  errno = saved;
}

// The text of the link open on fd (O_PATH | O_NOFOLLOW) in out.
bool ReadLinkOf(int fd, char (&out)[kReplacementPathBytes], std::size_t& length) {
  ssize_t got = OsReadLinkAt(fd, "", out, sizeof out);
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

// Walks path_ from the start; a link at the last name is put in its place
// in path_ (as the name shown) and the walk made again, counting hops.
bool FolderEntry::Walk(const char* path, LinkAtName links, int& hops) {
  for (;;) {
    PathWalk walk;
    std::memcpy(walk.Names, path, std::strlen(path) + 1);
    int dir = OsOpen(walk.Names[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY);
    if (dir < 0) return false;
    std::size_t at = 0;
    bool again = false;
    for (;;) {
      while (walk.Names[at] == '/') ++at;
      std::size_t end = at;
      while (walk.Names[end] != '\0' && walk.Names[end] != '/') ++end;
      std::size_t next = end;
      while (walk.Names[next] == '/') ++next;
      // The last name is the entry; after a final slash the entry is the
      // empty name in that folder.
      bool last = walk.Names[end] == '\0';
      std::size_t nameLength = end - at;
      if (nameLength >= sizeof name_) {
        CloseKeepingErrno(dir);
        return Fail(ENAMETOOLONG);
      }
      char name[kEntryNameBytes];
      std::memcpy(name, walk.Names + at, nameLength);
      name[nameLength] = '\0';
      if (nameLength == 0) {
        last = true;
      }
      // A folder on the way is most often just that: opened as one at once.
      int fd = nameLength == 0 || last ? -1 : OsOpenAt(dir, name, O_PATH | O_NOFOLLOW | O_DIRECTORY);
      if (nameLength != 0 && fd < 0) fd = OsOpenAt(dir, name, O_PATH | O_NOFOLLOW);
      struct stat info {};
      if (fd >= 0 && OsFstat(fd, &info) != 0) {
        CloseKeepingErrno(fd);
        fd = -1;
      }
      if (fd < 0 && !(last && (nameLength == 0 || errno == ENOENT))) {
        CloseKeepingErrno(dir);
        return false;
      }
      if (fd >= 0 && S_ISLNK(info.st_mode)) {
        if (last && links == LinkAtName::Refuse) {
          OsClose(fd);
          OsClose(dir);
          linkAtName_ = true;
          return Fail(ELOOP);
        }
        // Anyone may plant a link in a shared folder such as /tmp; the
        // kernel follows one there only for its owner or the folder's,
        // and so does this walk, whatever the host's setting, so that a
        // link is never a way into another user's files.
        // A folder that cannot be looked at ends the walk: its owner is
        // not known to be one whose links may be followed.
        struct stat holder {};
        if (OsFstat(dir, &holder) != 0) {
          CloseKeepingErrno(fd);
          CloseKeepingErrno(dir);
          return false;
        }
        bool followed = MayFollowLink(info, holder, ::geteuid());
        char link[kReplacementPathBytes];
        std::size_t linkLength = 0;
        bool read = followed && ReadLinkOf(fd, link, linkLength);
        int error = errno;
        OsClose(fd);
        if (!followed || !read || ++hops > kMostLinksFollowed) {
          OsClose(dir);
          if (!followed) {
            linkRefused_ = true;
            if (!last) path_[walk.ShownUpTo(at, end)] = '\0';
            return Fail(EACCES);
          }
          return Fail(read ? ELOOP : error);
        }
        if (last) {
          OsClose(dir);
          // Shown as the path the link gives: whole when it begins at the
          // root, else read from the folder that holds it.
          const char* slash = std::strrchr(path_, '/');
          std::size_t keep =
              link[0] == '/' || slash == nullptr ? 0 : static_cast<std::size_t>(slash - path_) + 1;
          if (keep + linkLength >= sizeof path_) return Fail(ENAMETOOLONG);
          std::memcpy(path_ + keep, link, linkLength + 1);
          path = path_;
          again = true;
          break;
        }
        if (!walk.Splice(link, linkLength, at, end)) {
          CloseKeepingErrno(dir);
          return false;
        }
        if (link[0] == '/') {
          OsClose(dir);
          dir = OsOpen("/", O_PATH | O_DIRECTORY);
          if (dir < 0) return false;
        }
        at = 0;
        continue;
      }
      if (last) {
        if (fd >= 0) OsClose(fd);
        std::memcpy(name_, name, nameLength + 1);
        folder_ = OsOpenAt(dir, ".", O_RDONLY | O_DIRECTORY);
        if (folder_ >= 0) {
          OsClose(dir);
        } else {
          folderError_ = errno;
          folder_ = dir;
        }
        return true;
      }
      if (!S_ISDIR(info.st_mode)) {
        OsClose(fd);
        OsClose(dir);
        return Fail(ENOTDIR);
      }
      OsClose(dir);
      dir = fd;
      at = next;
    }
    if (!again) return false;
  }
}

bool FolderEntry::PlaceAs(const FolderEntry& other) {
  Close();
  if (other.folder_ < 0) return Fail(EBADF);
  folder_ = OsDuplicate(other.folder_);
  if (folder_ < 0) return false;
  std::memcpy(path_, other.path_, sizeof path_);
  std::memcpy(name_, other.name_, sizeof name_);
  folderError_ = other.folderError_;
  linkRefused_ = false;
  linkAtName_ = false;
  return true;
}

void FolderEntry::Close() {
  if (folder_ >= 0) OsClose(folder_);
  folder_ = -1;
  folderError_ = 0;
}

int FolderEntry::OpenFile(int flags, mode_t mode) const {
  if (name_[0] == '\0') {
    errno = EISDIR;
    return -1;
  }
  return OsOpenAt(folder_, name_, flags | O_NOFOLLOW | O_NOCTTY, mode);
}

bool FolderEntry::StatusAtName(struct stat& info) const { return OsStatAt(folder_, name_, &info) == 0; }

bool FolderEntry::FolderStatus(struct stat& info) const { return OsFstat(folder_, &info) == 0; }

}  // namespace marvek
