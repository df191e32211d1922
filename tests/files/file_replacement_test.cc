// SPDX-License-Identifier: MIT
#include "files/file_replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/os_calls.h"
#include "support/cli_runner.h"
#include "support/file_faults.h"
#include "support/file_forms.h"
#include "support/other_user.h"
#include "support/scratch_folder.h"

namespace marvek {
namespace {

using testing::NamesIn;
using testing::PathExists;
using testing::ReadWholeFile;
using testing::ScratchFolder;
using testing::WriteWholeFile;

class FileReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Made()); }
  void TearDown() override { ClearFileFaults(); }

  // In place there is no new file, so the helper opens and truncates the target itself and closes
  // that handle again. Otherwise it borrows the replacement's handle and leaves it open, as Commit
  // still needs it. A failed ASSERT here leaves only the helper, not the calling test.
  static void WriteNew(const FileReplacement& replacement, const std::string& bytes) {
    int handle = replacement.InPlace() ? ::open(replacement.TargetPath(), O_WRONLY | O_TRUNC)
                                       : replacement.NewHandle();
    ASSERT_GE(handle, 0);
    ASSERT_EQ(::write(handle, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (replacement.InPlace()) ::close(handle);
  }

  static mode_t ModeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Keeps the permission, set-id and sticky bits and drops the file type, so the result compares
    // directly with a value such as 0640.
    return info.st_mode & 07777;
  }

  ScratchFolder folder_;
};

TEST_F(FileReplacementTest, TheNameShowsTheOldBytesUntilCommitAndTheNewOnesAfter) {
  std::string target = folder_ / "out.STR";
  // The old content is the longer one, so new bytes laid over it without truncation would show a
  // leftover tail.
  WriteWholeFile(target, "old bytes, longer than the new");
  ::chmod(target.c_str(), 0640);
  FileReplacement replacement;
  ASSERT_TRUE(replacement.Begin(target.c_str()));
  ASSERT_FALSE(replacement.InPlace());
  WriteNew(replacement, "new");
  EXPECT_EQ(ReadWholeFile(target), "old bytes, longer than the new");
  ASSERT_TRUE(replacement.Commit());
  EXPECT_EQ(ReadWholeFile(target), "new");
  // The mode comes from the replaced file: the new one takes over 0640 rather than the default for
  // a created file.
  EXPECT_EQ(ModeOf(target), 0640u);
  EXPECT_EQ(NamesIn(folder_.Path()), "out.STR");
}

TEST_F(FileReplacementTest, AMissingTargetIsCreatedWithTheUsualPermissions) {
  std::string target = folder_ / "new.STR";
  // Pins the umask so the expected mode does not depend on the environment: 0666 less 022 gives
  // 0644. The old mask is put back after Commit.
  mode_t mask = ::umask(022);
  FileReplacement replacement;
  ASSERT_TRUE(replacement.Begin(target.c_str()));
  WriteNew(replacement, "made");
  ASSERT_TRUE(replacement.Commit());
  ::umask(mask);
  EXPECT_EQ(ReadWholeFile(target), "made");
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_EQ(NamesIn(folder_.Path()), "new.STR");
}

// The new file has no name while it is written, or, where the file system
// cannot make such a file, a hidden one of the target's.
TEST_F(FileReplacementTest, AbandonOrDestructionWithoutCommitLeavesTheTargetAndNoNewFile) {
  std::string target = folder_ / "out.STR";
  WriteWholeFile(target, "old");
  for (int refusal : {0, EOPNOTSUPP, EISDIR, EINVAL}) {
    SCOPED_TRACE(refusal);
    ClearFileFaults();
    if (refusal != 0) AddFileFault({.Call = FileCall::OpenUnnamed, .Nth = 0, .Error = refusal});
    {
      FileReplacement replacement;
      ASSERT_TRUE(replacement.Begin(target.c_str()));
      WriteNew(replacement, "half written");
      EXPECT_EQ(replacement.Unnamed(), refusal == 0);
      if (refusal == 0) {
        EXPECT_EQ(NamesIn(folder_.Path()), "out.STR");
      } else {
        EXPECT_TRUE(IsHiddenNameOf(replacement.NewName(), "out.STR")) << replacement.NewName();
        EXPECT_TRUE(PathExists(folder_ / replacement.NewName()));
      }
    }
    EXPECT_EQ(ReadWholeFile(target), "old");
    EXPECT_EQ(NamesIn(folder_.Path()), "out.STR");
    FileReplacement again;
    ASSERT_TRUE(again.Begin(target.c_str()));
    again.Abandon();
    EXPECT_EQ(NamesIn(folder_.Path()), "out.STR");
  }
}

TEST_F(FileReplacementTest, AFailingSyncRemovesTheNewFileAndKeepsTheOldOne) {
  std::string target = folder_ / "out.STR";
  WriteWholeFile(target, "old");
  FileReplacement replacement;
  ASSERT_TRUE(replacement.Begin(target.c_str()));
  WriteNew(replacement, "new");
  ClearFileFaults();
  AddFileFault({.Call = FileCall::AnySync, .Nth = 1, .Count = 0, .Error = EIO});
  EXPECT_FALSE(replacement.Commit());
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(ReadWholeFile(target), "old");
  EXPECT_EQ(NamesIn(folder_.Path()), "out.STR");
}

TEST_F(FileReplacementTest, ALinkStaysALinkAndTheFileItLeadsToIsReplaced) {
  ASSERT_EQ(::mkdir((folder_ / "real").c_str(), 0755), 0);
  WriteWholeFile(folder_ / "real/data.STR", "old");
  ASSERT_EQ(::symlink("real/data.STR", (folder_ / "hop").c_str()), 0);
  ASSERT_EQ(::symlink("hop", (folder_ / "out.STR").c_str()), 0);
  FileReplacement replacement;
  ASSERT_TRUE(replacement.Begin((folder_ / "out.STR").c_str()));
  // Begin follows the whole chain, out.STR to hop to real/data.STR, and takes the final file as
  // its target. The new file is therefore made in real, and the rename there leaves both links
  // alone.
  EXPECT_EQ(std::string(replacement.TargetPath()), folder_ / "real/data.STR");
  WriteNew(replacement, "new");
  ASSERT_TRUE(replacement.Commit());
  struct stat info {};
  // lstat looks at the link itself; stat would follow it and report the regular file.
  ASSERT_EQ(::lstat((folder_ / "out.STR").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ReadWholeFile(folder_ / "real/data.STR"), "new");
  EXPECT_EQ(NamesIn(folder_ / "real"), "data.STR");
}

TEST_F(FileReplacementTest, ADanglingLinkGetsItsTargetMade) {
  ASSERT_EQ(::symlink("made.STR", (folder_ / "out.STR").c_str()), 0);
  FileReplacement replacement;
  // A link to nothing is not an error. Its relative text, made.STR, is resolved in the link's own
  // folder, and the file is created there.
  ASSERT_TRUE(replacement.Begin((folder_ / "out.STR").c_str()));
  WriteNew(replacement, "new");
  ASSERT_TRUE(replacement.Commit());
  EXPECT_EQ(ReadWholeFile(folder_ / "made.STR"), "new");
  EXPECT_EQ(ReadWholeFile(folder_ / "out.STR"), "new");
}

TEST_F(FileReplacementTest, LinksInACircleAreRefused) {
  ASSERT_EQ(::symlink("b", (folder_ / "a").c_str()), 0);
  ASSERT_EQ(::symlink("a", (folder_ / "b").c_str()), 0);
  FileReplacement replacement;
  // a leads to b and b back to a, so following them would never end; Begin gives up with ELOOP.
  EXPECT_FALSE(replacement.Begin((folder_ / "a").c_str()));
  EXPECT_EQ(errno, ELOOP);
}

TEST_F(FileReplacementTest, ADeviceIsWrittenInPlace) {
  FileReplacement replacement;
  ASSERT_TRUE(replacement.Begin("/dev/null"));
  EXPECT_TRUE(replacement.InPlace());
  EXPECT_STREQ(replacement.TargetPath(), "/dev/null");
  EXPECT_STREQ(replacement.NewName(), "");
  // The device is open already: the file whose status Begin looked at.
  ASSERT_GE(replacement.NewHandle(), 0);
  EXPECT_EQ(::write(replacement.NewHandle(), "new", 3), 3);
  EXPECT_TRUE(replacement.Commit());
}

TEST_F(FileReplacementTest, AFileInAFolderTheRunMayNotWriteIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the check as another user";
  std::string locked = folder_ / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  std::string target = locked + "/out.STR";
  WriteWholeFile(target, "old");
  // The file may be written by everyone but its folder only by root, so the other user can change
  // the bytes yet cannot create or rename a file beside them.
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  ::chmod(folder_.Path().c_str(), 0755);
  // The callback reports by number: 0 for success, 11 to 14 for the step that failed, so a failing
  // outcome shows where it stopped.
  int outcome = testing::RunAsUser(65534, [&] {
    FileReplacement replacement;
    if (!replacement.Begin(target.c_str())) return 11;
    if (!replacement.InPlace()) return 12;
    int handle = ::open(replacement.TargetPath(), O_WRONLY | O_TRUNC);
    if (handle < 0 || ::write(handle, "new", 3) != 3) return 13;
    ::close(handle);
    return replacement.Commit() ? 0 : 14;
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(ReadWholeFile(target), "new");
  EXPECT_EQ(NamesIn(locked), "out.STR");
}

// Folders nested until the path of a one-byte name in them is 4095 bytes
// long: the new file's path would be longer than the host takes, its name
// in the folder is not.
TEST_F(FileReplacementTest, ATargetWhosePathIsAsLongAsTheHostTakesIsReplacedAllTheSame) {
  std::string folder = folder_.Path();
  // Each round adds a slash and 200 bytes, and runs only while a further slash and one-byte name
  // still fit. It stops with the folder's path at 3893 bytes or more.
  while (folder.size() + 1 + 200 + 2 <= kReplacementPathBytes - 1) {
    folder += "/" + std::string(200, 'd');
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  // Fills the rest exactly; the 3 stands for the slash before this folder and the /t after it.
  // With a path of 4000 bytes so far, 92 letters are added: 4000 + 1 + 92 + 2 = 4095.
  std::string last(kReplacementPathBytes - 1 - folder.size() - 3, 'e');
  folder += "/" + last;
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string target = folder + "/t";
  ASSERT_EQ(target.size(), kReplacementPathBytes - 1);
  WriteWholeFile(target, "old");
  FileReplacement replacement;
  ASSERT_TRUE(replacement.Begin(target.c_str())) << std::strerror(errno);
  ASSERT_FALSE(replacement.InPlace());
  WriteNew(replacement, "new");
  ASSERT_TRUE(replacement.Commit());
  EXPECT_EQ(ReadWholeFile(target), "new");
  EXPECT_EQ(NamesIn(folder), "t");
}

TEST_F(FileReplacementTest, APathLongerThanAnyTheHostTakesIsRefused) {
  std::string longPath(kReplacementPathBytes + 10, 'a');
  FileReplacement replacement;
  EXPECT_FALSE(replacement.Begin(longPath.c_str()));
  EXPECT_EQ(errno, ENAMETOOLONG);
}

// The hidden names of a target are told apart from every other name: those
// of another target, a name too long to be held whole (a hash instead), and
// names only like them.
TEST_F(FileReplacementTest, AHiddenNameBelongsToItsTargetAlone) {
  std::string longName(250, 'n');
  // Also 250 bytes long and different only in the last one, so a name merely cut short could not
  // tell the two targets apart.
  std::string otherLong = longName.substr(1) + "m";
  char name[kEntryNameBytes];
  // The number is padded to six lowercase hex digits, so 0xabc becomes 000abc between the fixed
  // prefix and the dash.
  HiddenNameOf("out.STR", 0xabc, name);
  EXPECT_STREQ(name, ".mvk000abc-out.STR~");
  // The prefix, digits, dash and tilde add 12 bytes, which would make 262 with this target, more
  // than the 255 bytes a file name usually may have. The hash stands in for the target here.
  HiddenNameOf(longName.c_str(), 0x123456, name);
  EXPECT_LT(std::strlen(name), kEntryNameBytes);
  EXPECT_TRUE(IsHiddenNameOf(name, longName.c_str())) << name;
  EXPECT_FALSE(IsHiddenNameOf(name, otherLong.c_str())) << name;
  struct Case {
    const char* name;
    const char* target;
    bool hidden;
  };
  // Each false row breaks one part of the pattern: another target, an uppercase digit, five digits
  // instead of six, no closing tilde, no target part, no leading dot, or a wrong separator.
  for (const Case& c :
       {Case{".mvk09fa3c-out.STR~", "out.STR", true}, Case{".mvk09fa3c-out.STR~", "ut.STR", false},
        Case{".mvk09fa3c-out.STR~", "out.ST", false}, Case{".mvk09fa3c-out.STR~", "t.STR~", false},
        Case{".mvk09fA3c-out.STR~", "out.STR", false}, Case{".mvk09fa3-out.STR~", "out.STR", false},
        Case{".mvk09fa3c-out.STR", "out.STR", false}, Case{".mvk09fa3c~", "out.STR", false},
        Case{"mvk09fa3c-out.STR~", "out.STR", false}, Case{".mvk09fa3c=out.STR~", "out.STR", false}}) {
    SCOPED_TRACE(std::string(c.name) + " of " + c.target);
    EXPECT_EQ(IsHiddenNameOf(c.name, c.target), c.hidden);
  }
}

// ".mvk", six stamp digits, "-" and "~" take 12 of an entry's 255 bytes: a
// target of up to 243 bytes stands whole in its hidden name, a longer one
// as its hash.
TEST_F(FileReplacementTest, AHiddenNameHoldsItsTargetWholeUpToTheLongestEntryAndItsHashPastIt) {
  struct Case {
    std::size_t Length;
    bool Whole;
  };
  for (const Case& c :
       {Case{1, true}, Case{242, true}, Case{243, true}, Case{244, false}, Case{255, false}}) {
    SCOPED_TRACE(c.Length);
    std::string target(c.Length, 't');
    target[0] = 'a';
    char name[kEntryNameBytes];
    HiddenNameOf(target.c_str(), 0, name);
    std::string made = name;
    if (c.Whole) {
      EXPECT_EQ(made, ".mvk000000-" + target + "~");
    } else {
      EXPECT_EQ(made.size(), 28u) << made;
      EXPECT_EQ(made.substr(0, 11), ".mvk000000=") << made;
      EXPECT_EQ(made.back(), '~') << made;
    }
    EXPECT_LE(made.size(), kEntryNameCapacity);
    EXPECT_TRUE(IsHiddenNameOf(name, target.c_str())) << made;
  }
}

namespace {

// The callback is a plain function that captures nothing, so what it is told gathers here. Tests
// clear the list before each use.
std::vector<std::string> leftoversTold;
void NoteLeftover(const char* hiddenPath, void*) { leftoversTold.emplace_back(hiddenPath); }

}  // namespace

// The forms of the new file: without a name, or under its hidden name
// from the start, held by a record lock or by a flock.
class NewFileFormTest : public FileReplacementTest, public ::testing::WithParamInterface<testing::FileForm> {
 protected:
  static void UseForm() {
    ClearFileFaults();
    ASSERT_TRUE(testing::AddFileFaults(testing::RuleOf(GetParam())));
  }
  static bool Unnamed() { return !testing::NamedFromTheStart(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Forms, NewFileFormTest,
                         ::testing::Values(testing::FileForm::Unnamed, testing::FileForm::HiddenName,
                                           testing::FileForm::HiddenNameFlock),
                         [](const auto& info) { return testing::NameOf(info.param); });

// A second run on the same target, while the first still writes its new
// file, removes nothing of the first: that file has no name, or its hidden
// name is held by the first run's lock, and the second run (another
// process) waits until the first is done with it. Once the first run is
// gone without its rename, the same hidden file is removed and told.
TEST_P(NewFileFormTest, ALiveRunsNewFileIsNoLeftover) {
  std::string target = folder_ / "out.STR";
  WriteWholeFile(target, "old");
  bool unnamed = Unnamed();
  {
    UseForm();
    FileReplacement first;
    ASSERT_TRUE(first.Begin(target.c_str()));
    WriteNew(first, "first");
    std::string hidden = first.NewName();
    pid_t second = ::fork();
    if (second == 0) {
      // The first run's descriptor (and so its lock) is the parent's alone.
      ::close(first.NewHandle());
      leftoversTold.clear();
      FileReplacement replacement;
      replacement.TellLeftovers(NoteLeftover, nullptr);
      if (!replacement.Begin(target.c_str())) ::_exit(1);
      if (::write(replacement.NewHandle(), "second", 6) != 6) ::_exit(2);
      if (!replacement.Commit()) ::_exit(3);
      ::_exit(leftoversTold.empty() ? 0 : 4);
    }
    int status = 0;
    if (unnamed) {
      ASSERT_EQ(::waitpid(second, &status, 0), second);
      EXPECT_EQ(ReadWholeFile(target), "second");
    } else {
      // Asleep in the wait for the hidden name's lock, as the kernel shows.
      EXPECT_TRUE(testing::WaitUntilInSystemCall(second, {SYS_fcntl, SYS_flock}))
          << "the second run waits for the hidden name";
      EXPECT_EQ(::waitpid(second, &status, WNOHANG), 0) << "the second run waits for the hidden name";
      EXPECT_TRUE(PathExists(folder_ / hidden));
    }
    EXPECT_EQ(first.NewName(), hidden);
    ASSERT_TRUE(first.Commit());
    if (!unnamed) {
      ASSERT_EQ(::waitpid(second, &status, 0), second);
      EXPECT_EQ(ReadWholeFile(target), "second");
    } else {
      EXPECT_EQ(ReadWholeFile(target), "first");
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(NamesIn(folder_.Path()), "out.STR");
  }
  WriteWholeFile(target, "first");
  // The hidden file of a run that died: in a child, stopped before its
  // rename.
  pid_t child = ::fork();
  if (child == 0) {
    UseForm();
    AddFileFault({.Call = FileCall::Rename, .Action = FaultAction::Stop});
    FileReplacement dying;
    if (!dying.Begin(target.c_str())) ::_exit(1);
    if (::write(dying.NewHandle(), "dying", 5) != 5) ::_exit(2);
    dying.Commit();
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string names = NamesIn(folder_.Path());
  ASSERT_EQ(names.substr(0, 4), ".mvk") << names;
  std::string hidden = names.substr(0, names.find(' '));
  UseForm();
  leftoversTold.clear();
  FileReplacement next;
  next.TellLeftovers(NoteLeftover, nullptr);
  ASSERT_TRUE(next.Begin(target.c_str()));
  EXPECT_EQ(leftoversTold, std::vector<std::string>{folder_ / hidden});
  // Where the new file is named from the start, the name is the next run's
  // own new (empty) file now.
  EXPECT_EQ(NamesIn(folder_.Path()), unnamed ? "out.STR" : hidden + " out.STR");
  if (!unnamed) {
    EXPECT_EQ(ReadWholeFile(folder_ / hidden), "");
  }
  next.Abandon();
  EXPECT_EQ(NamesIn(folder_.Path()), "out.STR");
  EXPECT_EQ(ReadWholeFile(target), "first");
}

// A file at the target's own hidden name that is no leftover of the
// runner's (another user's file, a link to a file of the runner's) is
// neither written nor removed nor followed, in either form: the new file
// takes a name with a stamp of its own. The run is a child, so that a
// run caught in a loop over the name ends too.
TEST_P(NewFileFormTest, AFileAtTheHiddenNameThatIsNoLeftoverIsNeverWrittenOverOrRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  std::string target = folder_ / "out.STR";
  std::string hidden = folder_ / ".mvk000000-out.STR~";
  std::string precious = folder_ / "precious";
  struct Case {
    const char* what;
    bool link;
  };
  for (const Case& c : {Case{"another user's file", false}, Case{"a link to the runner's file", true}}) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(target, "old");
    WriteWholeFile(precious, "the runner's own bytes");
    if (c.link) {
      ASSERT_EQ(::symlink("precious", hidden.c_str()), 0);
    } else {
      WriteWholeFile(hidden, "another user's bytes");
      ASSERT_EQ(::chown(hidden.c_str(), 65534, 65534), 0);
    }
    pid_t child = ::fork();
    if (child == 0) {
      ::alarm(10);
      UseForm();
      leftoversTold.clear();
      FileReplacement replacement;
      replacement.TellLeftovers(NoteLeftover, nullptr);
      if (!replacement.Begin(target.c_str())) ::_exit(1);
      if (!Unnamed() && std::strcmp(replacement.NewName(), ".mvk000000-out.STR~") == 0) ::_exit(2);
      if (::write(replacement.NewHandle(), "new", 3) != 3) ::_exit(3);
      if (!replacement.Commit()) ::_exit(4);
      ::_exit(leftoversTold.empty() ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadWholeFile(target), "new");
    EXPECT_EQ(ReadWholeFile(precious), "the runner's own bytes");
    struct stat planted {};
    ASSERT_EQ(::lstat(hidden.c_str(), &planted), 0) << "the planted file stays";
    if (c.link) {
      EXPECT_TRUE(S_ISLNK(planted.st_mode));
    } else {
      EXPECT_EQ(ReadWholeFile(hidden), "another user's bytes");
      EXPECT_EQ(planted.st_uid, 65534u);
    }
    EXPECT_EQ(NamesIn(folder_.Path()), ".mvk000000-out.STR~ out.STR precious");
    ::unlink(hidden.c_str());
  }
}

// Stops the process once it has made its new file under the hidden name,
// before it locks it: the moment another run could take that file for a
// leftover.
void StopOnceMade(const FileCallEvent& event, void*) {
  if (event.Call == FileCall::Open && (event.Flags & O_EXCL) != 0 && event.Result >= 0) ::raise(SIGSTOP);
}

// The forms whose new file has a name before its lock: the moment between
// the two is theirs alone (a file without a name is locked before it has
// one).
class NamedNewFileFormTest : public NewFileFormTest {};

INSTANTIATE_TEST_SUITE_P(Forms, NamedNewFileFormTest,
                         ::testing::Values(testing::FileForm::HiddenName, testing::FileForm::HiddenNameFlock),
                         [](const auto& info) { return testing::NameOf(info.param); });

// A run that finds another run's new file in the moment between its making
// and its lock, unlocked and empty as the file of a stopped run, neither
// removes it nor tells of it as left by a stopped run: the run that makes
// it holds the folder meanwhile. The second run takes a name of its own,
// and both runs end whole.
TEST_P(NamedNewFileFormTest, ANewFileNotYetLockedIsNoLeftover) {
  std::string target = folder_ / "out.STR";
  std::string hidden = folder_ / ".mvk000000-out.STR~";
  WriteWholeFile(target, "old");
  pid_t first = ::fork();
  if (first == 0) {
    UseForm();
    WatchFileCalls(StopOnceMade, nullptr);
    FileReplacement replacement;
    if (!replacement.Begin(target.c_str())) ::_exit(1);
    WatchFileCalls(nullptr, nullptr);
    if (::write(replacement.NewHandle(), "first", 5) != 5) ::_exit(2);
    ::_exit(replacement.Commit() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(ReadWholeFile(hidden), "");
  UseForm();
  leftoversTold.clear();
  {
    FileReplacement second;
    second.TellLeftovers(NoteLeftover, nullptr);
    EXPECT_TRUE(second.Begin(target.c_str())) << std::strerror(errno);
    EXPECT_TRUE(leftoversTold.empty()) << leftoversTold.front();
    EXPECT_TRUE(PathExists(hidden)) << "the first run's new file stays";
    EXPECT_STRNE(second.NewName(), ".mvk000000-out.STR~");
    WriteNew(second, "second");
    EXPECT_TRUE(second.Commit()) << std::strerror(errno);
  }
  ClearFileFaults();
  EXPECT_EQ(ReadWholeFile(target), "second");
  ::kill(first, SIGCONT);
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadWholeFile(target), "first");
  EXPECT_EQ(NamesIn(folder_.Path()), "out.STR");
}

// The look of another run at the new file in that moment (its lock taken,
// as a run looking for a leftover takes it) keeps the run from its own
// lock; the run waits for that look to end and goes on with the file,
// which it neither takes for gone nor removes as a leftover of its own.
TEST_P(NamedNewFileFormTest, ALookAtTheNewFileBeforeItsLockIsWaitedFor) {
  std::string target = folder_ / "out.STR";
  std::string hidden = folder_ / ".mvk000000-out.STR~";
  WriteWholeFile(target, "old");
  pid_t first = ::fork();
  if (first == 0) {
    UseForm();
    WatchFileCalls(StopOnceMade, nullptr);
    leftoversTold.clear();
    FileReplacement replacement;
    replacement.TellLeftovers(NoteLeftover, nullptr);
    if (!replacement.Begin(target.c_str())) ::_exit(1);
    WatchFileCalls(nullptr, nullptr);
    if (std::strcmp(replacement.NewName(), ".mvk000000-out.STR~") != 0) ::_exit(2);
    if (::write(replacement.NewHandle(), "first", 5) != 5) ::_exit(3);
    if (!replacement.Commit()) ::_exit(4);
    ::_exit(leftoversTold.empty() ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  // The look: the lock of the form the first run takes.
  int look = ::open(hidden.c_str(), O_RDWR);
  ASSERT_GE(look, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  bool flocks = GetParam() == testing::FileForm::HiddenNameFlock;
  ASSERT_EQ(flocks ? ::flock(look, LOCK_EX | LOCK_NB) : ::fcntl(look, F_OFD_SETLK, &lock), 0);
  ::kill(first, SIGCONT);
  EXPECT_TRUE(testing::WaitUntilInSystemCall(first, {SYS_fcntl, SYS_flock})) << "the first run waits";
  EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first run waits for the look to end";
  ::close(look);
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadWholeFile(target), "first");
  EXPECT_EQ(NamesIn(folder_.Path()), "out.STR");
}

// Where the new file has its hidden name from the start, another run may
// take it for a leftover and remove it in the moment between its creation
// and its lock: the run then makes another one.
void RemoveFirstNewFile(const FileCallEvent& event, void* removed) {
  // Reacts only to an open that may create a file and that succeeded; other calls pass untouched.
  if (event.Call != FileCall::Open || (event.Flags & O_CREAT) == 0 || event.Result < 0) return;
  // The caller's flag limits the removal to one file. Without it each newly made file would be
  // unlinked as well, and Begin could not get one to keep.
  if (*static_cast<bool*>(removed)) return;
  *static_cast<bool*>(removed) = true;
  ::unlink(event.Path);
}

TEST_F(FileReplacementTest, AHiddenFileRemovedBeforeItsLockIsMadeAgain) {
  std::string target = folder_ / "out.STR";
  WriteWholeFile(target, "old");
  ClearFileFaults();
  AddFileFault({.Call = FileCall::OpenUnnamed, .Nth = 0, .Error = EOPNOTSUPP});
  bool removed = false;
  WatchFileCalls(RemoveFirstNewFile, &removed);
  FileReplacement replacement;
  ASSERT_TRUE(replacement.Begin(target.c_str()));
  WatchFileCalls(nullptr, nullptr);
  EXPECT_TRUE(removed);
  EXPECT_TRUE(PathExists(folder_ / replacement.NewName()));
  WriteNew(replacement, "new");
  ASSERT_TRUE(replacement.Commit()) << std::strerror(errno);
  EXPECT_EQ(ReadWholeFile(target), "new");
  EXPECT_EQ(NamesIn(folder_.Path()), "out.STR");
}

}  // namespace
}  // namespace marvek
