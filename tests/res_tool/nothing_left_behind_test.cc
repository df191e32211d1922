// SPDX-License-Identifier: MIT
// No file is left beside a stream file or a resource file that marvek-res
// compacts, removes items from or builds, by a run stopped at any of its
// file calls: the new file has no name until just
// before its rename, and the next run on the same target removes, with a
// warning, a hidden file that a stopped run left (between the naming and
// the rename, or on a file system that cannot make a file without a name),
// but never one a live run holds, one of another target or another user,
// or anything else beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "files/file_lock.h"
#include "files/file_replacement.h"
#include "support/cli_runner.h"
#include "support/resource_layout.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

using Files = std::map<std::string, std::string>;

// A run that replaces one target: its command line, the files before it,
// the target's name and its new bytes.
struct Replacing {
  const char* What;
  std::string Program;  // empty: marvek
  std::vector<std::string> Args;
  Files Before;
  std::string Target;
  std::string Warning(const std::string& hidden) const;
};

Replacing StreamFile() {
  return {
      "a stream-file replacement",
      "",
      {"help", "out.STR"},
      {{"help.TXT", "Hello\r\nWorld\r\n"}, {"out.STR", StringListRecord({"old bytes of the stream file"})}},
      "out.STR"};
}

// A file with a record no longer referenced, so the compaction changes it.
Replacing Compaction() {
  LineList lines = {"a line of the item", "and another one"};
  std::string bytes = StoreRun(StoreRun(StoreRun("", {{"A", lines}}), {{"B", lines}}), {{"A", {"new"}}});
  return {"a compact", MARVEK_RES_BINARY, {"compact", "out.res"}, {{"out.res", bytes}}, "out.res"};
}

Replacing Removal() {
  Replacing removing = Compaction();
  removing.What = "a remove";
  removing.Args = {"remove", "out.res", "B"};
  return removing;
}

Replacing Build() {
  Replacing building = Compaction();
  building.What = "a build";
  building.Args = {"build", "out.res", "a.txt", "A", "b.txt", "B"};
  building.Before["a.txt"] = "the first text\r\n";
  building.Before["b.txt"] = "the second\r\ntext\r\n";
  return building;
}

// A store into a resource file that is missing, as after a cut that lost
// the rename of a build.
Replacing StoreIntoMissingFile() {
  return {
      "a store into a missing resource file", "", {"help", "new.res", "Key"}, StreamFile().Before, "new.res"};
}

// A store of marvek-res add into the file: no replacement of its own, but
// it removes what a replacement of the file left all the same.
Replacing Addition() {
  Replacing adding = Compaction();
  adding.What = "an add";
  adding.Args = {"add", "out.res", "a.txt", "C"};
  adding.Before["a.txt"] = "the first text\r\n";
  return adding;
}

// An extract into the folder: its texts are its targets.
Replacing Extraction() {
  Replacing extracting = Compaction();
  extracting.What = "an extract";
  extracting.Program = MARVEK_DUMP_BINARY;
  extracting.Args = {"extract", "out.res", "."};
  extracting.Target = "A.txt";
  return extracting;
}

std::string Replacing::Warning(const std::string& hidden) const {
  if (Program == MARVEK_DUMP_BINARY)
    return "marvek-dump: out.res: removed \"./" + hidden +
           "\", a hidden file that a run stopped while writing \"./" + Target + "\" left beside it\n";
  if (Program.empty())
    return "Warning: help.TXT(2): The hidden file " + hidden +
           ", left by a run that was stopped while it wrote " + Target + ", has been removed.\r\n";
  return "marvek-res: " + Target + ": removed " + hidden +
         ", a hidden file that a run stopped while writing this file left beside it\n";
}

CliCase RunOf(const Replacing& replacing, const Files& files, const std::string& faults = "") {
  CliCase run;
  run.Program = replacing.Program;
  run.Args = replacing.Args;
  run.Files = files;
  run.Faults = faults;
  run.RecordCalls = true;
  return run;
}

// What the file system answers where it cannot make a file without a name.
constexpr const char* kNoUnnamedFiles = "fail:open-unnamed:*:EOPNOTSUPP";

// The names of a run's folder that neither were there before nor are the
// target.
std::vector<std::string> NamesBeside(const Replacing& replacing, const CliResult& r) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : r.FilesAfter) {
    if (name != replacing.Target && replacing.Before.count(name) == 0) names.push_back(name);
  }
  return names;
}

class NothingLeftBehindTest : public ::testing::TestWithParam<bool> {
 protected:
  // Whether the file system makes files without a name.
  static bool Unnamed() { return GetParam(); }
  static std::string Refusal() { return Unnamed() ? "" : kNoUnnamedFiles; }
};

// Stopped before each of its file calls in turn, a run leaves the target
// old or new and, beside it, nothing at all or (only where the new file
// had a name before its rename) one hidden file of that target, which the
// next run removes and tells of.
TEST_P(NothingLeftBehindTest, AStopAtAnyFileCallLeavesNothingTheNextRunDoesNotRemove) {
  for (const Replacing& replacing : {StreamFile(), Compaction(), Removal(), Build()}) {
    SCOPED_TRACE(replacing.What);
    CliResult whole = RunCli(RunOf(replacing, replacing.Before, Refusal()));
    ASSERT_EQ(whole.ExitCode, 0) << whole.Console << whole.ErrorOutput;
    const std::string old = replacing.Before.at(replacing.Target);
    const std::string made = whole.FilesAfter[replacing.Target];
    ASSERT_NE(made, old);
    ASSERT_TRUE(NamesBeside(replacing, whole).empty());
    int leftovers = 0;
    for (std::size_t at = 1; at <= whole.FileCalls.size(); ++at) {
      const std::string& call = whole.FileCalls[at - 1];
      SCOPED_TRACE("stopped before call " + std::to_string(at) + ": " + call);
      // The stop first: a call that one rule fails no later rule acts on.
      CliResult stopped =
          RunCli(RunOf(replacing, replacing.Before, "stop:any:" + std::to_string(at) + ";" + Refusal()));
      ASSERT_EQ(stopped.TermSignal, SIGKILL);
      const std::string& now = stopped.FilesAfter[replacing.Target];
      EXPECT_TRUE(now == old || now == made) << "a file of " << now.size() << " bytes";
      std::vector<std::string> beside = NamesBeside(replacing, stopped);
      // A new file without a name gets one only for the moment before its
      // rename.
      bool beforeRename =
          call.rfind("rename ", 0) == 0 &&
          call.find(" -> " + whole.Folder + "/" + replacing.Target + " ") != std::string::npos;
      if (Unnamed() && !beforeRename) {
        EXPECT_TRUE(beside.empty()) << beside.front();
      }
      ASSERT_LE(beside.size(), 1u);
      if (beside.empty()) continue;
      ++leftovers;
      EXPECT_TRUE(IsHiddenNameOf(beside[0].c_str(), replacing.Target.c_str())) << beside[0];
      // The next run on the target removes it, and says so.
      Files state = stopped.FilesAfter;
      CliResult next = RunCli(RunOf(replacing, state, Refusal()));
      EXPECT_EQ(next.ExitCode, 0) << next.Console << next.ErrorOutput;
      std::string told = replacing.Program.empty() ? next.Console : next.ErrorOutput;
      EXPECT_NE(told.find(replacing.Warning(beside[0])), std::string::npos) << told;
      EXPECT_TRUE(NamesBeside(replacing, next).empty()) << NamesBeside(replacing, next).front();
      EXPECT_EQ(next.FilesAfter[replacing.Target], made);
    }
    // The run names its new file at some point, so some stop found it.
    EXPECT_GT(leftovers, 0);
  }
}

// A console interrupt (or a request to end) that arrives before any file
// call, or while one is made (the run then ends as it returns: after the
// link that gives the new file its hidden name, say), leaves the target
// old or new and nothing beside it: the run's end removes its new file.
TEST_P(NothingLeftBehindTest, AnInterruptAtAnyFileCallLeavesNothingBeside) {
  for (const Replacing& replacing : {StreamFile(), Compaction(), Build(), StoreIntoMissingFile()}) {
    SCOPED_TRACE(replacing.What);
    CliResult whole = RunCli(RunOf(replacing, replacing.Before, Refusal()));
    ASSERT_EQ(whole.ExitCode, 0) << whole.Console << whole.ErrorOutput;
    const std::string old =
        replacing.Before.count(replacing.Target) ? replacing.Before.at(replacing.Target) : "";
    const std::string made = whole.FilesAfter[replacing.Target];
    for (const char* action : {"interrupt", "interrupt-during"}) {
      for (std::size_t at = 1; at <= whole.FileCalls.size(); ++at) {
        SCOPED_TRACE(std::string(action) + " at call " + std::to_string(at) + ": " + whole.FileCalls[at - 1]);
        CliResult r = RunCli(RunOf(replacing, replacing.Before,
                                   std::string(action) + ":any:" + std::to_string(at) + ";" + Refusal()));
        EXPECT_TRUE(r.ExitCode == 255 || r.ExitCode == 0) << r.ExitCode;
        const std::string now = r.FilesAfter.count(replacing.Target) ? r.FilesAfter[replacing.Target] : "";
        EXPECT_TRUE(now == old || now == made) << "a file of " << now.size() << " bytes";
        std::vector<std::string> beside = NamesBeside(replacing, r);
        EXPECT_TRUE(beside.empty()) << beside.front();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, NothingLeftBehindTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithUnnamedFiles" : "WithoutUnnamedFiles";
                         });

// Beside the target, only the runner's own regular file at the target's
// hidden name (stamp 000000) that no live run holds is removed: a hidden
// file held by a run under way (its lock taken here), one of another
// target, one of another stamp (no run looks for it: a run takes such a
// name only where another user's file stands at the target's own), a
// link, a folder, and names only like the hidden ones stay.
TEST(LeftoverRemovalTest, OnlyTheHiddenFilesOfTheTargetThatNoRunHoldsAreRemoved) {
  for (const Replacing& replacing :
       {StreamFile(), Compaction(), Removal(), Build(), StoreIntoMissingFile(), Extraction(), Addition()}) {
    SCOPED_TRACE(replacing.What);
    const std::string& t = replacing.Target;
    std::string other = t == "out.STR" ? "other.STR" : t == "A.txt" ? "other.txt" : "other.res";
    std::string freeOne = ".mvk000000-" + t + "~";
    std::string held = ".mvk0000aa-" + t + "~";
    Files files = replacing.Before;
    Files kept = {{held, "held by a run under way"},
                  {".mvk0000cc-" + other + "~", "another target's"},
                  {".mvk0000bb-" + t + "~", "another stamp"},
                  {".mvk0000d-" + t + "~", "five digits"},
                  {".mvk0000DD-" + t + "~", "upper-case digits"},
                  {".mvk0000dd-" + t, "no tilde"},
                  {t + "~", "an editor's backup"},
                  {".mvk0000dd-" + t + "~~", "one tilde too many"},
                  {"precious", "what a link leads to"}};
    files.insert(kept.begin(), kept.end());
    files[freeOne] = "left by a stopped run";
    FileLock lock;
    int heldFile = -1;
    CliCase run = RunOf(replacing, files);
    run.RecordCalls = false;
    run.Prepare = [&](const std::string& folder) {
      heldFile = ::open((folder + "/" + held).c_str(), O_RDWR);
      ASSERT_TRUE(lock.Acquire(heldFile, LockKind::Exclusive));
      ASSERT_EQ(::symlink("precious", (folder + "/.mvk0000ff-" + t + "~").c_str()), 0);
      ASSERT_EQ(::mkdir((folder + "/.mvk000011-" + t + "~").c_str(), 0700), 0);
    };
    CliResult r = RunCli(run);
    lock.Release();
    ::close(heldFile);
    EXPECT_EQ(r.ExitCode, 0) << r.Console << r.ErrorOutput;
    std::string told = replacing.Program.empty() ? r.Console : r.ErrorOutput;
    EXPECT_NE(told.find(replacing.Warning(freeOne)), std::string::npos) << told;
    EXPECT_EQ(told.find(".mvk0000aa"), std::string::npos) << told;
    EXPECT_EQ(r.FilesAfter.count(freeOne), 0u);
    for (const auto& [name, bytes] : kept) {
      EXPECT_EQ(r.FilesAfter.count(name), 1u) << name;
      if (r.FilesAfter.count(name) != 0) {
        EXPECT_EQ(r.FilesAfter[name], bytes) << name;
      }
    }
    EXPECT_EQ(r.FilesAfter.count(".mvk0000ff-" + t + "~@"), 1u);
    EXPECT_EQ(r.FilesAfter.count(".mvk000011-" + t + "~/"), 1u);
  }
}

// A hidden file of the target that belongs to another user is never the
// runner's to remove, even where the folder would let it.
TEST(LeftoverRemovalTest, AnotherUsersHiddenFileIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  for (const Replacing& replacing : {StreamFile(), Compaction(), StoreIntoMissingFile(), Extraction()}) {
    SCOPED_TRACE(replacing.What);
    std::string others = ".mvk0000ee-" + replacing.Target + "~";
    Files files = replacing.Before;
    files[others] = "another user's";
    CliCase run = RunOf(replacing, files);
    run.RecordCalls = false;
    run.Prepare = [&](const std::string& folder) {
      ASSERT_EQ(::chown((folder + "/" + others).c_str(), 65534, 65534), 0);
    };
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 0) << r.Console << r.ErrorOutput;
    EXPECT_EQ(r.FilesAfter[others], "another user's");
    EXPECT_EQ((replacing.Program.empty() ? r.Console : r.ErrorOutput).find(others), std::string::npos);
  }
}

}  // namespace
}  // namespace marvek::testing

namespace marvek::testing {
namespace {

// An extract writes a text for each item into one folder: it reads the
// folder once for the hidden files of all of them, and removes those of
// each text it writes (and of its list), as many as there are; others'
// stay.
// The hidden file of each text is found by its name, derived from the
// text's: an extract of many texts with many leftovers removes each and
// never reads its folder, whatever the folder holds.
TEST(LeftoverRemovalTest, AnExtractRemovesTheLeftoversOfEveryTextItWritesWithoutReadingItsFolder) {
  std::vector<Store> stores;
  for (int i = 0; i < 200; ++i) stores.push_back({"K" + std::to_string(1000 + i), {"line"}});
  const std::string resource = StoreRun("", stores);
  for (int leftovers : {3, 60}) {
    SCOPED_TRACE(std::to_string(leftovers) + " hidden files of its texts");
    Files files = {{"out.res", resource}, {".mvk000000-other.txt~", "another target's"}};
    std::vector<std::string> hidden = {".mvk000000-items.list~"};
    for (int i = 1; i < leftovers; ++i)
      hidden.push_back(".mvk000000-K" + std::to_string(1000 + i * 199 / (leftovers - 1)) + ".txt~");
    for (const std::string& name : hidden) files[name] = "left by a stopped run";
    CliCase run;
    run.Program = MARVEK_DUMP_BINARY;
    run.Args = {"extract", "out.res", "."};
    run.Files = files;
    run.RecordCalls = true;
    CliResult r = RunCli(run);
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    for (const std::string& name : hidden) {
      EXPECT_EQ(r.FilesAfter.count(name), 0u) << name;
      std::string text = name.substr(11, name.size() - 12);
      EXPECT_NE(r.ErrorOutput.find("removed \"./" + name +
                                   "\", a hidden file that a run stopped while writing \"./" + text +
                                   "\" left beside it\n"),
                std::string::npos)
          << r.ErrorOutput;
    }
    EXPECT_EQ(r.FilesAfter[".mvk000000-other.txt~"], "another target's");
    long folderReads = 0;
    for (const std::string& call : r.FileCalls) folderReads += call.rfind("read-folder ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(folderReads, 0);
  }
}

// A new resource file is put in place by a second link to it under its own
// name, and then its hidden name is removed. Where that removal fails the
// file is whole already: the run succeeds, tells of the hidden name it
// leaves as a second name of the file, and the next run removes it.
TEST(KeptLeftoverTest, AHiddenNameThatCannotBeRemovedOnceTheFileIsInPlaceIsToldAndRemovedNext) {
  Replacing adding = Addition();
  adding.Before.erase("out.res");
  adding.What = "an add into a missing file";
  struct Case {
    Replacing Run;
    std::string Told;
  };
  const Case cases[] = {
      {StoreIntoMissingFile(),
       "Warning: help.TXT(2): The hidden file .mvk000000-new.res~ is a second name of new.res, which is "
       "whole, and cannot be removed: Device or resource busy. The next run that writes the file removes "
       "it.\r\n"},
      {adding,
       "marvek-res: out.res: written, but its second name .mvk000000-out.res~ cannot be removed: Device or "
       "resource busy; the next run that writes this file removes it\n"},
  };
  for (const Case& c : cases) {
    const Replacing& replacing = c.Run;
    SCOPED_TRACE(replacing.What);
    const std::string hidden = ".mvk000000-" + replacing.Target + "~";
    CliResult whole = RunCli(RunOf(replacing, replacing.Before, kNoUnnamedFiles));
    ASSERT_EQ(whole.ExitCode, 0) << whole.Console << whole.ErrorOutput;
    CliResult kept =
        RunCli(RunOf(replacing, replacing.Before, "fail:unlink:1:EBUSY@" + hidden + ";" + kNoUnnamedFiles));
    EXPECT_EQ(kept.ExitCode, 0) << kept.Console << kept.ErrorOutput;
    std::string told = replacing.Program.empty() ? kept.Console : kept.ErrorOutput;
    // Told once, and otherwise the whole run's words.
    std::size_t at = told.find(c.Told);
    ASSERT_NE(at, std::string::npos) << told;
    EXPECT_EQ(told.erase(at, c.Told.size()), replacing.Program.empty() ? whole.Console : whole.ErrorOutput);
    Files expected = whole.FilesAfter;
    expected[hidden] = whole.FilesAfter[replacing.Target];
    EXPECT_EQ(kept.FilesAfter, expected);
    // The next run on the file finds the second name free and removes it.
    CliResult next = RunCli(RunOf(replacing, kept.FilesAfter, kNoUnnamedFiles));
    EXPECT_EQ(next.ExitCode, 0) << next.Console << next.ErrorOutput;
    std::string nextTold = replacing.Program.empty() ? next.Console : next.ErrorOutput;
    EXPECT_NE(nextTold.find(replacing.Warning(hidden)), std::string::npos) << nextTold;
    EXPECT_EQ(next.FilesAfter.count(hidden), 0u);
  }
}

// A new file made under its hidden name is locked and looked at under the
// lock before anything is written into it. Where the lock or the look
// fails for any reason but another run's hold, the run fails and tells of
// it, and removes the new file: unlocked, it could be taken for a leftover.
TEST(HiddenNewFileTest, ALockOrLookThatFailsOnTheNewFileFailsTheRun) {
  const Replacing replacing = StoreIntoMissingFile();
  const std::string hidden = ".mvk000000-new.res~";
  struct Case {
    const char* What;
    std::string Faults;
    std::string Reason;
  };
  const Case cases[] = {
      {"its status", "fail:fstat:1:EIO@" + hidden, "Input/output error"},
      {"its name's status", "fail:lstat:1:EIO@" + hidden, "Input/output error"},
      {"either lock", "fail:lock:*:ENOLCK;fail:flock:1:ENOLCK@" + hidden, "No locks available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    CliResult r = RunCli(RunOf(replacing, replacing.Before, c.Faults + ";" + kNoUnnamedFiles));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Console.find(c.Reason), std::string::npos) << r.Console;
    EXPECT_NE(r.Console.find("new.res"), std::string::npos) << r.Console;
    EXPECT_EQ(r.FilesAfter, replacing.Before);
  }
}

// The new file is locked from its creation on in either form, with no name
// or under its hidden name: a lock refused (neither kind of lock to be had
// on it) fails the run with the same words in both, and leaves the files
// as they were; unlocked, the file could be taken for a leftover once it
// has a name. (A stream file: its run takes no other lock.)
TEST(HiddenNewFileTest, ALockRefusedOnTheNewFileFailsTheRunInEitherForm) {
  const Replacing replacing = StreamFile();
  const std::string noLocks = "fail:lock:*:ENOLCK;fail:flock:*:ENOLCK";
  const std::string told =
      "Warning: help.TXT(2): The stream file out.STR cannot be created: No locks available. \r\n"
      "Error: help.TXT(2): On writing the stream file ! \r\n";
  for (const std::string& form : {std::string(), std::string(kNoUnnamedFiles)}) {
    SCOPED_TRACE(form.empty() ? "without a name" : "under its hidden name");
    CliResult r = RunCli(RunOf(replacing, replacing.Before, noLocks + ";" + form));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Console.substr(0, told.size()), told);
    EXPECT_EQ(r.FilesAfter, replacing.Before);
  }
}

// The folder is held while the new file is made under its hidden name; a
// folder the file system takes no lock on (EBADF for either kind, where
// files take them) leaves the run as it was without that hold: it writes
// the file and tells nothing more.
TEST(HiddenNewFileTest, AFolderThatTakesNoLockLeavesTheRunAsItWas) {
  const Replacing replacing = StreamFile();
  CliResult plain = RunCli(RunOf(replacing, replacing.Before, kNoUnnamedFiles));
  ASSERT_EQ(plain.ExitCode, 0) << plain.Console;
  // The folder's lock is the run's first; its flock is the first flock.
  const std::string badDescriptor = std::to_string(EBADF);  // by number: the plan knows no name for it
  CliResult r = RunCli(
      RunOf(replacing, replacing.Before,
            "fail:lock:1:1:" + badDescriptor + ";fail:flock:1:1:" + badDescriptor + ";" + kNoUnnamedFiles));
  EXPECT_EQ(r.ExitCode, 0) << r.Console;
  EXPECT_EQ(r.Console, plain.Console);
  EXPECT_EQ(r.FilesAfter, plain.FilesAfter);
  // The calls failed are the folder's, not the new file's.
  for (const char* kind : {"lock ", "flock "}) {
    auto first = std::find_if(r.FileCalls.begin(), r.FileCalls.end(),
                              [&](const std::string& call) { return call.rfind(kind, 0) == 0; });
    ASSERT_NE(first, r.FileCalls.end()) << kind;
    EXPECT_EQ(first->rfind(kind + r.Folder + " = -1", 0), 0u) << *first;
  }
}

}  // namespace
}  // namespace marvek::testing
