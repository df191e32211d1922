// SPDX-License-Identifier: MIT
// The stream file written through its buffer: a write that fails anywhere,
// the one the final flush makes included, or a sync that fails, ends the
// run with the error and leaves the old file exactly as it was, with nothing
// beside it. Each run is a child process, as the error ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/output_files_support.h"
#include "app/run_globals.h"
#include "app/stream_output.h"
#include "base/os_calls.h"
#include "base/run_end.h"
#include "base/text_channel.h"
#include "support/registered_types.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

class StreamOutputFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    WriteWholeFile(path_, old_);
  }

  // Writes the list of lineCount lines under the rules; the exit code and
  // the file writes counted.
  int WriteInChild(const std::vector<FileFault>& rules, long* writes = nullptr) {
    std::string counted = folder_ / "counted";
    pid_t child = ::fork();
    if (child == 0) {
      int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDOUT_FILENO);  // the error's diagnostic
      StartRuntime();
      EnsureTypesRegistered();
      OutputFileName = FileName(path_);
      Lines = MakeLines(NumberedLines("line", kLineCount));
      ClearFileFaults();
      CountFileCalls();
      for (const FileFault& rule : rules) AddFileFault(rule);
      WriteStreamFile();
      long made = FileCallsCounted(FileCall::Write);
      ClearFileFaults();
      WriteWholeFile(counted, std::to_string(made));
      EndRun(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (writes != nullptr) *writes = std::stol("0" + ReadWholeFile(counted));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  static constexpr int kLineCount = 9000;  // about 150 KB: two full buffers and the final flush
  ScratchFolder folder_;
  std::string path_ = folder_ / "out.STR";
  std::string old_ = StringListRecord({"the old stream file, which must stay as it is"});
};

TEST_F(StreamOutputFaultsTest, AFailedWriteOrSyncAnywhereLeavesTheOldFile) {
  long writes = 0;
  ASSERT_EQ(WriteInChild({}, &writes), 0);
  std::string written = ReadWholeFile(path_);
  EXPECT_TRUE(written == StringListRecord(NumberedLines("line", kLineCount)));
  ASSERT_GE(writes, 3) << "full buffers and the final flush";
  for (long at = 1; at <= writes; ++at) {
    for (int error : {ENOSPC, EIO}) {
      WriteWholeFile(path_, old_);
      SCOPED_TRACE("write " + std::to_string(at) + (at == writes ? ", the final flush's" : ""));
      EXPECT_EQ(WriteInChild({{.Call = FileCall::Write, .Nth = at, .Error = error}}), 1);
      EXPECT_TRUE(ReadWholeFile(path_) == old_) << "the old file is not as it was";
      EXPECT_EQ(NamesIn(folder_.Path()), "counted out.STR");
    }
  }
  // The file's sync, then the folder's after the rename: the first fails
  // before the old file is replaced; the second, after it, finds the new
  // file in place.
  WriteWholeFile(path_, old_);
  EXPECT_EQ(WriteInChild({{.Call = FileCall::AnySync, .Nth = 1, .Count = 0, .Error = EIO}}), 1);
  EXPECT_TRUE(ReadWholeFile(path_) == old_) << "the old file is not as it was";
  EXPECT_EQ(NamesIn(folder_.Path()), "counted out.STR");
}

}  // namespace
}  // namespace marvek::testing
