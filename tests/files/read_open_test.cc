// SPDX-License-Identifier: MIT
// OpenToRead beyond what the end-to-end runs show: what a link of the
// process file system leads to when it shows an open file with no name.
#include "files/read_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files/folder_entry.h"
#include "support/scratch_folder.h"

namespace marvek {
namespace {

using testing::ScratchFolder;
using testing::WriteWholeFile;

// A pipe (as a shell hands standard input over) is read through it; a file
// that has lost its name is not, though the kernel would open it: the name
// the link shows leads nowhere, and only a pipe holds no file's bytes.
TEST(ReadOpenTest, ALinkToAnOpenFileWithNoNameGivesOnlyAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "piped", 5), 5);
  ::close(ends[1]);
  ScratchFolder folder;
  WriteWholeFile(folder / "gone.txt", "private");
  int gone = ::open((folder / "gone.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(gone, 0);
  ASSERT_EQ(::unlink((folder / "gone.txt").c_str()), 0);

  struct Case {
    const char* What;
    int Held;
    bool Opens;
  };
  for (const Case& c : {Case{"a pipe", ends[0], true}, Case{"a file with no name", gone, false}}) {
    SCOPED_TRACE(c.What);
    std::string link = "/proc/self/fd/" + std::to_string(c.Held);
    FolderEntry entry;
    errno = 0;
    int fd = OpenToRead(link.c_str(), O_RDONLY | O_CLOEXEC, entry);
    if (c.Opens) {
      ASSERT_GE(fd, 0) << std::strerror(errno);
      char got[8] = {};
      EXPECT_EQ(::read(fd, got, sizeof got), 5);
      EXPECT_EQ(std::string(got), "piped");
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, ENOENT);
      EXPECT_FALSE(entry.LinkRefused());
    }
  }
  ::close(ends[0]);
  ::close(gone);
}

}  // namespace
}  // namespace marvek
