// SPDX-License-Identifier: MIT
// build and add over real files when things go wrong: every write failing
// in turn (a full file system), a failing sync, and the process killed at
// every write. Each time the file holds its old bytes (after a kill of add,
// once the next store has rolled its journal back), and nothing but at most
// a hidden new file of a killed build is left beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "base/os_calls.h"
#include "res_tool/item_list.h"
#include "res_tool/text_items.h"
#include "resources/resource_update.h"
#include "support/byte_string.h"
#include "support/registered_types.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"
#include "support/string_writer.h"

namespace marvek::testing {
namespace {

enum class Command { Build, Add };

class TextItemsFaultsTest : public ::testing::TestWithParam<Command> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    EnsureTypesRegistered();
    std::string large;
    LineList largeLines;
    for (int i = 0; i < 2500; ++i) {
      large += "line number " + std::to_string(i) + " of a large text\r\n";
      largeLines.push_back("line number " + std::to_string(i) + " of a large text");
    }
    WriteWholeFile(folder_ / "large.txt", large);
    WriteWholeFile(folder_ / "small.txt", "small\r\n");
    original_ = StoreRun(StoreRun("", {{"Txt", {"old"}}, {"Doc", {"d"}}}), {{"Txt", {"older"}}});
    // The items: one larger than the file stream's buffer, a small one,
    // and a key given twice.
    items_.Add(folder_ / "large.txt", "Large");
    items_.Add(folder_ / "small.txt", "Txt");
    items_.Add(folder_ / "small.txt", "Large");
    std::string start = GetParam() == Command::Build ? "" : original_;
    expected_ = StoreRun(start, {{"Large", largeLines}, {"Txt", {"small"}}, {"Large", {"small"}}});
  }
  void TearDown() override { ClearFileFaults(); }

  std::string Path() const { return folder_ / "out.res"; }
  void Reset() { WriteWholeFile(Path(), original_); }

  int Run(std::string& messages) {
    StringWriter err;
    int exitCode = GetParam() == Command::Build ? BuildFromTexts(Path(), items_, {}, err)
                                                : AddFromTexts(Path(), items_, {}, err);
    messages = err.Text();
    return exitCode;
  }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      std::string name = entry.path().filename().string();
      if (name != "large.txt" && name != "small.txt") names.insert(name);
    }
    return names;
  }

  // Runs the command in a child process stopped by SIGKILL at write stop;
  // true when the child was killed.
  bool KilledAtWrite(long stop) {
    pid_t child = ::fork();
    if (child == 0) {
      ClearFileFaults();
      AddFileFault({.Call = FileCall::Write, .Nth = stop, .Action = FaultAction::Stop});
      std::string messages;
      ::_exit(Run(messages) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
  }

  long WritesOfARun() {
    Reset();
    ClearFileFaults();
    CountFileCalls();
    std::string messages;
    EXPECT_EQ(Run(messages), 0) << messages;
    long writes = FileCallsCounted(FileCall::Write);
    EXPECT_EQ(HexDump(ReadWholeFile(Path())), HexDump(expected_));
    EXPECT_EQ(Names(), std::set<std::string>{"out.res"});
    return writes;
  }

  // What the next store finds: a killed add's journal is rolled back.
  void SettleAsTheNextStore() {
    ResourceUpdate update;
    EXPECT_TRUE(update.Open(FileName(Path())));
  }

  ScratchFolder folder_;
  ItemList items_;
  std::string original_;
  std::string expected_;
};

// A write that fails alone is rolled back at once; when every write from
// it on fails, the rollback fails too and the journal stays for the next
// store to apply.
TEST_P(TextItemsFaultsTest, AFailingWriteLeavesTheFileAsItWas) {
  long writes = WritesOfARun();
  ASSERT_GE(writes, 3);  // the records pass the stream's buffer: more than one write
  for (long failing = 1; failing <= writes; ++failing) {
    for (long count : {1L, 0L}) {
      SCOPED_TRACE(std::to_string(failing) + (count == 1 ? " alone" : " and all after it"));
      Reset();
      ClearFileFaults();
      AddFileFault({.Call = FileCall::Write, .Nth = failing, .Count = count, .Error = ENOSPC});
      std::string messages;
      EXPECT_EQ(Run(messages), 1);
      ClearFileFaults();
      EXPECT_NE(messages.find("No space left on device"), std::string::npos) << messages;
      if (count == 0) SettleAsTheNextStore();
      EXPECT_EQ(HexDump(ReadWholeFile(Path())), HexDump(original_));
      EXPECT_EQ(Names(), std::set<std::string>{"out.res"});
    }
  }
}

TEST_P(TextItemsFaultsTest, AFailingSyncLeavesTheFileAsItWas) {
  Reset();
  ClearFileFaults();
  AddFileFault({.Call = FileCall::AnySync, .Nth = 1, .Count = 0, .Error = EIO});
  std::string messages;
  EXPECT_EQ(Run(messages), 1);
  ClearFileFaults();
  EXPECT_NE(messages.find("Input/output error"), std::string::npos) << messages;
  EXPECT_EQ(HexDump(ReadWholeFile(Path())), HexDump(original_));
  EXPECT_EQ(Names(), std::set<std::string>{"out.res"});
}

TEST_P(TextItemsFaultsTest, AKillAtAnyWriteLosesNothing) {
  long writes = WritesOfARun();
  for (long stop = 1; stop <= writes; ++stop) {
    SCOPED_TRACE(stop);
    Reset();
    ASSERT_TRUE(KilledAtWrite(stop));
    SettleAsTheNextStore();
    EXPECT_EQ(HexDump(ReadWholeFile(Path())), HexDump(original_));
    // At most the hidden new file of a killed build stands beside it.
    for (const std::string& name : Names()) {
      if (name == "out.res") continue;
      EXPECT_EQ(name.rfind(".mvk", 0), 0u) << name;
      std::filesystem::remove(folder_ / name);
    }
  }
}

// From a missing file: a failure or a kill leaves no file under the name.
TEST_P(TextItemsFaultsTest, AKillOrAFailureIntoAMissingFileLeavesItMissing) {
  std::filesystem::remove(Path());
  ClearFileFaults();
  CountFileCalls();
  std::string messages;
  ASSERT_EQ(Run(messages), 0) << messages;
  long writes = FileCallsCounted(FileCall::Write);
  for (long at = 1; at <= writes; ++at) {
    SCOPED_TRACE(at);
    std::filesystem::remove(Path());
    ClearFileFaults();
    AddFileFault({.Call = FileCall::Write, .Nth = at, .Count = 0, .Error = ENOSPC});
    EXPECT_EQ(Run(messages), 1);
    ClearFileFaults();
    EXPECT_EQ(Names(), std::set<std::string>{});

    ASSERT_TRUE(KilledAtWrite(at));
    // Either new file is made whole before it gets the name: a kill leaves
    // the name free, and at most a hidden new file beside it.
    EXPECT_FALSE(PathExists(Path()));
    for (const std::string& name : Names()) {
      EXPECT_EQ(name[0], '.') << name;
      std::filesystem::remove(folder_ / name);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BuildAndAdd, TextItemsFaultsTest, ::testing::Values(Command::Build, Command::Add),
                         [](const ::testing::TestParamInfo<Command>& info) {
                           return info.param == Command::Build ? "Build" : "Add";
                         });

}  // namespace
}  // namespace marvek::testing

namespace marvek::testing {
namespace {

// Under a file-size limit below the end of the file, the store's writes
// past the limit fail and so do those of its rollback; the bytes before
// the limit are put back, so the file is unchanged, as the run says: its
// journal then has nothing left to give back and goes too.
TEST(AddUnderAFileSizeLimit, AFailedAddThatLeavesTheFileUnchangedLeavesNoJournal) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of some text here\r\n";
  for (int items : {11, 16, 22, 27}) {
    SCOPED_TRACE(std::to_string(items) + " items");
    ScratchFolder folder;
    ASSERT_TRUE(folder.Made());
    WriteWholeFile(folder / "t.TXT", text);
    for (int i = 1; i <= items; ++i) {
      pid_t child = ::fork();
      if (child == 0) {
        if (::chdir(folder.Path().c_str()) != 0) ::_exit(101);
        std::string key = "K" + std::to_string(i);
        ::execl(MARVEK_RES_BINARY, MARVEK_RES_BINARY, "add", "x.res", "t.TXT", key.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(102);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    std::string before = ReadWholeFile(folder / "x.res");
    ASSERT_GT(before.size(), 4096u);
    pid_t child = ::fork();
    if (child == 0) {
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = before.size() / 1024 * 1024;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::chdir(folder.Path().c_str()) != 0) ::_exit(101);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(MARVEK_RES_BINARY, MARVEK_RES_BINARY, "add", "x.res", "t.TXT", "NEW",
              static_cast<char*>(nullptr));
      ::_exit(102);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(ReadWholeFile(folder / "x.res"), before);
    EXPECT_EQ(NamesIn(folder.Path()), "t.TXT x.res");
  }
}

}  // namespace
}  // namespace marvek::testing
