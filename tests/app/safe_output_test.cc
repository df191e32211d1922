// SPDX-License-Identifier: MIT
// End to end: output files under parallel runs, full file systems, file-size
// limits and kills, and outputs that are not the run's to write. A run that
// fails must leave every file byte for byte as it was; one that succeeds
// writes the same bytes as ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/output_files_support.h"
#include "files/file_lock.h"
#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/executable_image.h"
#include "support/file_faults.h"
#include "support/file_forms.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

const char kOpenFailure[] = "On opening the resource file ! ";
const char kResourceWriteFailure[] = "On writing the resource file ! ";
const char kStreamWriteFailure[] = "On writing the stream file ! ";

// To a file the console channel holds back up to 128 bytes while a
// diagnostic goes out at once, so the diagnostic stands near the end.
bool EndsWith(const std::string& text, const std::string& end) {
  std::size_t at = text.rfind(end);
  return at != std::string::npos && text.size() - at - end.size() < 128;
}

// The items of a resource file whose part starts at offset 0, read from the
// layout alone: key -> record bytes. Empty when the file is no such part.
std::map<std::string, std::string> ItemsOf(const std::string& file) {
  if (file.size() < 12 || file.compare(0, 4, "FBPR") != 0) return {};
  return PartItems(file, 0);
}

// Runs many marvek at once on files of one folder, each with its own
// arguments (names in the folder), and hands back their exit codes. The runs
// are spawned straight from this thread: a child forked from a process with
// many threads may find the allocator locked.
std::vector<int> RunAtOnce(const std::string& folder, const std::vector<std::vector<std::string>>& args,
                           const std::string& faults = "") {
  std::vector<pid_t> children;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // With faults, each run is the fault probe under marvek's name.
  std::string program = faults.empty() ? MarvekPath() : MARVEK_FAULT_PROBE_BINARY;
  for (const std::vector<std::string>& words : args) {
    std::vector<std::string> paths = {faults.empty() ? program : "marvek"};
    if (!faults.empty()) paths.push_back("--faults=" + faults);
    for (std::size_t i = 0; i < words.size(); ++i)
      paths.push_back(i < 2 ? folder + "/" + words[i] : words[i]);
    std::vector<char*> argv;
    for (std::string& path : paths) argv.push_back(path.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    EXPECT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    children.push_back(child);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::vector<int> codes;
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status));
  }
  return codes;
}

// The state letter of a process ('S' asleep, 'Z' ended and not yet reaped).
char ProcessState(pid_t process) {
  std::string stat = ReadWholeFile("/proc/" + std::to_string(process) + "/stat");
  std::size_t end = stat.rfind(") ");
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

class SafeOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Made()); }
  std::string At(const std::string& name) const { return folder_ / name; }
  ScratchFolder folder_;
};

// ---- Parallel runs ----

// Runs at once exclude each other in each form of the lock and of the new
// file: record locks or flocks, an unnamed new file or one under its
// hidden name.
class ParallelRunsTest : public SafeOutputTest, public ::testing::WithParamInterface<testing::FileForm> {
 protected:
  static std::string Faults() { return testing::RuleOf(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Forms, ParallelRunsTest,
                         ::testing::Values(testing::FileForm::Unnamed, testing::FileForm::HiddenName,
                                           testing::FileForm::Flock, testing::FileForm::HiddenNameFlock),
                         [](const auto& info) { return testing::NameOf(info.param); });

TEST_P(ParallelRunsTest, FortyRunsAtOnceIntoOneResourceFileKeepEveryItem) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing file" : "new file");
    std::map<std::string, std::string> expected;
    std::filesystem::remove(At("race.res"));
    if (existing) WriteWholeFile(At("race.res"), FileOfItems(5, &expected));
    std::vector<std::vector<std::string>> args;
    for (int i = 0; i < 40; ++i) {
      std::string key = "K" + std::to_string(i);
      std::vector<std::string> lines = NumberedLines(key, 20 + i);
      WriteWholeFile(At("r" + std::to_string(i) + ".txt"), TextOf(lines));
      args.push_back({"r" + std::to_string(i) + ".txt", "race.res", key});
      expected[key] = StringListRecord(lines);
    }
    std::vector<int> codes = RunAtOnce(folder_.Path(), args, Faults());
    for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], 0) << "run " << i;
    std::map<std::string, std::string> items = ItemsOf(ReadWholeFile(At("race.res")));
    EXPECT_EQ(items.size(), expected.size());
    for (const auto& [key, record] : expected) EXPECT_EQ(HexDump(items[key]), HexDump(record)) << key;
    EXPECT_FALSE(PathExists(At("race.res-journal")));
  }
}

TEST_P(ParallelRunsTest, TwentyRunsAtOnceOnOneStreamFileLeaveOneWholeInput) {
  std::set<std::string> records;
  std::vector<std::vector<std::string>> args;
  for (int i = 0; i < 20; ++i) {
    std::vector<std::string> lines = NumberedLines("run " + std::to_string(i), 200 + 37 * i);
    WriteWholeFile(At("s" + std::to_string(i) + ".txt"), TextOf(lines));
    args.push_back({"s" + std::to_string(i) + ".txt", "shared.STR"});
    records.insert(StringListRecord(lines));
  }
  for (int trial = 0; trial < 3; ++trial) {
    for (int code : RunAtOnce(folder_.Path(), args, Faults())) EXPECT_EQ(code, 0);
    EXPECT_EQ(records.count(ReadWholeFile(At("shared.STR"))), 1u) << "trial " << trial;
  }
  std::string names = NamesIn(folder_.Path());
  EXPECT_EQ(names.find(".mvk"), std::string::npos) << names;
}

TEST_F(SafeOutputTest, TheDumpWaitsForAStoreUnderWayAndRunsOnDifferentFilesDoNot) {
  WriteWholeFile(At("held.res"), FileOfItems(2));
  WriteWholeFile(At("free.res"), FileOfItems(2));
  WriteWholeFile(At("t.txt"), "x\r\n");
  int handle = ::open(At("held.res").c_str(), O_RDWR);
  ASSERT_GE(handle, 0);
  FileLock held;
  ASSERT_TRUE(held.Acquire(handle, LockKind::Exclusive));
  auto started = std::chrono::steady_clock::now();
  CliCase other;
  other.Args = {"t.txt", "free.res", "New"};
  other.InFolder = folder_.Path();
  EXPECT_EQ(RunCli(other).ExitCode, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  for (const std::string& program : {MarvekPath(), std::string(MARVEK_DUMP_BINARY)}) {
    CliCase waiting;
    waiting.Program = program;
    waiting.Args = program == MarvekPath() ? std::vector<std::string>{"t.txt", "held.res", "New"}
                                           : std::vector<std::string>{"list", "held.res"};
    waiting.InFolder = folder_.Path();
    bool stillWaiting = false;
    std::string before = ReadWholeFile(At("held.res"));
    bool unchanged = false;
    // Once marvek has found the lock taken, it does not go on. The dump is
    // watched without the seam's record, until the kernel shows it asleep
    // in the lock's wait (fcntl, flock) or in a pause between two tries.
    bool dump = program != MarvekPath();
    waiting.RecordCalls = !dump;
    waiting.WhileRunning = [&](pid_t child) {
      if (dump) {
        EXPECT_TRUE(WaitUntilInSystemCall(child, {SYS_fcntl, SYS_flock, SYS_nanosleep, SYS_clock_nanosleep}));
      } else {
        EXPECT_TRUE(WaitForFileCall(child, "lock ", "= -1"));
      }
      // Asleep in the lock call, or between two tries of it: not ended.
      char state = ProcessState(child);
      stillWaiting = state == 'S' || state == 'R';
      unchanged = ReadWholeFile(At("held.res")) == before;
      held.Release();
    };
    CliResult r = RunCli(waiting);
    EXPECT_TRUE(stillWaiting) << program;
    EXPECT_TRUE(unchanged) << program;
    EXPECT_EQ(r.ExitCode, 0) << r.Console << r.ErrorOutput;
    ASSERT_TRUE(held.Acquire(handle, LockKind::Exclusive));
  }
  ::close(handle);
}

TEST_F(SafeOutputTest, AnInterruptWhileWaitingForTheLockEndsTheRunWith255AndTouchesNothing) {
  std::string old = FileOfItems(2);
  WriteWholeFile(At("held.res"), old);
  WriteWholeFile(At("t.txt"), "x\r\n");
  int handle = ::open(At("held.res").c_str(), O_RDWR);
  ASSERT_GE(handle, 0);
  FileLock held;
  ASSERT_TRUE(held.Acquire(handle, LockKind::Exclusive));
  CliCase run;
  run.Args = {"t.txt", "held.res", "New"};
  run.InFolder = folder_.Path();
  run.TimeoutSeconds = 10;
  // The interrupt comes once the run has found the lock taken.
  run.RecordCalls = true;
  bool waiting = false;
  run.WhileRunning = [&](pid_t child) {
    waiting = WaitForFileCall(child, "lock ", "= -1");
    ::kill(child, SIGINT);
  };
  CliResult r = RunCli(run);
  EXPECT_TRUE(waiting);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 255);
  held.Release();
  ::close(handle);
  EXPECT_EQ(ReadWholeFile(At("held.res")), old);
  EXPECT_FALSE(PathExists(At("held.res-journal")));
}

// ---- Full file systems and file-size limits ----

struct LimitCase {
  const char* Name;
  long Extra;  // bytes above the old size that the limit allows; negative: absolute limit 0
};

class FileSizeLimitTest : public SafeOutputTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FileSizeLimitTest, AFailedStoreOrStreamWriteLeavesTheOldFile) {
  std::string old = FileOfItems(20);
  std::string oldStream = StringListRecord(NumberedLines("old", 5));
  std::string text = TextOf(NumberedLines("big", 400));
  for (bool resource : {true, false}) {
    SCOPED_TRACE(resource ? "resource file" : "stream file");
    CliCase run;
    run.Console = ConsoleKind::Terminal;  // a console file would meet the limit too
    run.Files["big.txt"] = text;
    run.Files[resource ? "out.res" : "out.STR"] = resource ? old : oldStream;
    run.Args = {"big.txt", resource ? "out.res" : "out.STR"};
    long size = static_cast<long>(resource ? old.size() : oldStream.size());
    run.Limits = {{RLIMIT_FSIZE, static_cast<rlim_t>(GetParam().Extra < 0 ? 0 : size + GetParam().Extra)}};
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1) << r.Console;
    EXPECT_TRUE(EndsWith(r.Console, std::string("Error: big.txt(400): ") +
                                        (resource ? kResourceWriteFailure : kStreamWriteFailure) + "\r\n"))
        << r.Console;
    std::map<std::string, std::string> expected = run.Files;
    EXPECT_EQ(r.FilesAfter, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimitTest,
                         ::testing::Values(LimitCase{"Zero", -1}, LimitCase{"Ten", 10},
                                           LimitCase{"TwoHundred", 200}, LimitCase{"FourThousand", 4000}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A small tmpfs, mounted where this process may mount one, filled so that
// the next store or stream write runs out of room part way.
class FullFileSystemTest : public SafeOutputTest {
 protected:
  void SetUp() override {
    SafeOutputTest::SetUp();
    mount_ = At("small");
    ASSERT_EQ(::mkdir(mount_.c_str(), 0755), 0);
    if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
  }

  // Fills the file system with 4 KiB files, then frees the given number of
  // them again.
  void FillLeaving(int freePages) {
    std::string page(4096, 'f');
    int made = 0;
    for (;; ++made) {
      std::string name = mount_ + "/fill" + std::to_string(made);
      int handle = ::open(name.c_str(), O_WRONLY | O_CREAT, 0644);
      if (handle < 0) break;
      ssize_t written = ::write(handle, page.data(), page.size());
      ::close(handle);
      if (written != static_cast<ssize_t>(page.size())) {
        ::unlink(name.c_str());
        break;
      }
    }
    for (int i = 0; i < freePages && i < made; ++i) ::unlink((mount_ + "/fill" + std::to_string(i)).c_str());
  }

  std::string mount_;
  bool mounted_ = false;
};

TEST_F(FullFileSystemTest, AStoreThatRunsOutOfRoomLeavesTheResourceFileByteForByte) {
  for (int freePages : {0, 1, 2}) {
    SCOPED_TRACE("pages free: " + std::to_string(freePages));
    std::string old = FileOfItems(20);
    WriteWholeFile(mount_ + "/out.res", old);
    WriteWholeFile(mount_ + "/big.txt", TextOf(NumberedLines("big", 2000)));
    FillLeaving(freePages);
    CliCase run;
    run.Args = {"big.txt", "out.res"};
    run.InFolder = mount_;
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1) << r.Console;
    EXPECT_TRUE(EndsWith(r.Console, std::string("Error: big.txt(2000): ") + kResourceWriteFailure + "\r\n"))
        << r.Console.substr(r.Console.size() > 200 ? r.Console.size() - 200 : 0);
    EXPECT_EQ(ReadWholeFile(mount_ + "/out.res"), old);
    EXPECT_FALSE(PathExists(mount_ + "/out.res-journal"));
    for (const auto& entry : std::filesystem::directory_iterator(mount_))
      std::filesystem::remove_all(entry.path());
  }
}

TEST_F(FullFileSystemTest, AStreamWriteThatRunsOutOfRoomLeavesTheOldStreamFile) {
  std::string old = StringListRecord(NumberedLines("old", 50));
  WriteWholeFile(mount_ + "/out.STR", old);
  WriteWholeFile(mount_ + "/big.txt", TextOf(NumberedLines("big", 2000)));
  FillLeaving(1);
  CliCase run;
  run.Args = {"big.txt", "out.STR"};
  run.InFolder = mount_;
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_TRUE(EndsWith(r.Console, std::string("Error: big.txt(2000): ") + kStreamWriteFailure + "\r\n"));
  EXPECT_EQ(ReadWholeFile(mount_ + "/out.STR"), old);
  std::string names = NamesIn(mount_);
  EXPECT_EQ(names.find(".mvk"), std::string::npos) << names;
}

// ---- Kills ----

TEST_F(SafeOutputTest, AKillAtAnyFileCallOfAStoreLosesNoOldItem) {
  std::map<std::string, std::string> records;
  std::string old = FileOfItems(50, &records);
  WriteWholeFile(At("big.txt"), TextOf(NumberedLines("big", 6000)));
  WriteWholeFile(At("small.txt"), "probe\r\n");
  WriteWholeFile(At("out.res"), old);
  CliCase whole;
  whole.Args = {"big.txt", "out.res", "Item7"};
  whole.InFolder = folder_.Path();
  whole.RecordCalls = true;
  CliResult recorded = RunCli(whole);
  ASSERT_EQ(recorded.ExitCode, 0);
  // A stop, as a kill would stop the run, before each of its file calls but
  // its reads and writes, and before forty of those spread over the run.
  for (long at : CallsToStopAt(recorded.FileCalls, 40)) {
    std::string trial = "stopped before " + recorded.FileCalls[static_cast<std::size_t>(at - 1)];
    WriteWholeFile(At("out.res"), old);
    CliCase run = whole;
    run.Faults = "stop:any:" + std::to_string(at);
    EXPECT_EQ(RunCli(run).TermSignal, SIGKILL) << trial;
    // The next run settles what the killed one left, and stores its own.
    CliCase next;
    next.Args = {"small.txt", "out.res", "Probe"};
    next.InFolder = folder_.Path();
    CliResult after = RunCli(next);
    ASSERT_EQ(after.ExitCode, 0) << trial << ": " << after.Console;
    std::map<std::string, std::string> items = ItemsOf(ReadWholeFile(At("out.res")));
    EXPECT_EQ(HexDump(items["Probe"]), HexDump(StringListRecord({"probe"}))) << trial;
    for (const auto& [key, record] : records) {
      if (key == "Item7" && items[key] != record) {
        // The killed store finished before the kill: its item stands whole.
        EXPECT_EQ(HexDump(items[key]), HexDump(StringListRecord(NumberedLines("big", 6000)))) << trial;
        continue;
      }
      EXPECT_EQ(HexDump(items[key]), HexDump(record)) << trial << ", " << key;
    }
    EXPECT_FALSE(PathExists(At("out.res-journal")));
  }
}

// ---- Outputs that are not the run's to write ----

struct RefusalCase {
  const char* Name;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Files;
  std::function<void(const std::string&)> Prepare;
  std::string Diagnostic;
};

TEST(SafeOutputRefusalTest, TheTextFileItselfIsNeverTheOutput) {
  const std::string notes = "first line\r\nsecond line\r\n";
  std::vector<RefusalCase> cases = {
      {"the same name",
       {"notes.txt", "notes.txt"},
       {{"notes.txt", notes}},
       {},
       "Error:  Output file notes.txt is the text file itself."},
      {"another spelling of the name",
       {"notes.txt", "./notes.txt"},
       {{"notes.txt", notes}},
       {},
       "Error:  Output file ./notes.txt is the text file itself."},
      {"a stream file as its own default output",
       {"self.STR"},
       {{"self.STR", notes}},
       {},
       "Error:  Output file self.STR is the text file itself."},
      {"a resource name for the text file",
       {"notes.res", "notes.res"},
       {{"notes.res", notes}},
       {},
       "Error:  Output file notes.res is the text file itself."},
      {"a symbolic link to the text file",
       {"notes.txt", "link.STR"},
       {{"notes.txt", notes}},
       [](const std::string& folder) { ::symlink("notes.txt", (folder + "/link.STR").c_str()); },
       "Error:  Output file link.STR is the text file itself."},
      {"a hard link to the text file",
       {"notes.txt", "hard.res"},
       {{"notes.txt", notes}},
       [](const std::string& folder) {
         ::link((folder + "/notes.txt").c_str(), (folder + "/hard.res").c_str());
       },
       "Error:  Output file hard.res is the text file itself."},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.Name);
    CliCase run;
    run.Args = c.Args;
    run.Files = c.Files;
    run.Prepare = c.Prepare;
    CliCase unrun;  // the same files, made by the same steps, with no run
    unrun.Files = c.Files;
    unrun.Prepare = c.Prepare;
    unrun.Program = "/bin/true";
    CliResult before = run.Prepare ? RunCli(unrun) : CliResult{};
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Console.substr(0, c.Diagnostic.size()), c.Diagnostic) << r.Console;
    if (run.Prepare) {
      EXPECT_EQ(r.FilesAfter, before.FilesAfter);
    } else {
      EXPECT_EQ(r.FilesAfter, c.Files);
    }
  }
}

// An executable image of `size` bytes with its page fields and the
// relocation table offset; the field at 0x3C names a new header.
std::string Executable(int size, int relocationOffset, int newHeader = 0) {
  return ExecutableImage(size, relocationOffset, newHeader, "abcdefghijklmnopqrstuvwxyz");
}

TEST(SafeOutputRefusalTest, AWalkIntoAnExecutableOrPastTheEndFailsTheOpenAndWritesNothing) {
  // "LE" at the new-style header: no image whose end the walk knows.
  std::string le = Executable(0x400, 0x40, 0x80);
  le.replace(0x80, 4, std::string("LE\0\0", 4));
  std::vector<std::pair<const char*, std::string>> cases = {
      {"an LE executable", le},
      {"an image followed by other data", Executable(1000, 0x1C) + "these bytes are no resource part"},
      {"an image that runs past the end", Executable(3000, 0x1C).substr(0, 1200)},
      {"an overlay block past the end", "FBOV" + Le32(100000000)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    CliCase run;
    run.Args = {"help", "prog.res"};
    run.Files = {{"help.TXT", "Hello\r\n"}, {"prog.res", bytes}};
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(EndsWith(r.Console, std::string("Error: help.TXT(1): ") + kOpenFailure + "\r\n"))
        << r.Console;
    EXPECT_EQ(HexDump(r.FilesAfter["prog.res"]), HexDump(bytes));
    EXPECT_EQ(r.FilesAfter.size(), 2u);
  }
}

// ---- How a replaced stream file keeps what it was ----

TEST_F(SafeOutputTest, AReplacedStreamFileKeepsItsPermissionBitsAndItsLink) {
  std::string record = StringListRecord({"Hello"});
  ASSERT_EQ(::mkdir(At("real").c_str(), 0755), 0);
  WriteWholeFile(At("real/data.STR"), StringListRecord({"old and longer than the new record"}));
  ::chmod(At("real/data.STR").c_str(), 0604);
  ASSERT_EQ(::symlink("real/data.STR", At("out.STR").c_str()), 0);
  WriteWholeFile(At("help.TXT"), "Hello\r\n");
  CliCase run;
  run.Args = {"help", "out.STR"};
  run.InFolder = folder_.Path();
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.FilesAfter["out.STR@"], "real/data.STR");
  EXPECT_EQ(HexDump(r.FilesAfter["real/data.STR"]), HexDump(record));
  struct stat info {};
  ::stat(At("real/data.STR").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_EQ(NamesIn(At("real")), "data.STR");
}

// A write over the name could be cut short by a full disk, a file-size
// limit or a kill, and leave the file half written: the run refuses it.
TEST(SafeOutputInPlaceTest, AFileInAFolderTheRunMayNotWriteIsRefusedAndLeftAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  for (ConsoleKind console : {ConsoleKind::File, ConsoleKind::Terminal}) {
    CliCase run;
    run.Args = {"help", "locked/out.STR"};
    run.Files = {{"help.TXT", "Hello\r\n"},
                 {"locked/out.STR", StringListRecord({"old bytes, longer than the record"})}};
    run.RunAsUid = 65534;
    run.Console = console;
    run.Prepare = [](const std::string& folder) {
      ::chmod((folder + "/locked").c_str(), 0755);
      ::chmod((folder + "/locked/out.STR").c_str(), 0666);
      ::chmod((folder + "/help.TXT").c_str(), 0644);
    };
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1) << r.Console;
    EXPECT_NE(
        r.Console.find("Warning: help.TXT(1): No new file can be made beside locked/out.STR (Permission "
                       "denied), and a write over it could leave it half written: it is left as it was. "
                       "\r\nError: help.TXT(1): On writing the stream file ! \r\n"),
        std::string::npos)
        << r.Console;
    std::map<std::string, std::string> expected = run.Files;
    expected["locked/"] = "";
    EXPECT_EQ(r.FilesAfter, expected);
  }
}

// ---- Pending stores as the dump and the next run see them ----

TEST_F(SafeOutputTest, APendingStoreIsShownByTheDumpAsTheNextRunRollsItBack) {
  std::string old = FileOfItems(3);
  WriteWholeFile(At("out.res"), old);
  WriteWholeFile(At("big.txt"), TextOf(NumberedLines("big", 3000)));
  WriteWholeFile(At("small.txt"), "probe\r\n");
  CliCase dump;
  dump.Program = MARVEK_DUMP_BINARY;
  dump.Args = {"list", "out.res"};
  dump.InFolder = folder_.Path();
  CliResult before = RunCli(dump);
  ASSERT_EQ(before.ExitCode, 0);
  // A run stopped in the middle of its store, as a kill would stop it: at
  // the last of its writes into the file itself, the header's, with record,
  // index and trailer written.
  CliCase run;
  run.Args = {"big.txt", "out.res", "Item1"};
  run.InFolder = folder_.Path();
  run.RecordCalls = true;
  CliResult whole = RunCli(run);
  ASSERT_EQ(whole.ExitCode, 0) << whole.Console;
  long writes = 0;
  for (const std::string& call : whole.FileCalls)
    writes += call.rfind("write " + At("out.res") + " ", 0) == 0;
  ASSERT_GE(writes, 2);
  WriteWholeFile(At("out.res"), old);
  run.Faults = "stop:write:" + std::to_string(writes) + "@/out.res";
  CliResult stopped = RunCli(run);
  ASSERT_EQ(stopped.TermSignal, SIGKILL) << stopped.Console;
  ASSERT_TRUE(PathExists(At("out.res-journal")));
  ASSERT_NE(ReadWholeFile(At("out.res")), old);
  std::string touched = ReadWholeFile(At("out.res"));
  CliResult shown = RunCli(dump);
  EXPECT_EQ(shown.ExitCode, 0);
  EXPECT_EQ(shown.Console, before.Console);
  EXPECT_EQ(
      shown.ErrorOutput,
      "marvek-dump: out.res: an unfinished store is pending: shown as its rollback journal out.res-journal "
      "will leave the file at the next store into it\n");
  EXPECT_EQ(ReadWholeFile(At("out.res")), touched);
  EXPECT_TRUE(PathExists(At("out.res-journal")));
  CliCase next;
  next.Args = {"small.txt", "other.res"};
  next.InFolder = folder_.Path();
  EXPECT_EQ(RunCli(next).ExitCode, 0);
  EXPECT_EQ(ReadWholeFile(At("out.res")), touched);  // another file's run leaves it alone
  next.Args = {"small.txt", "out.res", "Probe"};
  EXPECT_EQ(RunCli(next).ExitCode, 0);
  std::map<std::string, std::string> items = ItemsOf(ReadWholeFile(At("out.res")));
  std::map<std::string, std::string> records;
  FileOfItems(3, &records);
  for (const auto& [key, record] : records) EXPECT_EQ(HexDump(items[key]), HexDump(record)) << key;
  EXPECT_EQ(items.size(), 4u) << HexDump(ReadWholeFile(At("out.res")));
  EXPECT_FALSE(PathExists(At("out.res-journal")));
}

TEST_F(SafeOutputTest, ADamagedJournalIsNotAppliedAndTheRunSaysWhatItFound) {
  std::string old = FileOfItems(3);
  WriteWholeFile(At("out.res"), old);
  WriteWholeFile(At("out.res-journal"), "MVKJRNL\x02 cut short");
  WriteWholeFile(At("small.txt"), "probe\r\n");
  CliCase run;
  run.Args = {"small.txt", "out.res", "Probe"};
  run.InFolder = folder_.Path();
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(
      r.Console.find("Warning: small.txt(1): The rollback journal out.res-journal was cut short and has been "
                     "removed without being applied. \r\n"),
      std::string::npos)
      << r.Console;
  std::map<std::string, std::string> items = ItemsOf(ReadWholeFile(At("out.res")));
  EXPECT_EQ(items.size(), 4u);
  EXPECT_FALSE(PathExists(At("out.res-journal")));
}

}  // namespace
}  // namespace marvek::testing

namespace marvek::testing {
namespace {

TEST(SafeOutputJournalNameTest, AFileOfTheUsersUnderTheJournalsNameIsNeitherReadNorWrittenOver) {
  CliCase run;
  run.Args = {"small.txt", "out.res", "Probe"};
  run.Files = {
      {"small.txt", "probe\r\n"}, {"out.res", FileOfItems(2)}, {"out.res-journal", "notes of the user\n"}};
  run.Console = ConsoleKind::Terminal;
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Console.find(
                "Warning: small.txt(1): The file out.res-journal stands where the rollback journal of the "
                "resource file goes; it is left as it is. \r\n"
                "Error: small.txt(1): On opening the resource file ! \r\n"),
            std::string::npos)
      << r.Console;
  EXPECT_EQ(r.FilesAfter, run.Files);
}

}  // namespace
}  // namespace marvek::testing

namespace marvek::testing {
namespace {

// A failing folder sync or journal removal, in each place a run makes one:
// what the run says, what it leaves, and that the next run keeps every old
// item.
struct FolderFaultCase {
  const char* Name;
  const char* Faults;
  bool Pending;  // a store stopped part way has left its journal
  int ExitCode;
  const char* Error;  // the diagnostic, or "" for none
  bool NewItem;       // the file holds the new item afterwards
  bool JournalLeft;
};

TEST(SafeOutputFolderFaultTest, AFailingFolderSyncOrJournalRemovalIsToldAndLosesNoOldItem) {
  const std::vector<FolderFaultCase> cases = {
      {"the sync that makes the journal last", "fail:folder-sync:1:EIO", false, 1,
       "On writing the resource file ! ", false, false},
      {"the sync after the journal is removed (the store is whole)", "fail:folder-sync:2:EIO", false, 1,
       "On writing the resource file ! ", true, false},
      {"the sync after the rollback's removal", "fail:sync:1:EIO@/out.res;fail:folder-sync:2:EIO", false, 1,
       "On writing the resource file ! ", false, false},
      {"the removal that completes the store", "fail:unlink:1:EIO@-journal", false, 1,
       "On writing the resource file ! ", false, false},
      {"that removal and the rollback's", "fail:unlink:*:EIO@-journal", false, 1,
       "On writing the resource file ! ", false, true},
      {"the sync after the next run settles a journal", "fail:folder-sync:1:EIO", true, 1,
       "On opening the resource file ! ", false, false},
      {"the removal when the next run settles a journal", "fail:unlink:1:EIO@-journal", true, 1,
       "On opening the resource file ! ", false, true},
  };
  std::map<std::string, std::string> records;
  std::string old = FileOfItems(3, &records);
  std::string text = TextOf(NumberedLines("new", 50));
  for (const FolderFaultCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchFolder folder;
    ASSERT_TRUE(folder.Made());
    WriteWholeFile(folder / "out.res", old);
    WriteWholeFile(folder / "new.txt", text);
    WriteWholeFile(folder / "small.txt", "probe\r\n");
    CliCase run;
    run.Args = {"new.txt", "out.res", "New"};
    run.InFolder = folder.Path();
    if (c.Pending) {
      run.Faults = "stop:write:2@/out.res";  // record, index and trailer written, the header not
      ASSERT_EQ(RunCli(run).TermSignal, SIGKILL);
      ASSERT_TRUE(PathExists(folder / "out.res-journal"));
    }
    run.Faults = c.Faults;
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Console;
    if (c.Error[0] != '\0') {
      EXPECT_TRUE(EndsWith(r.Console, std::string("Error: new.txt(50): ") + c.Error + "\r\n")) << r.Console;
    } else {
      EXPECT_EQ(r.Console.find("Error"), std::string::npos) << r.Console;
    }
    std::map<std::string, std::string> items = ItemsOf(ReadWholeFile(folder / "out.res"));
    EXPECT_EQ(items.count("New"), c.NewItem ? 1u : 0u);
    EXPECT_EQ(PathExists(folder / "out.res-journal"), c.JournalLeft);
    // The next run settles what is left and stores its own item.
    CliCase next;
    next.Args = {"small.txt", "out.res", "Probe"};
    next.InFolder = folder.Path();
    ASSERT_EQ(RunCli(next).ExitCode, 0);
    items = ItemsOf(ReadWholeFile(folder / "out.res"));
    for (const auto& [key, record] : records) EXPECT_EQ(HexDump(items[key]), HexDump(record)) << key;
    EXPECT_EQ(items.size(), records.size() + (c.NewItem ? 2u : 1u));
    EXPECT_FALSE(PathExists(folder / "out.res-journal"));
  }
}

std::string CallsBefore(const std::vector<std::string>& calls, std::size_t at) {
  std::string text;
  for (std::size_t i = at < 4 ? 0 : at - 4; i <= at && i < calls.size(); ++i) text += calls[i] + "\n";
  return text;
}

// The last folder sync of a store makes it last: after the journal's
// removal, or after a new file got its name. Where it fails the file holds
// the store whole, but a power cut could bring the journal back (and the
// next open take the store back) or lose the name: the run says so and
// fails, as for a stream file, and leaves the stored file and nothing else.
TEST(SafeOutputFolderFaultTest, AFailingFolderSyncThatEndsAStoreIsToldAndKeepsTheStore) {
  struct Case {
    const char* Name;
    bool Existing;
    const char* Made;  // the start of the call that sync makes last, two calls or fewer before it
  };
  const Case cases[] = {
      {"into an existing file, after its journal is removed", true, "unlink "},
      {"into a new file, after it got its name", false, "link "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CliCase run;
    run.Args = {"new.txt", "out.res", "New"};
    run.Files = {{"new.txt", TextOf(NumberedLines("new", 3))}};
    if (c.Existing) run.Files["out.res"] = FileOfItems(3);
    run.RecordCalls = true;
    CliResult whole = RunCli(run);
    ASSERT_EQ(whole.ExitCode, 0) << whole.Console;
    // The run's last folder sync, by its count among the folder syncs.
    auto [syncs, last] = CallsStartingWith(whole.FileCalls, "folder-sync ");
    ASSERT_GT(syncs, 0);
    ASSERT_GT(last, 0u);
    bool made = false;
    for (std::size_t i = last < 2 ? 0 : last - 2; i < last; ++i) {
      const std::string& call = whole.FileCalls[i];
      made |= call.rfind(c.Made, 0) == 0 &&
              call.find(c.Existing ? "/out.res-journal = 0" : "-> ") != std::string::npos;
    }
    EXPECT_TRUE(made) << CallsBefore(whole.FileCalls, last);

    run.RecordCalls = false;
    run.Faults = "fail:folder-sync:" + std::to_string(syncs) + ":EIO";
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1);
    // The diagnostics come out at once, ahead of the banner and progress
    // a short run still holds, as for every failing store.
    EXPECT_EQ(
        r.Console,
        "Warning: new.txt(3): The resource file out.res is written, but its folder could not be synced: "
        "the change is made but may not survive a power cut: " +
            std::string(std::strerror(EIO)) + ". \r\nError: new.txt(3): On writing the resource file ! \r\n" +
            whole.Console);
    EXPECT_EQ(r.FilesAfter, whole.FilesAfter) << "the store whole, no journal and no hidden file";
  }
}

TEST(SafeOutputFolderFaultTest, AFailingFolderSyncAfterAStreamFileIsRenamedIsToldAndLeavesNoHiddenFile) {
  CliCase run;
  run.Args = {"help", "out.STR"};
  run.Files = {{"help.TXT", "Hello\r\n"}, {"out.STR", StringListRecord({"old bytes"})}};
  run.Faults = "fail:folder-sync:1:EIO";
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  // The rename was made: the new file stands whole, but its name may not
  // outlive a power cut, which is what the run says.
  EXPECT_TRUE(EndsWith(
      r.Console, std::string("Warning: help.TXT(1): The stream file out.STR is written, but its folder "
                             "could not be synced: the change is made but may not survive a power cut: ") +
                     std::strerror(EIO) + ". \r\nError: help.TXT(1): " + kStreamWriteFailure + "\r\n"))
      << r.Console;
  std::map<std::string, std::string> expected = {{"help.TXT", "Hello\r\n"},
                                                 {"out.STR", StringListRecord({"Hello"})}};
  EXPECT_EQ(r.FilesAfter, expected);
  bool synced = false;
  for (const std::string& call : r.FileCalls) synced |= call.rfind("folder-sync ", 0) == 0;
  EXPECT_TRUE(synced);
}

}  // namespace
}  // namespace marvek::testing

namespace marvek::testing {
namespace {

// Each step of a store, a rollback and a stream-file replacement is made to
// last (its file synced, then its folder) before the step that counts on it:
// the order of the run's file calls as the seam saw them.
class CallOrder {
 public:
  CallOrder(std::vector<std::string> calls, std::string folder)
      : calls_(std::move(calls)), folder_(std::move(folder)) {}
  // The first call from `from` on that starts with kind and names the path
  // (relative to the folder; "" for the folder itself); npos when none.
  std::size_t Next(const std::string& kind, const std::string& path, std::size_t from = 0) const {
    std::string start = kind + " " + folder_ + (path.empty() ? "" : "/" + path) + " ";
    for (std::size_t i = from; i < calls_.size(); ++i)
      if (calls_[i].rfind(start, 0) == 0) return i;
    return std::string::npos;
  }
  std::size_t Last(const std::string& kind, const std::string& path, std::size_t before) const {
    std::size_t found = std::string::npos;
    for (std::size_t i = Next(kind, path); i < before; i = Next(kind, path, i + 1)) found = i;
    return found;
  }
  std::string Text() const {
    std::string text;
    for (const std::string& call : calls_) text += call + "\n";
    return text;
  }

 private:
  std::vector<std::string> calls_;
  std::string folder_;
};

constexpr std::size_t kNone = std::string::npos;

TEST(SafeOutputCallOrderTest, AStoreMakesItsJournalLastBeforeItTouchesTheFileAndTheFileBeforeTheJournalGoes) {
  CliCase run;
  run.Args = {"new.txt", "out.res", "New"};
  run.Files = {{"new.txt", TextOf(NumberedLines("new", 50))}, {"out.res", FileOfItems(3)}};
  run.RecordCalls = true;
  CliResult r = RunCli(run);
  ASSERT_EQ(r.ExitCode, 0);
  CallOrder order(r.FileCalls, r.Folder);
  std::size_t touched = order.Next("write", "out.res");
  ASSERT_NE(touched, kNone) << order.Text();
  std::size_t journalSynced = order.Last("sync", "out.res-journal", touched);
  ASSERT_NE(journalSynced, kNone) << order.Text();
  EXPECT_EQ(order.Next("write", "out.res-journal", journalSynced), kNone) << order.Text();
  std::size_t journalNamed = order.Next("folder-sync", "", journalSynced);
  EXPECT_LT(journalNamed, touched) << order.Text();
  std::size_t removed = order.Next("unlink", "out.res-journal", touched);
  ASSERT_NE(removed, kNone) << order.Text();
  std::size_t fileSynced = order.Last("sync", "out.res", removed);
  ASSERT_NE(fileSynced, kNone) << order.Text();
  EXPECT_LT(order.Last("write", "out.res", removed), fileSynced) << order.Text();
  EXPECT_GT(fileSynced, touched) << order.Text();
  EXPECT_NE(order.Next("folder-sync", "", removed), kNone) << order.Text();
}

TEST(SafeOutputCallOrderTest, ARollbackMakesTheRestoredFileLastBeforeItRemovesTheJournal) {
  CliCase run;
  run.Args = {"new.txt", "out.res", "New"};
  run.Files = {{"new.txt", TextOf(NumberedLines("new", 50))}, {"out.res", FileOfItems(3)}};
  run.Faults = "fail:write:2:EIO@/out.res";
  CliResult r = RunCli(run);
  ASSERT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.FilesAfter["out.res"], FileOfItems(3));
  CallOrder order(r.FileCalls, r.Folder);
  std::size_t failed = order.Next("write", "out.res");
  failed = order.Next("write", "out.res", failed + 1);
  ASSERT_NE(failed, kNone) << order.Text();
  std::size_t removed = order.Next("unlink", "out.res-journal", failed);
  ASSERT_NE(removed, kNone) << order.Text();
  std::size_t restored = order.Last("write", "out.res", removed);
  EXPECT_GT(restored, failed) << order.Text();
  std::size_t synced = order.Last("sync", "out.res", removed);
  ASSERT_NE(synced, kNone) << order.Text();
  EXPECT_GT(synced, restored) << order.Text();
  EXPECT_NE(order.Next("folder-sync", "", removed), kNone) << order.Text();
}

TEST(SafeOutputCallOrderTest, AStreamFileIsWholeAndSyncedBeforeItsRenameAndItsFolderSyncedAfter) {
  CliCase run;
  run.Args = {"help", "out.STR"};
  run.Files = {{"help.TXT", "Hello\r\n"}, {"out.STR", StringListRecord({"old bytes"})}};
  run.RecordCalls = true;
  CliResult r = RunCli(run);
  ASSERT_EQ(r.ExitCode, 0);
  CallOrder order(r.FileCalls, r.Folder);
  std::size_t renamed = 0;
  while (renamed < r.FileCalls.size() && r.FileCalls[renamed].rfind("rename ", 0) != 0) ++renamed;
  ASSERT_LT(renamed, r.FileCalls.size()) << order.Text();
  std::string hidden = r.FileCalls[renamed].substr(std::string("rename " + r.Folder + "/").size());
  hidden = hidden.substr(0, hidden.find(' '));
  EXPECT_NE(r.FileCalls[renamed].find(" -> " + r.Folder + "/out.STR "), std::string::npos);
  // The new file is written without a name (its descriptor's path is
  // "#<inode> (deleted)") and linked to the hidden name just before the
  // rename.
  std::size_t linked = renamed;
  while (linked > 0 && r.FileCalls[linked].find(" -> " + r.Folder + "/" + hidden + " ") == std::string::npos)
    --linked;
  ASSERT_EQ(r.FileCalls[linked].rfind("link " + r.Folder + "/", 0), 0u) << order.Text();
  std::string unnamed = r.FileCalls[linked].substr(std::string("link " + r.Folder + "/").size());
  unnamed = unnamed.substr(0, unnamed.find(" -> "));
  std::size_t synced = order.Last("sync", unnamed, linked);
  ASSERT_NE(synced, kNone) << order.Text();
  EXPECT_LT(order.Last("write", unnamed, linked), synced) << order.Text();
  EXPECT_NE(order.Next("folder-sync", "", renamed), kNone) << order.Text();
}

}  // namespace
}  // namespace marvek::testing
