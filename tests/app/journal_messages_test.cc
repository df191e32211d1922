// SPDX-License-Identifier: MIT
// End to end: what marvek says about a rollback journal it does not apply,
// and that what it says is what happened: a journal not to be trusted and
// one that cannot be read are left and no store is made; one made for other
// bytes is kept aside and the store goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/stopped_store.h"

namespace marvek::testing {
namespace {

constexpr int kUser = 65534;

std::vector<std::string> LinesOf(const std::string& key, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(key + " line " + std::to_string(i));
  return lines;
}

class JournalMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    ASSERT_EQ(::chmod(folder_.Path().c_str(), 0777), 0);
    path_ = folder_ / "out.res";
    journal_ = path_ + "-journal";
    WriteWholeFile(folder_ / "small.txt", "probe\r\n");
    for (const char* key : {"A", "B"}) ASSERT_TRUE(StoreLines(path_, key, LinesOf(key, 4)));
    // Stopped before the last write, the header's: record, index and trailer are written.
    long writes = WritesOfStore(path_, "B", LinesOf("big", 300));
    ASSERT_TRUE(StoreStoppedAt(path_, "B", LinesOf("big", 300), writes));
    ASSERT_TRUE(PathExists(journal_));
  }
  CliResult Run() {
    CliCase run;
    run.Args = {"small.txt", "out.res", "Probe"};
    run.InFolder = folder_.Path();
    run.RunAsUid = uid_;
    run.RunAsGid = uid_;
    return RunCli(run);
  }
  ScratchFolder folder_;
  std::string path_;
  std::string journal_;
  int uid_ = -1;
};

TEST_F(JournalMessagesTest, AJournalNotToBeTrustedIsLeftAndNoStoreIsMade) {
  ASSERT_EQ(::rename(journal_.c_str(), (folder_ / "saved").c_str()), 0);
  ASSERT_EQ(::symlink("saved", journal_.c_str()), 0);
  std::string file = ReadWholeFile(path_);
  std::string saved = ReadWholeFile(folder_ / "saved");
  CliResult r = Run();
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(
      r.Console.find("Warning: small.txt(1): The file " + journal_.substr(folder_.Path().size() + 1) +
                     " stands where the rollback journal of the resource file goes, but it is no regular "
                     "file (a symbolic link, FIFO, socket, device or folder): it is not trusted and is left "
                     "as it is, and the resource file is not changed. \r\n"
                     "Error: small.txt(1): On opening the resource file ! \r\n"),
      std::string::npos)
      << r.Console;
  EXPECT_EQ(ReadWholeFile(path_), file);
  EXPECT_EQ(r.FilesAfter["out.res-journal@"], "saved");
  EXPECT_EQ(ReadWholeFile(folder_ / "saved"), saved);
}

TEST_F(JournalMessagesTest, AJournalOfOtherBytesIsKeptAsideAndTheStoreGoesOn) {
  std::string backup = folder_ / "backup.res";
  for (const char* key : {"X", "Y"}) ASSERT_TRUE(StoreLines(backup, key, LinesOf(key, 4)));
  WriteWholeFile(path_, ReadWholeFile(backup));
  std::string journal = ReadWholeFile(journal_);
  CliResult r = Run();
  EXPECT_EQ(r.ExitCode, 0) << r.Console;
  EXPECT_NE(
      r.Console.find("Warning: small.txt(1): The rollback journal out.res-journal was made for other bytes "
                     "than the resource file holds (it was replaced or changed since): it has not been "
                     "applied, the resource file is left as it is, and the journal is kept as "
                     "out.res-journal.orphaned. \r\n"),
      std::string::npos)
      << r.Console;
  EXPECT_EQ(r.FilesAfter["out.res-journal.orphaned"], journal);
  EXPECT_EQ(r.FilesAfter.count("out.res-journal"), 0u);
  std::map<std::string, std::string> items = PartItems(ReadWholeFile(path_), 0);
  EXPECT_EQ(items.size(), 3u);
  EXPECT_EQ(items.count("X") + items.count("Y") + items.count("Probe"), 3u);
}

TEST_F(JournalMessagesTest, AJournalThatCannotBeReadIsLeftAndSaidSo) {
  // Root reads whatever the modes say: the run is made as an ordinary user
  // whose own file and journal these are.
  if (::geteuid() == 0) {
    uid_ = kUser;
    ASSERT_EQ(::chown(path_.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chown(journal_.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chown((folder_ / "small.txt").c_str(), kUser, kUser), 0);
  }
  ASSERT_EQ(::chmod(journal_.c_str(), 0), 0);
  std::string file = ReadWholeFile(path_);
  CliResult r = Run();
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(
      r.Console.find("Warning: small.txt(1): The rollback journal out.res-journal cannot be read "
                     "(Permission denied); it is left as it is, and the resource file is not changed. \r\n"
                     "Error: small.txt(1): On opening the resource file ! \r\n"),
      std::string::npos)
      << r.Console;
  EXPECT_EQ(ReadWholeFile(path_), file);
  EXPECT_TRUE(PathExists(journal_));
}

}  // namespace
}  // namespace marvek::testing
