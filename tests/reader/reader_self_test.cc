// SPDX-License-Identifier: MIT
// A C program built here (self_reader.c) with its texts stored behind its
// own image by marvek-res: it still runs, opens itself with
// marvek_open_self and reads the bytes marvek-dump text shows, through
// later stores, a compaction, a removal and a build; the image in front of
// the part stays byte for byte and keeps its mode. A program that runs is
// refused by every writer, and left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "marvek/marvek.hpp"
#include "support/cli_runner.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

CliResult RunIn(const std::string& folder, const std::string& program, std::vector<std::string> args) {
  CliCase run;
  run.Program = program;
  run.Args = std::move(args);
  run.InFolder = folder;
  return RunCli(run);
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string Key(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "Key%03d", i);
  return key;
}

// Texts t000..t099 of 1 to 5 lines, high bytes in some, and the item list
// that stores them under Key000..Key099; generation 1 and later ones give
// other lines.
std::string WriteTexts(const ScratchFolder& folder, int count, int generation, int first = 0) {
  std::string list;
  for (int i = first; i < first + count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "t%03d-%d.txt", i, generation);
    std::string text;
    for (int line = 0; line <= i % 5; ++line) {
      text += "text " + std::to_string(i) + " of generation " + std::to_string(generation) + ", line " +
              std::to_string(line) + (i % 7 == 0 ? " \xC3\xA4\xFF" : "") + "\r\n";
    }
    WriteWholeFile(folder / name, text);
    list += std::string(name) + "\t" + Key(i) + "\n";
  }
  WriteWholeFile(folder / "items.list", list);
  return list;
}

class SelfReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    image_ = ReadWholeFile(MARVEK_SELF_READER);
    ASSERT_GT(image_.size(), 1000u);
    ASSERT_EQ(image_.substr(0, 4),
              "\x7F"
              "ELF");
    WriteWholeFile(Program(), image_);
    ASSERT_EQ(::chmod(Program().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Elsewhere().c_str(), 0700), 0);
  }

  // An empty folder to run the readers in: the runner lists every file
  // left in its folder after each run.
  std::string Elsewhere() const { return folder_ / "elsewhere"; }

  std::string Program() const { return folder_ / "prog"; }

  void Store(const char* command, std::vector<std::string> args) {
    args.insert(args.begin(), {command, "prog"});
    CliResult r = RunIn(folder_.Path(), MARVEK_RES_BINARY, args);
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    ASSERT_EQ(r.ErrorOutput, "");
  }

  // The program reads its own keys and texts, and they are what the dump
  // shows of the file; its image stands in front of the part unchanged.
  void ExpectReadsItself(const std::vector<std::string>& keys, const char* after) {
    SCOPED_TRACE(after);
    std::string file = ReadWholeFile(Program());
    ASSERT_GT(file.size(), image_.size());
    EXPECT_TRUE(file.compare(0, image_.size(), image_) == 0) << "the image changed";
    EXPECT_EQ(file.substr(image_.size(), 4), "FBPR");
    EXPECT_EQ(ModeOf(Program()), 0755u);

    CliResult listed = RunIn(Elsewhere(), Program(), {});
    ASSERT_EQ(listed.ExitCode, 0) << listed.ErrorOutput;
    std::string wantKeys = std::to_string(keys.size()) + "\n";
    for (const std::string& key : keys) wantKeys += key + "\n";
    EXPECT_EQ(listed.Console, wantKeys);

    std::string dumped;
    for (const std::string& key : keys) {
      CliResult dump = RunIn(Elsewhere(), MARVEK_DUMP_BINARY, {"text", Program(), key});
      ASSERT_EQ(dump.ExitCode, 0) << dump.ErrorOutput;
      dumped += dump.Console;
    }
    CliResult read = RunIn(Elsewhere(), Program(), keys);
    ASSERT_EQ(read.ExitCode, 0) << read.ErrorOutput;
    EXPECT_EQ(read.Console, dumped);
    EXPECT_GT(dumped.size(), keys.size() * 20);
  }

  ScratchFolder folder_;
  std::string image_;
};

TEST_F(SelfReaderTest, AProgramReadsTheTextsStoredBehindItAsTheDumpShowsThem) {
  // Without a part the program opens itself and finds none.
  CliResult bare = RunIn(Elsewhere(), Program(), {});
  EXPECT_EQ(bare.ExitCode, 1);
  EXPECT_EQ(bare.ErrorOutput,
            "self_reader: not a resource or stream file: an executable image with no resource part (the walk "
            "stops at offset " +
                std::to_string(image_.size() - 8) + ") (MARVEK_E_NOT_MARVEK)\n");

  WriteTexts(folder_, 100, 1);
  Store("add", {"--items", "items.list"});
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back(Key(i));
  ExpectReadsItself(keys, "100 items added");

  // A second store: ten texts replaced, five new keys.
  WriteTexts(folder_, 10, 2, 40);
  Store("add", {"--items", "items.list"});
  WriteTexts(folder_, 5, 3, 100);
  Store("add", {"--items", "items.list"});
  for (int i = 100; i < 105; ++i) keys.push_back(Key(i));
  ExpectReadsItself(keys, "a second and a third store");

  std::size_t grown = ReadWholeFile(Program()).size();
  Store("compact", {});
  EXPECT_LT(ReadWholeFile(Program()).size(), grown);
  ExpectReadsItself(keys, "compact");

  Store("remove", {"Key000", "Key050"});
  keys.erase(keys.begin() + 50);
  keys.erase(keys.begin());
  ExpectReadsItself(keys, "remove");

  // A build makes the part anew behind the image it keeps.
  WriteTexts(folder_, 3, 4, 7);
  Store("build", {"--items", "items.list"});
  ExpectReadsItself({Key(7), Key(8), Key(9)}, "build");
}

// The reading library's C++ interface on the test program itself, which has
// no part: the walk passes its ELF header to the end of the file.
TEST(SelfOpenTest, TheTestProgramOpensItselfAndHoldsNoPart) {
  std::string self = ReadWholeFile("/proc/self/exe");
  ASSERT_EQ(self.substr(0, 4),
            "\x7F"
            "ELF");
  auto file = File::OpenSelf();
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().code, MARVEK_E_NOT_MARVEK);
  // It stops at the last 8 bytes, which are no trailer.
  EXPECT_EQ(file.error().offset, static_cast<std::int64_t>(self.size()) - 8);

  marvek_file* handle = reinterpret_cast<marvek_file*>(1);
  marvek_error error{};
  EXPECT_EQ(marvek_open_self(&handle, &error), MARVEK_E_NOT_MARVEK);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(marvek_open_self(nullptr, &error), MARVEK_E_ARGUMENT);
}

// A program started from the file: every writer is refused by the system
// (ETXTBSY, "Text file busy"), tells it, and leaves the file as it was.
TEST_F(SelfReaderTest, ARunningProgramIsRefusedByEveryWriterAndLeftAsItWas) {
  WriteTexts(folder_, 3, 1);
  Store("add", {"--items", "items.list"});
  std::string before = ReadWholeFile(Program());
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(input[0], 0);
    ::close(input[1]);
    ::execl(Program().c_str(), "prog", "--wait", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  // The program runs once its file can no longer be opened for writing.
  int probe = -1;
  for (int tries = 0; tries < 500; ++tries) {
    probe = ::open(Program().c_str(), O_WRONLY);
    if (probe < 0 && errno == ETXTBSY) break;
    if (probe >= 0) ::close(probe);
    ::usleep(10000);
  }
  bool busy = probe < 0 && errno == ETXTBSY;
  if (busy) {
    WriteWholeFile(folder_ / "help.TXT", "Hello\r\n");
    struct Writer {
      std::string Program;
      std::vector<std::string> Args;
      std::string Told;
    };
    const std::string res = "marvek-res: prog: cannot be opened: Text file busy\n";
    std::vector<Writer> writers = {
        {MARVEK_RES_BINARY,
         {"add", "prog", "--items", "items.list"},
         "marvek-res: prog: cannot be opened: Text file busy; the file is unchanged\n"},
        {MARVEK_RES_BINARY, {"compact", "prog"}, res},
        {MARVEK_RES_BINARY, {"remove", "prog", "Key001"}, res},
        {MARVEK_RES_BINARY, {"build", "prog", "--items", "items.list"}, res},
    };
    // marvek stores into a file named .res: a second name of the program.
    ASSERT_EQ(::link(Program().c_str(), (folder_ / "prog.res").c_str()), 0);
    writers.push_back(
        {MarvekPath(),
         {"help", "prog.res"},
         "Warning: help.TXT(1): The resource file prog.res cannot be opened: Text file busy. \r\n"
         "Error: help.TXT(1): On opening the resource file ! \r\n"});
    for (const Writer& w : writers) {
      SCOPED_TRACE(w.Args[0]);
      CliResult r = RunIn(folder_.Path(), w.Program, w.Args);
      EXPECT_EQ(r.ExitCode, 1);
      if (w.Program == MarvekPath()) {
        EXPECT_EQ(r.Console.rfind(w.Told, 0), 0u) << r.Console;
      } else {
        EXPECT_EQ(r.ErrorOutput, w.Told);
      }
      EXPECT_TRUE(ReadWholeFile(Program()) == before) << "the file changed";
      EXPECT_EQ(ModeOf(Program()), 0755u);
    }
  }
  ::close(input[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (!busy) GTEST_SKIP() << "this system lets a running program's file be opened for writing";
}

}  // namespace
}  // namespace marvek::testing
