// SPDX-License-Identifier: MIT
// marvek beside other users and programs: links planted in a folder others
// may write (sticky, as /tmp) lead nowhere, a store that waits for another
// program's lock says so, and a file that did not exist gets its name only
// once it is whole.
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
#include <vector>

#include "app/output_files_support.h"
#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/other_user.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

constexpr uid_t kAttacker = 65534;
constexpr uid_t kVictim = 65533;

const char kLinkWarning[] =
    " lies in a folder that others may write and belongs neither to you nor to the folder's owner: it is not "
    "followed. \r\n";

// The attacker's links in shared/ (a sticky folder writable by all) lead
// to the victim's etc/precious and to a file etc/newfile that the victim
// may make. The victim is root, and an ordinary user; the stream path and
// the resource path refuse alike, and nothing of etc/ changes.
TEST(SharedFolderLinks, PlantedLinksAreRefusedAndTheirTargetsAreLeftAsTheyWere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  struct Case {
    std::string Output;
    std::string Error;
  };
  const Case cases[] = {
      {"shared/out.STR", "On writing the stream file ! "},
      {"shared/new.STR", "On writing the stream file ! "},
      {"shared/out.res", "On opening the resource file ! "},
      {"shared/new.res", "On opening the resource file ! "},
  };
  std::string precious = FileOfItems(2);
  for (int victim : {0, static_cast<int>(kVictim)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Output + " as uid " + std::to_string(victim));
      CliCase run;
      run.Args = {"a.TXT", c.Output};
      run.Files = {{"a.TXT", "PWNED\r\n"}, {"etc/precious", precious}, {"shared/.keep", ""}};
      run.RunAsUid = victim == 0 ? -1 : victim;
      run.RunAsGid = run.RunAsUid;
      run.Prepare = [&](const std::string& folder) {
        ASSERT_EQ(::chmod((folder + "/shared").c_str(), 01777), 0);
        ASSERT_EQ(::chmod((folder + "/etc/precious").c_str(), 0600), 0);
        ASSERT_EQ(::chown((folder + "/etc").c_str(), victim, victim), 0);
        ASSERT_EQ(::chown((folder + "/etc/precious").c_str(), victim, victim), 0);
        ::chmod((folder + "/a.TXT").c_str(), 0644);
        ::chmod((folder + "/..").c_str(), 0755);
        ::chmod(folder.c_str(), 0755);
        std::string target =
            folder + (c.Output.find("new") != std::string::npos ? "/etc/newfile" : "/etc/precious");
        std::string link = folder + "/" + c.Output;
        ASSERT_TRUE(AsUser(kAttacker, [&] { return ::symlink(target.c_str(), link.c_str()) == 0; }));
      };
      CliResult r = RunCli(run);
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_NE(r.Console.find("Warning: a.TXT(1): The symbolic link " + c.Output + kLinkWarning +
                               "Error: a.TXT(1): " + c.Error + "\r\n"),
                std::string::npos)
          << r.Console;
      EXPECT_TRUE(r.FilesAfter["etc/precious"] == precious) << "the victim's file changed";
      EXPECT_EQ(r.FilesAfter.count("etc/newfile"), 0u);
      std::map<std::string, std::string> expected = {{"a.TXT", "PWNED\r\n"},     {"etc/", ""},
                                                     {"etc/precious", precious}, {"shared/", ""},
                                                     {"shared/.keep", ""},       {c.Output + "@", ""}};
      expected[c.Output + "@"] = r.FilesAfter[c.Output + "@"];
      EXPECT_EQ(r.FilesAfter.size(), expected.size());
    }
  }
}

// The text is reached by the same rule: the attacker's link in shared/ to
// the victim's private text is not followed, so its lines never reach an
// output the attacker may read; the victim's own link there, and the
// attacker's link in a folder that is not shared, are followed.
TEST(SharedFolderLinks, ATextReachedThroughAStrangersLinkInASharedFolderIsNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  struct Case {
    const char* What;
    std::string Link;
    bool ByAttacker;
    bool Followed;
  };
  const Case cases[] = {
      {"the attacker's link in the shared folder", "shared/x.TXT", true, false},
      {"the victim's own link in the shared folder", "shared/x.TXT", false, true},
      {"the attacker's link in a folder that is not shared", "own/x.TXT", true, true},
  };
  const std::string secret = "SECRET\r\n";
  for (int victim : {0, static_cast<int>(kVictim)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + " as uid " + std::to_string(victim));
      CliCase run;
      run.Args = {c.Link, "out.STR"};
      run.Files = {{"etc/secret.TXT", secret}, {"shared/.keep", ""}, {"own/.keep", ""}};
      run.RunAsUid = victim == 0 ? -1 : victim;
      run.RunAsGid = run.RunAsUid;
      run.Prepare = [&](const std::string& folder) {
        ASSERT_EQ(::chmod((folder + "/shared").c_str(), 01777), 0);
        ASSERT_EQ(::chmod((folder + "/etc/secret.TXT").c_str(), 0600), 0);
        for (const char* mine : {"", "/etc", "/etc/secret.TXT", "/own", "/own/.keep"})
          ASSERT_EQ(::chown((folder + mine).c_str(), victim, victim), 0);
        ::chmod((folder + "/..").c_str(), 0755);
        ::chmod(folder.c_str(), 0755);
        std::string target = folder + "/etc/secret.TXT";
        std::string link = folder + "/" + c.Link;
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        uid_t owner = c.ByAttacker ? kAttacker : static_cast<uid_t>(victim);
        ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
      };
      CliResult r = RunCli(run);
      std::map<std::string, std::string> expected = {{"etc/", ""},    {"etc/secret.TXT", secret},
                                                     {"shared/", ""}, {"shared/.keep", ""},
                                                     {"own/", ""},    {"own/.keep", ""}};
      expected[c.Link + "@"] = r.FilesAfter[c.Link + "@"];
      if (c.Followed) {
        EXPECT_EQ(r.ExitCode, 0) << r.Console;
        EXPECT_NE(r.Console.find(c.Link + " (1)\r"), std::string::npos) << r.Console;
        expected["out.STR"] = StringListRecord({"SECRET"});
      } else {
        EXPECT_EQ(r.ExitCode, 1);
        const std::string error = "Error: " + c.Link + " File " + c.Link +
                                  " cannot be read: the symbolic link " + c.Link +
                                  " lies in a folder that others may write and belongs neither to you nor to "
                                  "the folder's owner: it is not followed.";
        EXPECT_EQ(r.Console.substr(0, error.size()), error) << r.Console;
        EXPECT_EQ(r.Console.find("Marvek"), error.size()) << "the diagnostic ends the run at once";
      }
      EXPECT_EQ(r.FilesAfter, expected);
    }
  }
}

// The lock of another program on the file, held by the test until the
// store has said that it waits: the store then goes on and succeeds.
TEST(StoreWaitNotice, AStoreThatWaitsASecondForTheLockSaysSoOnceAndThenStores) {
  std::string folderSeen;
  int held = -1;
  bool told = false;
  CliCase run;
  run.Args = {"a.TXT", "out.res"};
  run.Files = {{"a.TXT", "Hello\r\n"}, {"out.res", FileOfItems(2)}};
  run.Prepare = [&](const std::string& folder) {
    folderSeen = folder;
    held = ::open((folder + "/out.res").c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
  };
  run.WhileRunning = [&](pid_t) {
    std::string console = folderSeen + "/../console";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !told) {
      told = ReadWholeFile(console).find("is in use by another program") != std::string::npos;
      if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(held);
  };
  CliResult r = RunCli(run);
  EXPECT_TRUE(told);
  EXPECT_EQ(r.ExitCode, 0) << r.Console;
  std::string message =
      "Warning: a.TXT(1): The resource file out.res is in use by another program; waiting until it is free. "
      "\r\n";
  std::size_t at = r.Console.find(message);
  EXPECT_NE(at, std::string::npos) << r.Console;
  EXPECT_EQ(r.Console.find(message, at + 1), std::string::npos) << "said more than once";
  ReferenceResourceFile model;
  for (int i = 0; i < 2; ++i) {
    std::string key = "Item" + std::to_string(i);
    model.Run(key, StringListRecord(NumberedLines(key, 3)));
  }
  model.Run("Txt", StringListRecord({"Hello"}));
  EXPECT_EQ(HexDump(r.FilesAfter["out.res"]), HexDump(model.Bytes()));
}

// A full disk stops the first store into a file that did not exist: no
// file of the name is left (an empty one would pass for up to date with a
// build), and no hidden new file either.
TEST(MissingOutputOnAFullDisk, NoFileIsLeftWhereTheStoreFailed) {
  struct Case {
    std::string Output;
    std::string Error;
    std::vector<const char*> Faults;
  };
  // The resource file gets two writes (record, index and trailer; header),
  // the stream file of one line the one of its final flush.
  for (const Case& c :
       {Case{"out.res",
             "On writing the resource file ! ",
             {"fail:write:1:0:ENOSPC", "fail:write:2:0:ENOSPC", "fail:sync:1:0:EIO"}},
        Case{"out.STR", "On writing the stream file ! ", {"fail:write:1:0:ENOSPC", "fail:sync:1:0:EIO"}}}) {
    for (const char* fault : c.Faults) {
      SCOPED_TRACE(c.Output + " " + fault);
      CliCase run;
      run.Args = {"a.TXT", c.Output};
      run.Files = {{"a.TXT", "Hello\r\n"}};
      run.Faults = fault;
      CliResult r = RunCli(run);
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_NE(r.Console.find("Error: a.TXT(1): " + c.Error + "\r\n"), std::string::npos) << r.Console;
      EXPECT_EQ(r.FilesAfter, run.Files);
    }
  }
}

}  // namespace
}  // namespace marvek::testing
