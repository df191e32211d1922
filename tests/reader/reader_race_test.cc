// SPDX-License-Identifier: MIT
// Handles opened while stores, compactions, removals and killed stores run
// on the same file beside them: every open succeeds, every item loaded is
// one that was stored, and a handle goes on giving what it gave at first
// whatever happens to the file after it opened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/os_calls.h"
#include "lists/string_list.h"
#include "marvek/marvek.hpp"
#include "resources/resource_update.h"
#include "support/registered_types.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

constexpr int kKeys = 6;
constexpr int kRounds = 200;

std::string KeyOf(int i) { return "Key" + std::to_string(i % kKeys); }

// One store as marvek makes it: open, lock, journal, store, close.
bool Store(const std::string& path, const std::string& key, const std::string& line) {
  ResourceUpdate update;
  if (!update.Open(FileName(path))) return false;
  StringList* list = MakeLines({line, "second line of " + key});
  bool stored = update.Store(list, LongString(key));
  delete list;
  return stored;
}

int RunProgram(const std::vector<std::string>& args) {
  pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A store killed by SIGKILL at its write stop, as a kill from outside: it
// leaves a journal torn or whole, and the file untouched or part written.
// True when the kill came; false when the store made fewer writes than
// stop and so completed.
bool KilledStore(const std::string& path, const std::string& key, int round, long stop) {
  pid_t child = ::fork();
  if (child == 0) {
    ClearFileFaults();
    AddFileFault({.Call = FileCall::Write, .Nth = stop, .Action = FaultAction::Stop});
    Store(path, key, key + " killed " + std::to_string(round));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Rounds of stores, with compactions, removals and stores killed at each
// of their writes in turn between; the next store rolls a killed one back.
// A store meant to be killed that completed is noted in completed, so the
// reader may have seen it.
void Writer(const std::string& path, const std::string& completed) {
  ClearFileFaults();
  CountFileCalls();
  if (!Store(path, KeyOf(0), KeyOf(0) + " v0")) ::_exit(5);
  long writes = FileCallsCounted(FileCall::Write);
  ClearFileFaults();
  for (int round = 1; round <= kRounds; ++round) {
    std::string key = KeyOf(round);
    if (!Store(path, key, key + " v" + std::to_string(round))) ::_exit(2);
    if (round % 5 == 0 && RunProgram({MARVEK_RES_BINARY, "compact", path}) != 0) ::_exit(3);
    if (round % 7 == 0 && RunProgram({MARVEK_RES_BINARY, "remove", path, KeyOf(round + 1)}) > 1) ::_exit(4);
    if (round % 3 == 0 && !KilledStore(path, KeyOf(round + 2), round, 1 + (round / 3) % writes)) {
      std::string done = ReadWholeFile(completed);
      WriteWholeFile(completed, done + KeyOf(round + 2) + " killed " + std::to_string(round) + "\n");
    }
  }
  ::_exit(0);
}

// Every item of a handle: key -> its lines, or the error that kept it.
using Snapshot = std::map<std::string, std::vector<std::string>>;

Snapshot LoadAll(File& file, std::vector<std::string>& wrong, std::set<std::string>* killedSeen = nullptr) {
  Snapshot items;
  for (std::size_t i = 0; i < file.ItemCount(); ++i) {
    std::string key(file.Key(i).value_or("?"));
    auto list = file.LoadList(i);
    if (!list) {
      wrong.push_back(key + ": " + list.error().message);
      continue;
    }
    std::vector<std::string> lines(list->EachLine().begin(), list->EachLine().end());
    // Only what a completed store wrote: "KEY vN", never a killed store's.
    bool stored =
        lines.size() == 2 && lines[0].rfind(key + " v", 0) == 0 && lines[1] == "second line of " + key;
    // A store meant to be killed, checked once the writer tells which of
    // those completed.
    if (!stored && killedSeen != nullptr && lines.size() == 2 && lines[0].rfind(key + " killed ", 0) == 0) {
      killedSeen->insert(lines[0]);
      stored = true;
    }
    if (!stored) wrong.push_back(key + ": lines never stored: " + (lines.empty() ? "" : lines[0]));
    items[key] = lines;
  }
  return items;
}

TEST(ReaderRace, OpensBesideStoresCompactionsRemovalsAndKilledStoresSeeWholeFiles) {
  EnsureTypesRegistered();
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = folder / "data.res";
  for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(Store(path, KeyOf(i), KeyOf(i) + " v0"));

  std::vector<std::string> wrong;
  auto first = File::Open(path);
  ASSERT_TRUE(first) << first.error().message;
  Snapshot before = LoadAll(*first, wrong);
  ASSERT_EQ(before.size(), static_cast<std::size_t>(kKeys));

  std::string completed = folder / "completed.txt";
  WriteWholeFile(completed, "");
  std::set<std::string> killedSeen;
  pid_t writer = ::fork();
  if (writer == 0) Writer(path, completed);
  ASSERT_GT(writer, 0);
  int opens = 0;
  int failures = 0;
  std::vector<std::string> messages;
  std::optional<File> kept;
  Snapshot keptItems;
  int status = 0;
  while (::waitpid(writer, &status, WNOHANG) == 0) {
    auto file = File::Open(path);
    ++opens;
    if (!file) {
      ++failures;
      if (messages.size() < 5) messages.push_back(file.error().message);
      continue;
    }
    Snapshot items = LoadAll(*file, wrong, &killedSeen);
    // The handle of the round before, loaded again: the same items.
    if (kept && LoadAll(*kept, wrong, &killedSeen) != keptItems)
      wrong.push_back("a handle gave other items later");
    kept.emplace(std::move(*file));
    keptItems = items;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer ended with " << status;
  EXPECT_EQ(failures, 0) << opens << " opens; " << ::testing::PrintToString(messages);
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(std::vector<std::string>(
      wrong.begin(), wrong.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(wrong.size(), 5))));
  EXPECT_GT(opens, 0);
  // A killed store is never seen; one that completed for want of a write
  // to be killed at may be.
  std::string completedStores = ReadWholeFile(completed);
  for (const std::string& seen : killedSeen) {
    EXPECT_NE(completedStores.find(seen + "\n"), std::string::npos) << seen << " was killed, yet seen";
  }
  // The handle opened before it all still reads the items as they were.
  EXPECT_EQ(LoadAll(*first, wrong), before);
}

// A store killed at each of its writes, and the next run's rollback of it,
// beside a handle opened before: the handle reads its items as they were
// whatever the store and its rollback wrote, and a handle opened after the
// rollback reads the file as it was before the store too.
TEST(ReaderRace, AHandleOutlivesAStoreKilledAtAnyWriteAndItsRollback) {
  EnsureTypesRegistered();
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = folder / "data.res";
  for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(Store(path, KeyOf(i), KeyOf(i) + " v0"));
  std::string old = ReadWholeFile(path);
  ClearFileFaults();
  CountFileCalls();
  ASSERT_TRUE(Store(path, KeyOf(1), KeyOf(1) + " v1"));
  long writes = FileCallsCounted(FileCall::Write);
  ClearFileFaults();
  ASSERT_GE(writes, 3);  // the journal, the records with index and trailer, the header
  int touched = 0;       // stops after which the file holds part of the store
  for (long stop = 1; stop <= writes; ++stop) {
    SCOPED_TRACE(stop);
    WriteWholeFile(path, old);
    std::vector<std::string> wrong;
    auto before = File::Open(path);
    ASSERT_TRUE(before) << before.error().message;
    Snapshot items = LoadAll(*before, wrong);
    KilledStore(path, KeyOf(2), 0, stop);
    if (ReadWholeFile(path) != old) ++touched;
    // Before the next run: the pending store reads as its rollback leaves it.
    auto during = File::Open(path);
    ASSERT_TRUE(during) << during.error().message;
    EXPECT_EQ(LoadAll(*during, wrong), items);
    {
      ResourceUpdate next;  // the next run: rolls the killed store back
      ASSERT_TRUE(next.Open(FileName(path)));
    }
    EXPECT_EQ(ReadWholeFile(path), old);
    EXPECT_EQ(LoadAll(*before, wrong), items);
    auto after = File::Open(path);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(LoadAll(*after, wrong), items);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
  }
  EXPECT_GT(touched, 0);
}

}  // namespace
}  // namespace marvek::testing
