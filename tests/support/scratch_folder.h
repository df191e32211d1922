// A fresh temporary folder for tests that work on real files, removed with
// everything in it when the test ends, and small helpers to read and write
// whole files in it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace marvek::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/marvek-scratch-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made == nullptr ? std::string() : std::string(made);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) {
      // Folders a test made read-only must be writable again to be removed.
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
      std::filesystem::remove_all(path_, ignored);
    }
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool Made() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool PathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The names in a folder in byte order, "." and ".." left out, hidden ones
// included.
inline std::string NamesIn(const std::string& folder) {
  std::set<std::string> sorted;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) sorted.insert(entry.path().filename().string());
  std::string names;
  for (const std::string& name : sorted) names += (names.empty() ? "" : " ") + name;
  return names;
}

}  // namespace marvek::testing
