// SPDX-License-Identifier: MIT
// marvek_changed over files the built tools change: a handle opened by path
// or on a descriptor tells a store of marvek and of marvek-res add, a
// compact, remove and build (a new file under the name), a file renamed
// over the name and a removal; a read, and a compact that finds nothing to
// do, change nothing. The reopen pattern leaves the old handle reading what
// it read. File::Changed says the same in C++.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "marvek/marvek.hpp"
#include "support/cli_runner.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

void RunTool(const ScratchFolder& folder, const std::string& program, const std::vector<std::string>& args) {
  CliCase run;
  run.Program = program;
  run.Args = args;
  run.InFolder = folder.Path();
  CliResult r = RunCli(run);
  ASSERT_EQ(r.ExitCode, 0) << program << " " << args[0] << "\n" << r.Console << r.ErrorOutput;
}

struct ChangeCase {
  const char* Name;
  // Run on the folder, which holds app.res (items Help and Old, Help stored
  // twice so that a compact has work to do), a.txt and b.txt.
  std::function<void(const ScratchFolder&)> Change;
  bool Changed;  // as marvek_changed tells it, by path and by descriptor
};

std::vector<ChangeCase> Cases() {
  return {
      {"Nothing", [](const ScratchFolder&) {}, false},
      {"ReadByTheDump",
       [](const ScratchFolder& f) {
         RunTool(f, MARVEK_DUMP_BINARY, {"print", "app.res"});
       },
       false},
      {"StoreOfMarvek",
       [](const ScratchFolder& f) {
         RunTool(f, MarvekPath(), {"b.txt", "app.res", "New"});
       },
       true},
      {"StoreOfTheSameItem",
       [](const ScratchFolder& f) {
         RunTool(f, MarvekPath(), {"a.txt", "app.res", "Help"});
       },
       true},
      {"AddOfMarvekRes",
       [](const ScratchFolder& f) {
         RunTool(f, MARVEK_RES_BINARY, {"add", "app.res", "b.txt", "B"});
       },
       true},
      {"Compact",
       [](const ScratchFolder& f) {
         RunTool(f, MARVEK_RES_BINARY, {"compact", "app.res"});
       },
       true},
      {"CompactWithNothingToDo",
       [](const ScratchFolder& f) {
         RunTool(f, MARVEK_RES_BINARY, {"compact", "app.res"});
         // The handle opens after this first compact (see the test).
       },
       false},
      {"Remove",
       [](const ScratchFolder& f) {
         RunTool(f, MARVEK_RES_BINARY, {"remove", "app.res", "Old"});
       },
       true},
      {"Build",
       [](const ScratchFolder& f) {
         RunTool(f, MARVEK_RES_BINARY, {"build", "app.res", "a.txt", "Help"});
       },
       true},
      {"RenamedOver",
       [](const ScratchFolder& f) {
         RunTool(f, MarvekPath(), {"a.txt", "other.res", "Help"});
         ASSERT_EQ(std::rename((f / "other.res").c_str(), (f / "app.res").c_str()), 0);
       },
       true},
      {"Removed", [](const ScratchFolder& f) { ASSERT_EQ(::unlink((f / "app.res").c_str()), 0); }, true},
  };
}

class ChangedTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedTest, TellsWhatOpeningAgainWouldSee) {
  const ChangeCase& c = GetParam();
  ScratchFolder folder;
  WriteWholeFile(folder / "a.txt", "help\r\n");
  WriteWholeFile(folder / "b.txt", "bee\r\n");
  RunTool(folder, MarvekPath(), {"b.txt", "app.res", "Help"});
  RunTool(folder, MarvekPath(), {"a.txt", "app.res", "Help"});
  RunTool(folder, MarvekPath(), {"b.txt", "app.res", "Old"});
  // The case whose change finds nothing to do has it done once before.
  if (std::string(c.Name) == "CompactWithNothingToDo") c.Change(folder);

  std::string path = folder / "app.res";
  marvek_error error{};
  marvek_file* byPath = nullptr;
  ASSERT_EQ(marvek_open_path(path.c_str(), &byPath, &error), MARVEK_OK) << error.message;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  marvek_file* byDescriptor = nullptr;
  ASSERT_EQ(marvek_open_fd(fd, 0, 1000, &byDescriptor, &error), MARVEK_OK) << error.message;
  EXPECT_EQ(marvek_changed(byPath), 0);
  EXPECT_EQ(marvek_changed(byDescriptor), 0);

  c.Change(folder);
  int want = c.Changed ? 1 : 0;
  EXPECT_EQ(marvek_changed(byPath), want) << "by path";
  EXPECT_EQ(marvek_changed(byDescriptor), want) << "by descriptor";
  // Asking again tells the same: nothing is taken up by asking.
  EXPECT_EQ(marvek_changed(byPath), want) << "by path, asked again";

  // The handles still read what they read: Help as stored last before.
  size_t index = 0;
  marvek_item* help = nullptr;
  ASSERT_EQ(marvek_find_item(byPath, "Help", 4, &index, &error), MARVEK_OK);
  ASSERT_EQ(marvek_load_list(byPath, index, &help, &error), MARVEK_OK) << error.message;
  const uint8_t* line = nullptr;
  size_t length = 0;
  ASSERT_EQ(marvek_list_line(help, 0, &line, &length), MARVEK_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(line), length), "help");
  marvek_item_free(help);

  // The reopen pattern: a new handle where the file is there, which sees
  // no change of its own.
  marvek_file* fresh = nullptr;
  if (marvek_open_path(path.c_str(), &fresh, &error) == MARVEK_OK) {
    marvek_file* old = byPath;
    byPath = fresh;
    marvek_close(old);
    EXPECT_EQ(marvek_changed(byPath), 0) << "a handle opened after the change";
  } else {
    EXPECT_STREQ(c.Name, "Removed") << error.message;
  }
  marvek_close(byPath);
  marvek_close(byDescriptor);
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ChangedTest, MemoryNeverChangesAndNullIsRefused) {
  ScratchFolder folder;
  WriteWholeFile(folder / "a.txt", "help\r\n");
  RunTool(folder, MarvekPath(), {"a.txt", "app.res", "Help"});
  std::string bytes = ReadWholeFile(folder / "app.res");
  marvek_error error{};
  marvek_file* file = nullptr;
  ASSERT_EQ(marvek_open_memory(bytes.data(), bytes.size(), &file, &error), MARVEK_OK);
  EXPECT_EQ(marvek_changed(file), 0);
  marvek_close(file);
  EXPECT_EQ(marvek_changed(nullptr), -MARVEK_E_ARGUMENT);
}

// A file whose name cannot be looked at any more (a folder on the way
// turned into a file) is told as a removal; a failing stat as an error.
TEST(ChangedTest, NameThatLeadsNowhere) {
  ScratchFolder folder;
  WriteWholeFile(folder / "a.txt", "help\r\n");
  ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0700), 0);
  RunTool(folder, MarvekPath(), {"a.txt", "sub/app.res", "Help"});
  marvek_error error{};
  marvek_file* file = nullptr;
  ASSERT_EQ(marvek_open_path((folder / "sub/app.res").c_str(), &file, &error), MARVEK_OK);
  ASSERT_EQ(std::rename((folder / "sub").c_str(), (folder / "gone").c_str()), 0);
  WriteWholeFile(folder / "sub", "a file where the folder was");
  EXPECT_EQ(marvek_changed(file), 1);
  marvek_close(file);
}

TEST(ChangedTest, CppFace) {
  ScratchFolder folder;
  WriteWholeFile(folder / "a.txt", "help\r\n");
  RunTool(folder, MarvekPath(), {"a.txt", "app.res", "Help"});
  Result<File> texts = File::Open(folder / "app.res");
  ASSERT_TRUE(texts.ok());
  Result<bool> before = texts->Changed();
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(*before);
  RunTool(folder, MarvekPath(), {"a.txt", "app.res", "More"});
  Result<bool> after = texts->Changed();
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(*after);
  EXPECT_EQ(texts->ItemCount(), 1U);
  if (auto fresh = File::Open(folder / "app.res")) *texts = std::move(*fresh);
  EXPECT_EQ(texts->ItemCount(), 2U);
  EXPECT_FALSE(texts->Changed().value());
}

}  // namespace
}  // namespace marvek::testing
