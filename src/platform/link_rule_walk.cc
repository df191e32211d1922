// SPDX-License-Identifier: MIT
#include "platform/link_rule_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace marvek::platform {
namespace {

constexpr int kMostLinksFollowed = 40;

bool Fail(int error) {
  errno = error;
  return false;
}

// The names still to go, of which a tail is that of the path as given (the
// rest comes from links read on the way), so a link refused is told by the
// path as given up to the name that led to it.
struct PathNames {
  char Names[kFileNameBytes] = {};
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

// Where one name of the path leaves the walk.
enum class Step { Onward, Again, Reached, Failed };

// One walk through the names of walk.Shown, from the root or the working
// folder: the folder open at the name reached, and the bounds of the name
// looked up in it.
class Walker {
 public:
  Walker(LinkRuleWalk& walk, int& hops) : walk_(walk), hops_(hops), policy_(*walk.Policy) {}

  Step Run() {
    std::memcpy(names_.Names, walk_.Shown, std::strlen(walk_.Shown) + 1);
    dir_ = Open(names_.Names[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY, 0, policy_);
    if (dir_ < 0) return Step::Failed;
    Step step = Step::Onward;
    while (step == Step::Onward) step = TakeName();
    return step;
  }

 private:
  // Finds the name from at_ on. The last name is the entry; after a final
  // slash the entry is the empty name in that folder.
  void FindName() {
    const char* names = names_.Names;
    while (names[at_] == '/') ++at_;
    end_ = at_;
    while (names[end_] != '\0' && names[end_] != '/') ++end_;
    next_ = end_;
    while (names[next_] == '/') ++next_;
    last_ = names[end_] == '\0' || end_ == at_;
  }

  void CloseKeepingErrno(int fd) {
    int saved = errno;
    Close(fd, policy_);
    errno = saved;
  }

  Step FailWith(int error) {
    CloseKeepingErrno(dir_);
    errno = error;
    return Step::Failed;
  }

  // Opens the name in the folder as it stands, a link not followed, with
  // its status in info: -1 with errno set when there is nothing there or it
  // cannot be opened, and always for the empty name.
  int OpenName(const char* name, struct stat& info) {
    bool empty = name[0] == '\0';
    // A folder on the way is most often just that: opened as one at once.
    int fd = empty || last_ ? -1 : OpenAt(dir_, name, O_PATH | O_NOFOLLOW | O_DIRECTORY, 0, policy_);
    if (!empty && fd < 0) fd = OpenAt(dir_, name, O_PATH | O_NOFOLLOW, 0, policy_);
    if (fd >= 0 && Fstat(fd, &info, policy_) != 0) {
      CloseKeepingErrno(fd);
      fd = -1;
    }
    return fd;
  }

  // Looks the next name up in the folder and goes on from it: into a
  // folder, through a link, or to the end the walk asks for.
  Step TakeName() {
    FindName();
    std::size_t nameLength = end_ - at_;
    if (nameLength > kEntryNameCapacity) return FailWith(ENAMETOOLONG);
    char name[kEntryNameBytes];
    std::memcpy(name, names_.Names + at_, nameLength);
    name[nameLength] = '\0';
    if (last_ && walk_.End == WalkEnd::Open) return OpenLastName(name);
    struct stat info {};
    int fd = OpenName(name, info);
    if (fd < 0 && !(last_ && (nameLength == 0 || errno == ENOENT))) return FailWith(errno);
    if (fd >= 0 && S_ISLNK(info.st_mode)) return TakeLink(fd, info);
    if (last_) {
      if (fd >= 0) Close(fd, policy_);
      return Reach(name, -1);
    }
    if (!S_ISDIR(info.st_mode)) {
      Close(fd, policy_);
      return FailWith(ENOTDIR);
    }
    Close(dir_, policy_);
    dir_ = fd;
    at_ = next_;
    return Step::Onward;
  }

  // The last name opened as the walk asks; a link there (the open refuses
  // it with ELOOP) is looked at on its own descriptor and followed.
  Step OpenLastName(const char* name) {
    if (name[0] == '\0') {
      int fd = OpenAt(dir_, ".", walk_.OpenFlags, 0, policy_);
      CloseKeepingErrno(dir_);
      walk_.Fd = fd;
      return fd >= 0 ? Step::Reached : Step::Failed;
    }
    int fd = OpenAt(dir_, name, walk_.OpenFlags | O_NOFOLLOW, 0, policy_);
    if (fd >= 0) return Reach(name, fd);
    if (errno != ELOOP) return FailWith(errno);
    struct stat info {};
    int link = OpenName(name, info);
    if (link < 0) return FailWith(errno);
    if (S_ISLNK(info.st_mode)) return TakeLink(link, info);
    Close(link, policy_);
    return FailWith(ELOOP);
  }

  Step Reach(const char* name, int fd) {
    std::memcpy(walk_.Name, name, std::strlen(name) + 1);
    walk_.Folder = dir_;
    walk_.Fd = fd;
    return Step::Reached;
  }

  // The text of the link open on fd (O_PATH | O_NOFOLLOW) in out.
  bool ReadLinkOf(int fd, char (&out)[kFileNameBytes], std::size_t& length) {
    ssize_t got = ReadLinkAt(fd, "", out, sizeof out, policy_);
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) >= sizeof out) return Fail(ENAMETOOLONG);
    out[got] = '\0';
    length = static_cast<std::size_t>(got);
    return true;
  }

  // The link open on fd (of status info) at the name: refused, followed
  // on the way by splicing its text into the names to go, or, at the last
  // name, put in Shown for the walk to be made again. fd is closed.
  Step TakeLink(int fd, const struct stat& info) {
    if (last_ && walk_.End == WalkEnd::Entry && walk_.RefuseLinkAtName) {
      Close(fd, policy_);
      walk_.LinkAtName = true;
      return FailWith(ELOOP);
    }
    // Anyone may plant a link in a shared folder such as /tmp; the kernel
    // follows one there only for its owner or the folder's, and so does this
    // walk, whatever the host's setting, so that a link is never a way into
    // another user's files. A folder that cannot be looked at ends the walk:
    // its owner is not known to be one whose links may be followed.
    struct stat holder {};
    if (Fstat(dir_, &holder, policy_) != 0) {
      CloseKeepingErrno(fd);
      return FailWith(errno);
    }
    bool followed = MayFollowLink(info, holder, ::geteuid());
    char link[kFileNameBytes];
    std::size_t linkLength = 0;
    bool read = followed && ReadLinkOf(fd, link, linkLength);
    int error = errno;
    Close(fd, policy_);
    if (!followed || !read || ++hops_ > kMostLinksFollowed) {
      if (!followed) {
        walk_.LinkRefused = true;
        if (!last_) walk_.Shown[names_.ShownUpTo(at_, end_)] = '\0';
      }
      return FailWith(!followed ? EACCES : read ? ELOOP : error);
    }
    if (last_) {
      Close(dir_, policy_);
      return ShowLinkAtName(link, linkLength) ? Step::Again : Step::Failed;
    }
    if (!names_.Splice(link, linkLength, at_, end_)) return FailWith(errno);
    if (link[0] == '/') {
      Close(dir_, policy_);
      dir_ = Open("/", O_PATH | O_DIRECTORY, 0, policy_);
      if (dir_ < 0) return Step::Failed;
    }
    at_ = 0;
    return Step::Onward;
  }

  // The link at the last name shown as the path it gives: whole when it
  // begins at the root, else read from the folder that holds it.
  bool ShowLinkAtName(const char* link, std::size_t linkLength) {
    char* shown = walk_.Shown;
    const char* slash = std::strrchr(shown, '/');
    std::size_t keep = link[0] == '/' || slash == nullptr ? 0 : static_cast<std::size_t>(slash - shown) + 1;
    if (keep + linkLength >= sizeof walk_.Shown) return Fail(ENAMETOOLONG);
    std::memcpy(shown + keep, link, linkLength + 1);
    return true;
  }

  LinkRuleWalk& walk_;
  int& hops_;
  const CallPolicy& policy_;
  PathNames names_;
  int dir_ = -1;
  std::size_t at_ = 0;    // where the name begins in names_
  std::size_t end_ = 0;   // where it ends
  std::size_t next_ = 0;  // where the name after it begins
  bool last_ = false;     // the name is the last one
};

}  // namespace

bool SharedSticky(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

bool MayFollowLink(const struct stat& link, const struct stat& folder, uid_t runner) {
  return !SharedSticky(folder) || link.st_uid == runner || link.st_uid == folder.st_uid;
}

bool WalkUnderLinkRule(const char* path, LinkRuleWalk& walk) {
  walk.Folder = -1;
  walk.Fd = -1;
  walk.Name[0] = '\0';
  walk.LinkRefused = false;
  walk.LinkAtName = false;
  std::size_t length = std::strlen(path);
  if (length >= sizeof walk.Shown) return Fail(ENAMETOOLONG);
  std::memcpy(walk.Shown, path, length + 1);
  int hops = 0;
  Step step = Step::Again;
  while (step == Step::Again) {
    Walker walker(walk, hops);
    step = walker.Run();
  }
  return step == Step::Reached;
}

}  // namespace marvek::platform
