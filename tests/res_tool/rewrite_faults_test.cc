// SPDX-License-Identifier: MIT
// The rewrite over real files when things go wrong: every write failing in
// turn (a full file system), a failing sync, and the process killed at every
// write; each time the old file stays exactly as it was, and nothing but at
// most a hidden new file of a killed run is left beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "base/os_calls.h"
#include "res_tool/compaction.h"
#include "res_tool/rewrite.h"
#include "resources/resource_file.h"
#include "resources/resource_update.h"
#include "support/byte_string.h"
#include "support/file_faults.h"
#include "support/registered_types.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"
#include "support/string_writer.h"

namespace marvek::testing {
namespace {

class RewriteFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    // Replaced records, several keys, one item large enough for many writes.
    LineList large;
    for (int i = 0; i < 4000; ++i) large.push_back("line number " + std::to_string(i) + " of a large item");
    original_ = StoreRun(StoreRun(StoreRun("", {{"Txt", {"old"}}, {"Doc", {"d"}}}), {{"Txt", large}}),
                         {{"Doc", {"d2"}}, {"Zed", {"z"}}});
    compacted_ = StoreRun("", {{"Doc", {"d2"}}, {"Txt", large}, {"Zed", {"z"}}});
    ASSERT_LT(compacted_.size(), original_.size());
  }
  void TearDown() override { ClearFileFaults(); }

  std::string Path() const { return folder_ / "out.res"; }
  void Reset() { WriteWholeFile(Path(), original_); }

  int Rewrite(std::string& messages) {
    StringWriter err;
    int exitCode = RewriteResourceFile(Path(), KeyList(), err);
    messages = err.Text();
    return exitCode;
  }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Runs action in a child process stopped by SIGKILL at write stop; true
  // when the child was killed.
  template <typename Action>
  static bool KilledAtWrite(long stop, Action action) {
    pid_t child = ::fork();
    if (child == 0) {
      ClearFileFaults();
      AddFileFault({.Call = FileCall::Write, .Nth = stop, .Action = FaultAction::Stop});
      ::_exit(action() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
  }

  // Writes of a rewrite that succeeds.
  long WritesOfARewrite() {
    Reset();
    ClearFileFaults();
    CountFileCalls();
    std::string messages;
    EXPECT_EQ(Rewrite(messages), 0) << messages;
    long writes = FileCallsCounted(FileCall::Write);
    EXPECT_EQ(HexDump(ReadWholeFile(Path())), HexDump(compacted_));
    EXPECT_EQ(Names(), std::set<std::string>{"out.res"});
    return writes;
  }

  // File calls of a rewrite that succeeds, of every kind.
  long CallsOfARewrite() {
    Reset();
    ClearFileFaults();
    FileCallRecorder recorder;
    recorder.Start();
    std::string messages;
    EXPECT_EQ(Rewrite(messages), 0) << messages;
    recorder.Stop();
    return static_cast<long>(recorder.Calls().size());
  }

  ScratchFolder folder_;
  std::string original_;
  std::string compacted_;
};

// Every file call of a rewrite in turn, of every kind (opens, reads, syncs
// of the file and of its folder, the rename, removals, locks): failing, the
// rewrite leaves the old file or, once the rename is made, the new one, and
// never a file beside it; it tells success only with the new file in place.
TEST_F(RewriteFaultsTest, AnyFileCallFailingLeavesTheOldFileOrTheNewOneAndNothingBeside) {
  long calls = CallsOfARewrite();
  ASSERT_GT(calls, 10);
  for (long failing = 1; failing <= calls; ++failing) {
    SCOPED_TRACE("call " + std::to_string(failing) + " of " + std::to_string(calls));
    Reset();
    ClearFileFaults();
    ASSERT_TRUE(AddFileFault({.Call = FileCall::Any, .Nth = failing, .Error = EIO}));
    std::string messages;
    int code = Rewrite(messages);
    ClearFileFaults();
    std::string now = ReadWholeFile(Path());
    EXPECT_TRUE(now == original_ || now == compacted_) << "a file of " << now.size() << " bytes";
    if (code == 0) {
      EXPECT_EQ(now, compacted_);
    } else {
      EXPECT_NE(messages, "");
    }
    EXPECT_EQ(Names(), std::set<std::string>{"out.res"});
  }
}

TEST_F(RewriteFaultsTest, AStopAtAnyFileCallLeavesTheOldFileOrTheNewOne) {
  long calls = CallsOfARewrite();
  for (long stop = 1; stop <= calls; ++stop) {
    SCOPED_TRACE("call " + std::to_string(stop) + " of " + std::to_string(calls));
    Reset();
    pid_t child = ::fork();
    if (child == 0) {
      ClearFileFaults();
      AddFileFault({.Call = FileCall::Any, .Nth = stop, .Action = FaultAction::Stop});
      std::string messages;
      ::_exit(Rewrite(messages));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::string now = ReadWholeFile(Path());
    EXPECT_TRUE(now == original_ || now == compacted_) << "a file of " << now.size() << " bytes";
    for (const std::string& name : Names()) {
      if (name != "out.res") {
        EXPECT_EQ(name.rfind(".mvk", 0), 0u) << name;
      }
    }
  }
}

TEST_F(RewriteFaultsTest, AFailingWriteLeavesTheOldFileAndNoNewOne) {
  long writes = WritesOfARewrite();
  ASSERT_GT(writes, 3);
  for (long failing = 1; failing <= writes; ++failing) {
    SCOPED_TRACE(failing);
    Reset();
    ClearFileFaults();
    AddFileFault({.Call = FileCall::Write, .Nth = failing, .Count = 0, .Error = ENOSPC});
    std::string messages;
    EXPECT_EQ(Rewrite(messages), 1);
    ClearFileFaults();
    EXPECT_EQ(messages, "marvek-res: " + Path() +
                            ": cannot be rewritten: No space left on device; the file is unchanged\n");
    EXPECT_EQ(ReadWholeFile(Path()), original_);
    EXPECT_EQ(Names(), std::set<std::string>{"out.res"});
  }
}

TEST_F(RewriteFaultsTest, AFailingSyncLeavesTheOldFileAndNoNewOne) {
  Reset();
  ClearFileFaults();
  AddFileFault({.Call = FileCall::AnySync, .Nth = 1, .Count = 0, .Error = EIO});
  std::string messages;
  EXPECT_EQ(Rewrite(messages), 1);
  ClearFileFaults();
  EXPECT_EQ(messages, "marvek-res: " + Path() +
                          ": cannot be rewritten: the new file could not be put in its place: "
                          "Input/output error\n");
  EXPECT_EQ(ReadWholeFile(Path()), original_);
  EXPECT_EQ(Names(), std::set<std::string>{"out.res"});
}

// A folder sync that fails after the rename: the compacted file stands,
// and the message says so, and that it may not survive a power cut, not
// that the new file was not put in place.
TEST_F(RewriteFaultsTest, AFolderSyncFailingAfterTheRenameSaysTheChangeIsMade) {
  Reset();
  ClearFileFaults();
  ASSERT_TRUE(AddFileFault({.Call = FileCall::FolderSync, .Nth = 0, .Count = 0, .Error = EIO}));
  std::string messages;
  EXPECT_EQ(Rewrite(messages), 1);
  ClearFileFaults();
  EXPECT_EQ(messages, "marvek-res: " + Path() +
                          ": rewritten, but its folder could not be synced: the change is made but may not "
                          "survive a power cut: Input/output error\n");
  EXPECT_EQ(ReadWholeFile(Path()), compacted_);
  EXPECT_EQ(Names(), std::set<std::string>{"out.res"});
}

// The records are read last, with reads at offsets of their own: one that
// fails is told for the first item of the index, in the system's words,
// and nothing is written.
TEST_F(RewriteFaultsTest, AFailingReadOfTheRecordsIsToldAndTheFileLeftAsItIs) {
  Reset();
  ClearFileFaults();
  // A rule that matches no file makes the seam count every call.
  ASSERT_TRUE(AddFileFault({.Call = FileCall::Any, .PathEnd = "/no such file"}));
  std::string messages;
  ASSERT_EQ(Rewrite(messages), 0) << messages;
  long reads = FileCallsCounted(FileCall::Read);
  Reset();
  ClearFileFaults();
  ASSERT_TRUE(AddFileFault({.Call = FileCall::Read, .Nth = reads, .Error = EIO}));
  EXPECT_EQ(Rewrite(messages), 1);
  ClearFileFaults();
  std::string begins = "marvek-res: " + Path() + ": item \"Doc\": cannot be read: reading ";
  EXPECT_EQ(messages.rfind(begins, 0), 0u) << messages;
  EXPECT_TRUE(messages.ends_with(" failed: Input/output error\n")) << messages;
  EXPECT_EQ(ReadWholeFile(Path()), original_);
  EXPECT_EQ(Names(), std::set<std::string>{"out.res"});
}

// A name that leads to another file each time the lock is had (here: one
// that cannot be looked at once locked, 40 times over) is opened again for
// as long as that goes on: the rewrite waits, and then is made.
TEST_F(RewriteFaultsTest, ANameThatKeepsLeadingToOtherFilesIsOpenedAgainUntilItHolds) {
  Reset();
  ClearFileFaults();
  ASSERT_TRUE(
      AddFileFault({.Call = FileCall::Lstat, .Nth = 1, .Count = 40, .PathEnd = "/out.res", .Error = ENOENT}));
  std::string messages;
  EXPECT_EQ(Rewrite(messages), 0);
  EXPECT_EQ(FileCallsCounted(FileCall::Lock) > 40, true) << "a lock for each open";
  ClearFileFaults();
  EXPECT_EQ(messages, "");
  EXPECT_EQ(Names(), std::set<std::string>{"out.res"});
}

// What a build writes as the new file: a part of its own bytes.
class FixedPart : public PartContents {
 public:
  explicit FixedPart(std::string bytes) : bytes_(std::move(bytes)) {}
  bool WriteInto(Stream& target) override {
    target.Write(bytes_.data(), static_cast<std::uint16_t>(bytes_.size()));
    return true;
  }

 private:
  std::string bytes_;
};

// Where the new file cannot be made, cannot be made beside the file or
// cannot be put in its place, a compaction and a build each say so in their
// own words, and the file stays as it was with nothing beside it.
TEST_F(RewriteFaultsTest, ANewFileThatCannotBeMadeOrPutInPlaceIsToldInTheWordsOfTheChange) {
  struct Case {
    const char* What;
    std::string Faults;
    std::string Problem;  // behind "cannot be rewritten" or "cannot be written"
  };
  const std::string inPlace =
      ": no new file can be made in its folder, and a CHANGE in place could leave it half "
      "written; the file is unchanged\n";
  const Case cases[] = {
      {"a folder that refuses new files", "fail:open-unnamed:*:EROFS", inPlace},
      {"a failure making the new file", "fail:open-unnamed:*:EIO",
       ": no new file can be made beside it: Input/output error\n"},
      {"a failing sync of the new file", "fail:sync:*:EIO",
       ": the new file could not be put in its place: Input/output error\n"},
  };
  for (const Case& c : cases) {
    for (bool build : {false, true}) {
      SCOPED_TRACE(std::string(c.What) + (build ? " (build)" : " (compact)"));
      Reset();
      ClearFileFaults();
      ASSERT_TRUE(AddFileFaults(c.Faults));
      StringWriter err;
      FixedPart part(compacted_);
      int code = build ? ReplaceResourceFile(Path(), part, err) : RewriteResourceFile(Path(), KeyList(), err);
      ClearFileFaults();
      std::string problem = c.Problem;
      std::size_t change = problem.find("CHANGE");
      if (change != std::string::npos) problem.replace(change, 6, build ? "write" : "rewrite");
      EXPECT_EQ(code, 1);
      EXPECT_EQ(err.Text(),
                "marvek-res: " + Path() + ": cannot be " + (build ? "written" : "rewritten") + problem);
      EXPECT_EQ(ReadWholeFile(Path()), original_);
      EXPECT_EQ(Names(), std::set<std::string>{"out.res"});
    }
  }
}

TEST_F(RewriteFaultsTest, AKillAtAnyWriteLeavesTheOldFile) {
  long writes = WritesOfARewrite();
  for (long stop = 1; stop <= writes; ++stop) {
    SCOPED_TRACE(stop);
    Reset();
    ASSERT_TRUE(KilledAtWrite(stop, [this] {
      std::string messages;
      return Rewrite(messages) == 0;
    }));
    EXPECT_EQ(ReadWholeFile(Path()), original_);
    // At most the hidden new file of the killed run stands beside it.
    for (const std::string& name : Names()) {
      if (name == "out.res") continue;
      EXPECT_EQ(name.rfind(".mvk", 0), 0u) << name;
      std::filesystem::remove(folder_ / name);
    }
  }
}

// A store that was killed after its journal was written and before it was
// complete: the file is half changed and the journal beside it.
TEST_F(RewriteFaultsTest, AnUnfinishedStoreIsTakenBackBeforeTheCompaction) {
  auto store = [this] {
    ResourceUpdate update;
    if (!update.Open(FileName(Path()))) return false;
    // Large: its records, index and trailer reach the file in one write
    // before the header's.
    std::vector<std::string> lines(3000, "a new item that the killed store did not finish");
    StringList* list = MakeLines(lines);
    bool stored = update.Store(list, LongString("New"));
    delete list;
    return stored;
  };
  Reset();
  ClearFileFaults();
  CountFileCalls();
  ASSERT_TRUE(store());
  long writes = FileCallsCounted(FileCall::Write);
  ASSERT_GE(writes, 3);  // the journal, the records with index and trailer, the header
  for (long stop : {writes}) {
    SCOPED_TRACE(stop);
    Reset();
    ASSERT_TRUE(KilledAtWrite(stop, store));
    ASSERT_NE(ReadWholeFile(Path()), original_) << "the store did not touch the file";
    ASSERT_EQ(Names(), (std::set<std::string>{"out.res", "out.res-journal"}));

    std::string messages;
    EXPECT_EQ(Rewrite(messages), 0) << messages;
    EXPECT_EQ(messages, "marvek-res: " + Path() +
                            ": an unfinished store was taken back from its rollback journal " + Path() +
                            "-journal\n");
    EXPECT_EQ(HexDump(ReadWholeFile(Path())), HexDump(compacted_));
    EXPECT_EQ(Names(), std::set<std::string>{"out.res"});
  }
}

TEST_F(RewriteFaultsTest, ADamagedJournalIsRemovedUnappliedAndTold) {
  Reset();
  WriteWholeFile(Path() + "-journal", "MVKJRNL");
  std::string messages;
  EXPECT_EQ(Rewrite(messages), 0) << messages;
  EXPECT_EQ(messages.rfind("marvek-res: " + Path() + ": its rollback journal " + Path() + "-journal was ", 0),
            0u)
      << messages;
  EXPECT_NE(messages.find(" and has been removed without being applied\n"), std::string::npos) << messages;
  EXPECT_EQ(HexDump(ReadWholeFile(Path())), HexDump(compacted_));
  EXPECT_EQ(Names(), std::set<std::string>{"out.res"});
}

}  // namespace
}  // namespace marvek::testing
