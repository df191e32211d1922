// SPDX-License-Identifier: MIT
// The library's inline forms of open and readlink would stand in the way
// of these definitions.
#undef _FORTIFY_SOURCE
#include "support/case_ignoring_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>

namespace marvek::testing {
namespace {

// One switch for the whole process. The functions below carry C library names, so this program's
// calls to those names come here; a FoldedName reads the switch and lowers the last part of the
// path if it is on, and the system call is then made directly, without going through the library.
std::atomic<bool> ignoringCase{false};

// The path with the ASCII letters of its last part lower-cased while case
// is ignored; the path as it is otherwise. Each call site has its own.
class FoldedName {
 public:
  explicit FoldedName(const char* path) : path_(path) {
    if (path == nullptr || !ignoringCase.load()) return;
    std::size_t last = 0;
    std::size_t i = 0;
    for (; path[i] != '\0'; ++i) {
      // Keeps room for the final zero: up to 4096 characters fit in the 4097 bytes. A longer path
      // is passed on unchanged, since path_ moves to the buffer only at the end.
      if (i + 1 >= sizeof folded_) return;
      if (path[i] == '/') last = i + 1;
      folded_[i] = path[i];
    }
    folded_[i] = '\0';
    // With Dir/Name.RES last is 4 and the result is Dir/name.res; a path that ends in a slash has
    // an empty last part and keeps its case.
    for (std::size_t k = last; k < i; ++k) {
      if (folded_[k] >= 'A' && folded_[k] <= 'Z') folded_[k] = static_cast<char>(folded_[k] - 'A' + 'a');
    }
    path_ = folded_;
  }
  // May point into this object's own buffer, so a temporary must live until the system call
  // returns, as it does within one full expression. The callers cast because syscall is variadic
  // and would not convert the object.
  operator const char*() const { return path_; }

 private:
  const char* path_;
  char folded_[4097];
};

int Result(long result) { return static_cast<int>(result); }

}  // namespace

void IgnoreNameCase(bool on) { ignoringCase.store(on); }

}  // namespace marvek::testing

using marvek::testing::FoldedName;
using marvek::testing::Result;

extern "C" {

int openat(int folder, const char* name, int flags, ...) {
  va_list more;
  va_start(more, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(more, int)) : 0;
  va_end(more);
  // A folder opened on the way to a name is looked up as it is.
  if ((flags & O_DIRECTORY) != 0 && (flags & O_TMPFILE) != O_TMPFILE)
    return Result(::syscall(SYS_openat, folder, name, flags, mode));
  return Result(::syscall(SYS_openat, folder, static_cast<const char*>(FoldedName(name)), flags, mode));
}

int open(const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(more, int)) : 0;
  va_end(more);
  // Unlike openat, this makes no exception for O_DIRECTORY: the last part of a folder's path is
  // folded too.
  return Result(::syscall(SYS_openat, AT_FDCWD, static_cast<const char*>(FoldedName(path)), flags, mode));
}

int fstatat(int folder, const char* name, struct stat* info, int flags) noexcept {
  return Result(::syscall(SYS_newfstatat, folder, static_cast<const char*>(FoldedName(name)), info, flags));
}

int stat(const char* path, struct stat* info) noexcept { return fstatat(AT_FDCWD, path, info, 0); }

int lstat(const char* path, struct stat* info) noexcept {
  return fstatat(AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW);
}

ssize_t readlinkat(int folder, const char* name, char* buffer, size_t size) noexcept {
  return ::syscall(SYS_readlinkat, folder, static_cast<const char*>(FoldedName(name)), buffer, size);
}

ssize_t readlink(const char* path, char* buffer, size_t size) noexcept {
  return readlinkat(AT_FDCWD, path, buffer, size);
}

int unlinkat(int folder, const char* name, int flags) noexcept {
  return Result(::syscall(SYS_unlinkat, folder, static_cast<const char*>(FoldedName(name)), flags));
}

int unlink(const char* path) noexcept { return unlinkat(AT_FDCWD, path, 0); }

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept {
  return Result(::syscall(SYS_renameat2, fromFolder, static_cast<const char*>(FoldedName(from)), toFolder,
                          static_cast<const char*>(FoldedName(to)), flags));
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
  return renameat2(fromFolder, from, toFolder, to, 0);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept {
  return Result(::syscall(SYS_linkat, fromFolder, static_cast<const char*>(FoldedName(from)), toFolder,
                          static_cast<const char*>(FoldedName(to)), flags));
}

}  // extern "C"
