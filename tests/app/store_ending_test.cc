// SPDX-License-Identifier: MIT
// A run that ends in the middle of storing into a resource file, by a
// run-time failure or a console interrupt, leaves the file as it was and no
// journal: the ending itself takes the store back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/diagnostics.h"
#include "app/output_files_support.h"
#include "app/resource_output.h"
#include "app/run_globals.h"
#include "base/heap.h"
#include "base/text_channel.h"
#include "lists/string_list.h"
#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/file_faults.h"
#include "support/registered_types.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

// Stores lines under key into path in a child process whose heap allows
// `extra` bytes more than it holds before the store; the exit code.
int StoreInChildWithHeapRoom(const std::string& path, const std::string& key, std::size_t extra) {
  pid_t child = ::fork();
  if (child == 0) {
    StartRuntime();
    EnsureTypesRegistered();
    OutputFileName = FileName(path);
    Lines = MakeLines(NumberedLines("new", 30));
    CurrentLine = 0;
    SetHeapLimit(CurrentHeapCounts().LiveBytes + extra);
    StoreInResourceFile(LongString(key));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(StoreEndingTest, OutOfMemoryAtAnyPointOfAStoreLeavesTheFileAsItWas) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = folder / "out.res";
  // Eight items fill the index's first array, so a ninth key makes it grow.
  std::string old = FileOfItems(8);
  int failures = 0;
  int stores = 0;
  for (std::size_t extra = 0; extra <= 3000; extra += 8) {
    WriteWholeFile(path, old);
    int code = StoreInChildWithHeapRoom(path, "New", extra);
    ASSERT_TRUE(code == 0 || code == 203) << "room " << extra << ": exit " << code;
    if (code == 203) {
      ++failures;
      EXPECT_EQ(ReadWholeFile(path), old) << "room " << extra;
    } else {
      ++stores;
      EXPECT_NE(ReadWholeFile(path), old);
    }
    EXPECT_FALSE(PathExists(path + "-journal")) << "room " << extra;
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(stores, 0);
}

TEST(StoreEndingTest, AFullIndexEndsTheRunWith214AndLeavesTheFileAsItWas) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = folder / "out.res";
  // 16380 keys, all naming one record, in an index of the largest capacity.
  std::string record = StringListRecord({"shared"});
  std::string index = Le16(16380) + Le16(16380) + Le16(8);
  for (int i = 0; i < 16380; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%05d", i);
    index += Le32(12) + Le32(static_cast<long long>(record.size())) + std::string(1, '\x06') + key;
  }
  index.push_back('\0');
  std::int32_t indexPosition = 12 + static_cast<std::int32_t>(record.size());
  std::int32_t partSize = indexPosition + static_cast<std::int32_t>(index.size());
  std::string old =
      "FBPR" + Le32(partSize) + Le32(indexPosition) + record + index + "FBBL" + Le32(partSize + 8);
  WriteWholeFile(path, old);
  EXPECT_EQ(StoreInChildWithHeapRoom(path, "zzz", 0), 203);  // the index alone needs more
  EXPECT_EQ(ReadWholeFile(path), old);
  EXPECT_EQ(StoreInChildWithHeapRoom(path, "zzz", 1u << 30), 214);
  EXPECT_EQ(ReadWholeFile(path), old);
  EXPECT_FALSE(PathExists(path + "-journal"));
  EXPECT_EQ(StoreInChildWithHeapRoom(path, "k00007", 1u << 30), 0);  // a key it holds is replaced
  EXPECT_NE(ReadWholeFile(path), old);
}

TEST(StoreEndingTest, AnInterruptBeforeAnyFileCallLeavesTheOldFileOrTheNewOneAndNoJournal) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string old = FileOfItems(30);
  WriteWholeFile(folder / "big.txt", TextOf(NumberedLines("big", 6000)));
  CliCase run;
  run.Args = {"big.txt", "out.res", "Item3"};
  run.InFolder = folder.Path();
  run.RecordCalls = true;
  WriteWholeFile(folder / "out.res", old);
  CliResult whole = RunCli(run);
  ASSERT_EQ(whole.ExitCode, 0);
  std::string stored = ReadWholeFile(folder / "out.res");
  int rolledBack = 0;
  int kept = 0;
  for (long at : CallsToStopAt(whole.FileCalls, 30)) {
    SCOPED_TRACE("interrupt before " + whole.FileCalls[static_cast<std::size_t>(at - 1)]);
    WriteWholeFile(folder / "out.res", old);
    run.Faults = "interrupt:any:" + std::to_string(at);
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 255);
    std::string after = ReadWholeFile(folder / "out.res");
    // An interrupt noted once the journal is gone ends a run whose store is
    // complete; before that, the ending takes the store back.
    EXPECT_TRUE(after == old || after == stored) << "neither the old nor the new file";
    if (after == old) ++rolledBack;
    if (after == stored) ++kept;
    EXPECT_FALSE(PathExists(folder / "out.res-journal"));
  }
  EXPECT_GT(rolledBack, 0);
  EXPECT_GT(kept, 0);
}

}  // namespace
}  // namespace marvek::testing

namespace marvek::testing {
namespace {

TEST(StoreEndingTest, AnInterruptedStreamWriteLeavesTheOldFileOrTheNewOneAndNoNewFileBeside) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string old = StringListRecord(NumberedLines("old", 20));
  WriteWholeFile(folder / "big.txt", TextOf(NumberedLines("big", 6000)));
  CliCase run;
  run.Args = {"big.txt", "out.STR"};
  run.InFolder = folder.Path();
  run.RecordCalls = true;
  CliResult whole = RunCli(run);
  ASSERT_EQ(whole.ExitCode, 0);
  std::string stored = ReadWholeFile(folder / "out.STR");
  int keptOld = 0;
  for (long at : CallsToStopAt(whole.FileCalls, 30)) {
    SCOPED_TRACE("interrupt before " + whole.FileCalls[static_cast<std::size_t>(at - 1)]);
    WriteWholeFile(folder / "out.STR", old);
    run.Faults = "interrupt:any:" + std::to_string(at);
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 255);
    std::string after = ReadWholeFile(folder / "out.STR");
    EXPECT_TRUE(after == old || after == stored) << "neither the old nor the new file";
    if (after == old) ++keptOld;
    EXPECT_EQ(NamesIn(folder.Path()), "big.txt out.STR");
  }
  EXPECT_GT(keptOld, 0);
}

}  // namespace
}  // namespace marvek::testing
