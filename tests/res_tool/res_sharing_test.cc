// SPDX-License-Identifier: MIT
// marvek-res beside other users and programs: a link planted in a folder
// others may write is refused, and a rewrite that waits a second for a lock
// says so once and goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/other_user.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

// Two items, the first replaced once: a file compact can shrink.
std::string LooseFile() {
  // Txt is stored again after Doc, so its first record is dead and Doc is the earliest live one; a
  // compaction therefore leaves Doc first, then Txt.
  ReferenceResourceFile model;
  model.Run("Txt", StringListRecord({"old"}));
  model.Run("Doc", StringListRecord({"doc"}));
  model.Run("Txt", StringListRecord({"new"}));
  return model.Bytes();
}

TEST(ResSharingTest, ALinkPlantedInASharedFolderIsNotFollowed) {
  // Making the link as another uid needs root, so without it the test is skipped rather than
  // failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  CliCase run;
  run.Program = MARVEK_RES_BINARY;
  run.Args = {"compact", "shared/out.res"};
  std::string precious = LooseFile();
  run.Files = {{"etc/precious.res", precious}, {"shared/.keep", ""}};
  run.Prepare = [](const std::string& folder) {
    // Mode 01777 lets uid 65534 make its link here and makes this a folder that others may write,
    // one half of the condition for refusal.
    ASSERT_EQ(::chmod((folder + "/shared").c_str(), 01777), 0);
    ::chmod((folder + "/..").c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    // The target is absolute because a relative one would be resolved from shared/, where the link
    // lies.
    std::string target = folder + "/etc/precious.res";
    std::string link = folder + "/shared/out.res";
    // The link must belong to uid 65534, neither the root user running the program nor the owner
    // of shared/. That uid needs search permission on the scratch folder and its parent, which the
    // two calls above give.
    ASSERT_TRUE(testing::AsUser(65534, [&] { return ::symlink(target.c_str(), link.c_str()) == 0; }));
  };
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(
      r.ErrorOutput,
      "marvek-res: shared/out.res: cannot be rewritten: the symbolic link shared/out.res lies in a folder "
      "that others may write and belongs neither to you nor to the folder's owner: it is not followed\n");
  // Had the link been followed, compaction would have dropped the dead Txt record and these bytes
  // would differ.
  EXPECT_EQ(HexDump(r.FilesAfter["etc/precious.res"]), HexDump(precious));
  EXPECT_EQ(r.FilesAfter.size(), 5u);  // the two folders, the two files and the link
}

// A text, a list of items and a file to embed, reached through a link in
// shared/ (a sticky folder all may write) to the victim's private file: the
// attacker's link is not followed and nothing is made; the victim's own
// link, and the attacker's link in a folder that is not shared, are.
TEST(ResSharingTest, TextsAndListsReachedThroughAStrangersLinkInASharedFolderAreNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  struct Case {
    const char* What;
    std::string Folder;
    bool ByAttacker;
    bool Followed;
  };
  // Refusal needs both a shared folder and a stranger's link; the second and third cases each take
  // away one of the two.
  const Case cases[] = {
      {"the attacker's link in the shared folder", "shared", true, false},
      {"the victim's own link in the shared folder", "shared", false, true},
      {"the attacker's link in a folder that is not shared", "own", true, true},
  };
  const std::string secret = "SECRET\r\n";
  // The path in the list is relative to the folder the program runs in, not to etc/, where the
  // list itself lies.
  const std::string list = "etc/secret.txt\tKey\n";
  for (const std::string through : {"text", "list", "embed"}) {
    bool throughList = through == "list";
    for (int victim : {0, 65533}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.What) + ", " + through + " as uid " + std::to_string(victim));
        std::string link = c.Folder + (throughList ? "/x.list" : "/x.txt");
        CliCase run;
        run.Program = MARVEK_RES_BINARY;
        if (through == "embed") {
          run.Args = {"embed", link, "bytes_res", "-o", "out.c"};
        } else if (throughList) {
          run.Args = {"build", "out.res", "--items", link};
        } else {
          run.Args = {"build", "out.res", link, "Key"};
        }
        run.Files = {
            {"etc/secret.txt", secret}, {"etc/secret.list", list}, {"shared/.keep", ""}, {"own/.keep", ""}};
        run.RunAsUid = victim == 0 ? -1 : victim;
        run.RunAsGid = run.RunAsUid;
        run.Prepare = [&](const std::string& folder) {
          ASSERT_EQ(::chmod((folder + "/shared").c_str(), 01777), 0);
          // The empty name is the scratch folder itself, where the victim must be able to create
          // the output. shared/ is left out, so for uid 65533 it stays another user's folder.
          for (const char* mine : {"", "/etc", "/etc/secret.txt", "/etc/secret.list", "/own", "/own/.keep"})
            ASSERT_EQ(::chown((folder + mine).c_str(), victim, victim), 0);
          ASSERT_EQ(::chmod((folder + "/etc/secret.txt").c_str(), 0600), 0);
          ASSERT_EQ(::chmod((folder + "/etc/secret.list").c_str(), 0600), 0);
          ::chmod((folder + "/..").c_str(), 0755);
          ::chmod(folder.c_str(), 0755);
          std::string target = folder + (throughList ? "/etc/secret.list" : "/etc/secret.txt");
          // The link is made first and then given its owner with lchown; chown would follow it and
          // change the owner of the private file instead.
          ASSERT_EQ(::symlink(target.c_str(), (folder + "/" + link).c_str()), 0);
          uid_t owner = c.ByAttacker ? 65534 : static_cast<uid_t>(victim);
          ASSERT_EQ(::lchown((folder + "/" + link).c_str(), owner, owner), 0);
        };
        CliResult r = RunCli(run);
        std::map<std::string, std::string> expected = {
            {"etc/", ""},     {"etc/secret.txt", secret}, {"etc/secret.list", list},
            {"shared/", ""},  {"shared/.keep", ""},       {"own/", ""},
            {"own/.keep", ""}};
        // The link's own entry is taken from the result, so the comparison below is about the
        // other entries.
        expected[link + "@"] = r.FilesAfter[link + "@"];
        if (c.Followed) {
          EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
          if (through == "embed") {
            // embed keeps the line ending, hence 0x0d,0x0a after the six letters, while build
            // stores the same text as the single line SECRET.
            EXPECT_NE(r.FilesAfter["out.c"].find("0x53,0x45,0x43,0x52,0x45,0x54,0x0d,0x0a,"),
                      std::string::npos);
            expected["out.c"] = r.FilesAfter["out.c"];
          } else {
            ReferenceResourceFile built;
            built.Run("Key", StringListRecord({"SECRET"}));
            expected["out.res"] = built.Bytes();
          }
        } else {
          EXPECT_EQ(r.ExitCode, 1);
          EXPECT_EQ(r.ErrorOutput,
                    "marvek-res: " + link + ": cannot be read: the symbolic link " + link +
                        " lies in a folder that others may write and belongs neither to you nor "
                        "to the folder's owner: it is not followed" +
                        (through == "text" ? "; out.res is unchanged" : "") + "\n");
        }
        // A refused case adds no out.res or out.c to the expected map, so equality also shows that
        // no output was made.
        EXPECT_EQ(r.FilesAfter, expected);
      }
    }
  }
}

TEST(ResSharingTest, ARewriteThatWaitsASecondForTheLockSaysSoOnceAndThenRewrites) {
  std::string folderSeen;
  int held = -1;
  bool told = false;
  CliCase run;
  run.Program = MARVEK_RES_BINARY;
  run.Args = {"compact", "out.res"};
  run.Files = {{"out.res", LooseFile()}};
  run.Prepare = [&](const std::string& folder) {
    folderSeen = folder;
    // The lock lives as long as this open file description, so the descriptor stays open after
    // Prepare returns. O_CLOEXEC keeps it out of the started program, where a copy would hold the
    // lock past the close below.
    held = ::open((folder + "/out.res").c_str(), O_RDONLY | O_CLOEXEC);
    // Zeroed start and length fields make the lock cover the whole file, and F_OFD_SETLK requires
    // l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);  // a reader, as marvek-dump is
  };
  const std::string message = "marvek-res: out.res: in use by another program; waiting until it is free\n";
  run.WhileRunning = [&](pid_t) {
    // The lock is released once the message is seen, or after 20 seconds without it, so a missing
    // message fails the test instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !told) {
      told = ReadWholeFile(folderSeen + "/../errors").find(message) != std::string::npos;
      if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(held);
  };
  CliResult r = RunCli(run);
  EXPECT_TRUE(told);
  EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  // Comparing the whole error output proves the message came once: a second copy would make the
  // text longer.
  EXPECT_EQ(r.ErrorOutput, message);
  ReferenceResourceFile compact;
  compact.Run("Doc", StringListRecord({"doc"}));
  compact.Run("Txt", StringListRecord({"new"}));
  EXPECT_EQ(HexDump(r.FilesAfter["out.res"]), HexDump(compact.Bytes()));
}

}  // namespace
}  // namespace marvek::testing
