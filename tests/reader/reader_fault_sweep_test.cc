// SPDX-License-Identifier: MIT
// The library's file calls go through the seam, so a test can fail each of
// them: an open by path, a look-up and a load, with every call of the run
// failed in turn, answer a clean code (or, where the failed call was one
// the library can do without, the right lines), leave no descriptor open,
// no byte of the file or its journal changed, and never end the process.
// Under the sanitizer build the same sweep shows that no failure leaks.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "platform/file_calls.h"
#include "support/file_faults.h"
#include "support/scratch_folder.h"
#include "support/stopped_store.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

std::vector<std::string> LinesOf(const std::string& key, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(key + " line " + std::to_string(i));
  return lines;
}

int OpenDescriptors() {
  int count = 0;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  while (::readdir(folder) != nullptr) ++count;
  ::closedir(folder);
  return count;
}

// The open, the look-up of key and the load of its list, as a program of
// the library's users makes them: the code of the first that failed, or
// MARVEK_OK and the lines after it.
struct Outcome {
  marvek_code Code = MARVEK_OK;
  std::string Message;
  std::string Lines;
};

Outcome OpenFindLoad(const std::string& path, const std::string& key) {
  Outcome outcome;
  marvek_error error;
  marvek_file* file = nullptr;
  outcome.Code = marvek_open_path(path.c_str(), &file, &error);
  if (outcome.Code != MARVEK_OK) {
    outcome.Message = error.message;
    return outcome;
  }
  std::size_t index = 0;
  marvek_item* item = nullptr;
  outcome.Code = marvek_find_item(file, key.data(), key.size(), &index, &error);
  if (outcome.Code == MARVEK_OK) outcome.Code = marvek_load_list(file, index, &item, &error);
  if (outcome.Code != MARVEK_OK) {
    outcome.Message = error.message;
  } else {
    for (std::size_t i = 0; i < marvek_list_count(item); ++i) {
      const std::uint8_t* line = nullptr;
      std::size_t length = 0;
      marvek_list_line(item, i, &line, &length);
      outcome.Lines += std::string(reinterpret_cast<const char*>(line), length) + "\n";
    }
  }
  marvek_item_free(item);
  marvek_close(file);
  return outcome;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

struct SweepCase {
  const char* Name;
  bool PendingStore;  // a store stopped before its header, its journal beside the file
};

class ReaderFaultSweepTest : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    path_ = folder_ / "app.res";
    journal_ = path_ + "-journal";
    for (const char* key : {"A", "Help", "Z"}) ASSERT_TRUE(StoreLines(path_, key, LinesOf(key, 5)));
    if (GetParam().PendingStore) {
      std::string old = ReadWholeFile(path_);
      long writes = WritesOfStore(path_, "Help", LinesOf("new", 200));
      // The last write is the header's: stopped there, the store is pending.
      ASSERT_TRUE(StoreStoppedAt(path_, "Help", LinesOf("new", 200), writes));
      ASSERT_NE(ReadWholeFile(path_), old);
      ASSERT_TRUE(PathExists(journal_));
    }
    file_ = ReadWholeFile(path_);
    if (GetParam().PendingStore) journalBytes_ = ReadWholeFile(journal_);
  }
  void TearDown() override { ClearFileFaults(); }

  void ExpectUntouched(const std::string& at) {
    EXPECT_EQ(ReadWholeFile(path_), file_) << at;
    if (GetParam().PendingStore) {
      EXPECT_EQ(ReadWholeFile(journal_), journalBytes_) << at;
    }
  }

  ScratchFolder folder_;
  std::string path_;
  std::string journal_;
  std::string file_;
  std::string journalBytes_;
};

TEST_P(ReaderFaultSweepTest, EveryFailedCallGivesACleanCodeAndChangesNothing) {
  const std::string expected = Joined(LinesOf("Help", 5));
  ClearFileFaults();
  FileCallRecorder recorder;
  recorder.Start();
  Outcome clean = OpenFindLoad(path_, "Help");
  recorder.Stop();
  ASSERT_EQ(clean.Code, MARVEK_OK) << clean.Message;
  ASSERT_EQ(clean.Lines, expected);
  const auto calls = static_cast<long>(recorder.Calls().size());
  // The run is seen whole: its open, its lock and its reads of the file.
  EXPECT_FALSE(recorder.CallsOf(FileCall::Open, "app.res").empty()) << recorder.Describe();
  EXPECT_FALSE(recorder.CallsOf(FileCall::Lock).empty()) << recorder.Describe();
  EXPECT_FALSE(recorder.CallsOf(FileCall::Read).empty()) << recorder.Describe();
  if (GetParam().PendingStore) {
    EXPECT_FALSE(recorder.CallsOf(FileCall::Open, "app.res-journal").empty()) << recorder.Describe();
  }

  int descriptors = OpenDescriptors();
  int refused = 0;
  for (long at = 1; at <= calls; ++at) {
    ClearFileFaults();
    FileFault fault;
    fault.Nth = at;
    fault.Error = EIO;
    ASSERT_TRUE(AddFileFault(fault));
    const std::string where = "call " + std::to_string(at) + " of " + std::to_string(calls) + ": " +
                              DescribeCall(recorder.Calls()[static_cast<std::size_t>(at - 1)]);
    Outcome outcome = OpenFindLoad(path_, "Help");
    ClearFileFaults();
    if (outcome.Code == MARVEK_OK) {
      // A call it can do without (a look for a journal where there is
      // none, the release of the lock): the lines are still the right ones.
      EXPECT_EQ(outcome.Lines, expected) << where;
    } else {
      ++refused;
      EXPECT_EQ(outcome.Code, MARVEK_E_IO) << where << ": " << outcome.Message;
      EXPECT_FALSE(outcome.Message.empty()) << where;
    }
    EXPECT_EQ(OpenDescriptors(), descriptors) << where;
    ExpectUntouched(where);
  }
  // The open, the lock and the reads cannot be done without.
  EXPECT_GE(refused, 3);
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderFaultSweepTest,
                         ::testing::Values(SweepCase{"Plain", false}, SweepCase{"PendingStore", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A file system without record locks refuses them (EINVAL, ENOLCK,
// ENOTSUP): the library's shared lock is then a flock, which a writer
// falling back the same way waits for.
class ReaderLockFallbackTest : public ::testing::TestWithParam<int> {};

TEST_P(ReaderLockFallbackTest, RefusedRecordLocksFallBackToFlock) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = folder / "app.res";
  ASSERT_TRUE(StoreLines(path, "Help", LinesOf("Help", 3)));
  ClearFileFaults();
  FileFault refused;
  refused.Call = FileCall::Lock;
  refused.Nth = 0;
  refused.Error = GetParam();
  ASSERT_TRUE(AddFileFault(refused));
  FileCallRecorder recorder;
  recorder.Start();
  marvek_error error;
  marvek_file* file = nullptr;
  ASSERT_EQ(marvek_open_path(path.c_str(), &file, &error), MARVEK_OK) << error.message;
  recorder.Stop();
  // While the handle reads its index, an exclusive flock elsewhere is
  // refused: the library holds the shared one.
  int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  auto shared = recorder.CallsOf(FileCall::Flock);
  ASSERT_FALSE(shared.empty()) << recorder.Describe();
  EXPECT_EQ(shared.front().Flags, LOCK_SH | LOCK_NB);
  EXPECT_EQ(shared.front().Result, 0);
  std::size_t index = 0;
  EXPECT_EQ(marvek_find_item(file, "Help", 4, &index, &error), MARVEK_OK) << error.message;
  marvek_close(file);
  ClearFileFaults();
  // Once closed, nothing of it is held.
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST_P(ReaderLockFallbackTest, AFlockHeldElsewhereIsWaitedForAndTold) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = folder / "app.res";
  ASSERT_TRUE(StoreLines(path, "Help", LinesOf("Help", 3)));
  int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  ClearFileFaults();
  FileFault refused;
  refused.Call = FileCall::Lock;
  refused.Nth = 0;
  refused.Error = GetParam();
  ASSERT_TRUE(AddFileFault(refused));
  marvek_error error;
  marvek_file* file = nullptr;
  EXPECT_EQ(marvek_open_path_with(path.c_str(), MARVEK_OPEN_NO_WAIT, 0, &file, &error), MARVEK_E_BUSY)
      << error.message;
  EXPECT_EQ(file, nullptr);
  ClearFileFaults();
  ::close(writer);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ReaderLockFallbackTest, ::testing::Values(EINVAL, ENOLCK, ENOTSUP),
                         [](const auto& info) { return std::string(ErrorName(info.param)); });

}  // namespace
}  // namespace marvek::testing
