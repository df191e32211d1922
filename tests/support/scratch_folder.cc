// SPDX-License-Identifier: MIT
#include "support/scratch_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace marvek::testing {
namespace {

// Works depth first: a subfolder is emptied through its own descriptor before it is unlinked from
// its parent, and each level keeps one descriptor open meanwhile. Failures are passed over, so an
// entry that will not go leaves its parents standing too.
void RemoveEntries(int dir) {
  for (const std::string& name : NamesAt(dir)) {
    struct stat info {};
    // Without following links, a link to a folder counts as a plain entry: the link is unlinked
    // and its target left alone.
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The owner's bits must be added before opening, since names can be unlinked only from a
    // writable folder: mode 0555 becomes 0755.
    if (S_ISDIR(info.st_mode)) {
      ::fchmodat(dir, name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0);
      int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (sub >= 0) {
        RemoveEntries(sub);
        ::close(sub);
      }
      ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(dir, name.c_str(), 0);
    }
  }
}

}  // namespace

ScratchFolder::ScratchFolder() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/mvk-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  // On failure path_ stays empty, which Made() reports and the destructor takes as nothing to
  // remove.
  if (made != nullptr) path_ = made;
}

ScratchFolder::~ScratchFolder() {
  if (!path_.empty()) RemoveFolder(path_);
}

void RemoveFolder(const std::string& folder) {
  ::chmod(folder.c_str(), S_IRWXU);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    RemoveEntries(dir);
    ::close(dir);
  }
  ::rmdir(folder.c_str());
}

std::vector<std::string> NamesAt(int dir) {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so the stream gets a duplicate and the caller's
  // dir stays open. Both share one read position, hence the rewind before reading.
  int copy = ::dup(dir);
  DIR* folder = copy < 0 ? nullptr : ::fdopendir(copy);
  if (folder == nullptr) {
    // fdopendir takes over the descriptor only when it succeeds.
    if (copy >= 0) ::close(copy);
    return names;
  }
  ::rewinddir(folder);
  while (dirent* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(folder);
  return names;
}

std::string NamesIn(const std::string& folder) {
  std::vector<std::string> sorted;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    sorted = NamesAt(dir);
    ::close(dir);
  }
  std::sort(sorted.begin(), sorted.end());
  std::string names;
  // Names "b" and "a" give "a b"; an empty folder and one that cannot be opened both give "".
  for (const std::string& name : sorted) names += (names.empty() ? "" : " ") + name;
  return names;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace marvek::testing
