// A run that ends while a file replacement is under way leaves no new file
// beside the target: the exit step abandons it. Each ending runs in a child
// process, since it ends the process.
#include "dump/pending_replacement.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/run_end.h"
#include "resources/file_replacement.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

// Runs a replacement of target in a child that ends its run with exitCode
// while the replacement is pending (guarded when guard is set); the names
// left in the folder.
std::string NamesAfterAnEnding(const ScratchFolder& folder, bool guard, int exitCode) {
  std::string target = folder / "out.res";
  WriteWholeFile(target, "old bytes");
  pid_t child = ::fork();
  if (child == 0) {
    FileReplacement replacement;
    if (!replacement.Begin(target.c_str()) || replacement.InPlace()) ::_exit(100);
    if (::write(replacement.NewHandle(), "new", 3) != 3) ::_exit(101);
    if (guard) {
      PendingReplacement pending(replacement);
      EndRun(exitCode);
    }
    EndRun(exitCode);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), exitCode);
  EXPECT_EQ(ReadWholeFile(target), "old bytes");
  return NamesIn(folder.Path());
}

TEST(PendingReplacementTest, AnEndingDuringTheReplacementRemovesTheNewFile) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  for (int exitCode : {1, 203, 255}) {
    SCOPED_TRACE(exitCode);
    EXPECT_EQ(NamesAfterAnEnding(folder, true, exitCode), "out.res");
  }
  // Without the guard the new file stays: the guard is what removes it.
  std::string unguarded = NamesAfterAnEnding(folder, false, 1);
  EXPECT_NE(unguarded.find(".mvk"), std::string::npos) << unguarded;
}

}  // namespace
}  // namespace marvek::testing
