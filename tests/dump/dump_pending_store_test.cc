// SPDX-License-Identifier: MIT
// marvek-dump beside the rollback journal of a store that did not finish:
// it shows the file as the rollback will leave it and says so, writes
// nothing, and tells every journal it does not go by with what becomes of
// it at the next store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/scratch_folder.h"
#include "support/stopped_store.h"

namespace marvek::testing {
namespace {

// Stages a store cut off partway and checks what marvek-dump prints while the journal lies beside
// the file. The fixture builds a small resource file, records how it dumps, then stops a large
// store into it and keeps the bytes of the changed file and its journal. One test expects the
// dumps recorded before the store. The other alters the journal or the resource file and expects
// the file shown as it stands, with a reason on standard error.
std::vector<std::string> LinesOf(const std::string& key, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(key + " line " + std::to_string(i));
  return lines;
}

class DumpPendingStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    path_ = folder_ / "out.res";
    journal_ = path_ + "-journal";
    for (const char* key : {"A", "B", "C"}) ASSERT_TRUE(StoreLines(path_, key, LinesOf(key, 4)));
    old_ = ReadWholeFile(path_);
    long writes = WritesOfStore(path_, "B", LinesOf("big", 300));
    ASSERT_GE(writes, 3);  // the journal, the records with index and trailer, the header
    before_ = Dump({"list", "out.res"});
    textBefore_ = Dump({"text", "out.res", "B"});
    ASSERT_EQ(before_.ExitCode, 0);
    // Stopped once the record stands over the old index, before the header.
    ASSERT_TRUE(StoreStoppedAt(path_, "B", LinesOf("big", 300), writes));
    ASSERT_TRUE(PathExists(journal_));
    touched_ = ReadWholeFile(path_);
    ASSERT_NE(touched_, old_);
    journal_bytes_ = ReadWholeFile(journal_);
  }
  CliResult Dump(const std::vector<std::string>& args) {
    CliCase run;
    run.Program = MARVEK_DUMP_BINARY;
    run.Args = args;
    run.InFolder = folder_.Path();
    return RunCli(run);
  }
  // The dump of the file as it is, beside no journal.
  CliResult AsItIs(const std::vector<std::string>& args) {
    std::string hidden = folder_ / "hidden-journal";
    ::rename(journal_.c_str(), hidden.c_str());
    CliResult r = Dump(args);
    ::rename(hidden.c_str(), journal_.c_str());
    return r;
  }

  ScratchFolder folder_;
  std::string path_;
  std::string journal_;
  std::string old_;
  std::string touched_;
  std::string journal_bytes_;
  CliResult before_;
  CliResult textBefore_;
};

TEST_F(DumpPendingStoreTest, APendingStoreIsShownAsItsRollbackLeavesTheFileAndSaidSo) {
  const std::string told =
      "marvek-dump: out.res: an unfinished store is pending: shown as its rollback journal out.res-journal "
      "will "
      "leave the file at the next store into it\n";
  CliResult list = Dump({"list", "out.res"});
  EXPECT_EQ(list.ExitCode, 0);
  EXPECT_EQ(list.Console, before_.Console);
  EXPECT_EQ(list.ErrorOutput, told);
  CliResult text = Dump({"text", "out.res", "B"});
  EXPECT_EQ(text.ExitCode, 0);
  EXPECT_EQ(text.Console, textBefore_.Console);
  // Unchanged bytes in both files show that the rollback was only worked out for display, not
  // carried out on disk.
  EXPECT_EQ(ReadWholeFile(path_), touched_);
  EXPECT_EQ(ReadWholeFile(journal_), journal_bytes_);
}

TEST_F(DumpPendingStoreTest, AJournalItDoesNotGoByIsToldWithWhatTheNextStoreDoes) {
  CliResult asItIs = AsItIs({"list", "out.res"});
  // If both views were alike, the cases below could not tell a file shown as it is from one shown
  // rolled back.
  ASSERT_NE(asItIs.Console + asItIs.ErrorOutput, before_.Console + before_.ErrorOutput);
  struct Case {
    const char* Name;
    std::string Bytes;
    mode_t Mode;
    std::string Told;
  };
  const std::string prefix = "marvek-dump: out.res: its rollback journal out.res-journal is ";
  std::vector<Case> cases = {
      {"cut short", journal_bytes_.substr(0, journal_bytes_.size() - 3), 0600,
       prefix +
           "cut short, so its store never touched the file; the file is shown as it is, and the next store "
           "into it removes the journal\n"},
      {"writable by others", journal_bytes_, 0606,
       prefix +
           "writable by other users, not to be trusted; the file is shown as it is, and no store is made "
           "into it while the journal is there\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteWholeFile(journal_, c.Bytes);
    // chmod sets the exact mode, which the umask would otherwise narrow; 0606 gives others write
    // permission.
    ASSERT_EQ(::chmod(journal_.c_str(), c.Mode), 0);
    CliResult r = Dump({"list", "out.res"});
    EXPECT_EQ(r.ExitCode, asItIs.ExitCode);
    EXPECT_EQ(r.Console, asItIs.Console);
    // The journal's message must come first, followed by whatever the dump reports with no journal
    // there.
    EXPECT_EQ(r.ErrorOutput, c.Told + asItIs.ErrorOutput);
    EXPECT_EQ(ReadWholeFile(path_), touched_);
    EXPECT_EQ(ReadWholeFile(journal_), c.Bytes);
  }
  // A sound journal of bytes the file no longer holds: a file put there.
  WriteWholeFile(journal_, journal_bytes_);
  // Rules out the 0606 of the previous case as the reason this journal is passed over.
  ASSERT_EQ(::chmod(journal_.c_str(), 0600), 0);
  std::string backup = folder_ / "backup.res";
  for (const char* key : {"X", "Y"}) ASSERT_TRUE(StoreLines(backup, key, LinesOf(key, 4)));
  WriteWholeFile(path_, ReadWholeFile(backup));
  // The file now holds X and Y, so the earlier asItIs no longer applies and a new reference is
  // needed.
  CliResult backupAsItIs = AsItIs({"list", "out.res"});
  ASSERT_EQ(backupAsItIs.ExitCode, 0);
  CliResult other = Dump({"list", "out.res"});
  EXPECT_EQ(other.ExitCode, 0);
  EXPECT_EQ(other.Console, backupAsItIs.Console);
  EXPECT_EQ(other.ErrorOutput,
            prefix +
                "made for other bytes than the resource file holds (it was replaced or "
                "changed since); the file is shown as it is, and the next store into it keeps "
                "the journal as out.res-journal.orphaned\n");
}

}  // namespace
}  // namespace marvek::testing
