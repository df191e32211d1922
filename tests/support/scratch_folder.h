// SPDX-License-Identifier: MIT
// A fresh temporary folder for tests, fuzz targets and benchmarks that work
// on real files, removed with everything in it when the object goes, and
// small helpers to read and write whole files.
//
// Its path is short (/tmp/mvk-XXXXXX), so that names of 79 bytes and more
// fit below it. Removal walks the tree through descriptors, one name at a
// time, and gives every folder back to its owner's reach first, so that it
// also removes what a test left deeper than the host takes as one path or
// made read-only.
#pragma once

#include <string>
#include <vector>

namespace marvek::testing {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool Made() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Removes the folder and everything below it, whatever its modes.
void RemoveFolder(const std::string& folder);

// The names in the folder open at dir, without "." and "..", in the order
// the folder gives them.
std::vector<std::string> NamesAt(int dir);
// The names in a folder in byte order, "." and ".." left out, hidden ones
// included, joined by single spaces.
std::string NamesIn(const std::string& folder);

void WriteWholeFile(const std::string& path, const std::string& bytes);
// The bytes of the file, or "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Whether anything stands at path; a symbolic link counts, even a dangling one.
bool PathExists(const std::string& path);

}  // namespace marvek::testing
