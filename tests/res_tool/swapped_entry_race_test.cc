// SPDX-License-Identifier: MIT
// Another user who may write a shared sticky folder (as /tmp) exchanges,
// in a loop, the entry a victim's run writes (a FIFO, or a file of the
// attacker's) with a link to the victim's own private file outside that
// folder (renameat2 RENAME_EXCHANGE), so that a run which checks the name
// and then opens it again finds the link at the second look. However the
// two fall, nothing outside the shared folder may change: each run opens
// the name once, never following a link there, and judges the file on
// that descriptor. The victim is root and an ordinary user, the runs those
// of marvek and marvek-res add, a thousand each.
//
// The runs go to a folder on a memory file system where there is one: the
// syncs cost nothing there, and the thousand runs take a second or two.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "support/other_user.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

constexpr uid_t kAttacker = 65534;
constexpr uid_t kVictim = 65533;
constexpr int kRuns = 1000;

// A resource file of count items, built from the layout's model.
std::string FileOfItems(int count) {
  ReferenceResourceFile model;
  for (int i = 0; i < count; ++i) {
    std::string key = "Item" + std::to_string(i);
    model.Run(key, StringListRecord({key + " line"}));
  }
  return model.Bytes();
}

// A folder for the runs, on /dev/shm where it is a memory file system.
class RaceFolder {
 public:
  RaceFolder() {
    char pattern[] = "/dev/shm/mvk-race-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made != nullptr) {
      path_ = made;
    } else if (scratch_.Made()) {
      path_ = scratch_.Path();
    }
  }
  ~RaceFolder() {
    if (!path_.empty() && path_ != scratch_.Path()) {
      std::string command = "rm -rf '" + path_ + "'";
      if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path_;
    }
  }
  const std::string& Path() const { return path_; }

 private:
  ScratchFolder scratch_;
  std::string path_;
};

// The attacker's loop: the two names of shared/ exchanged as fast as the
// host allows, until it is killed.
pid_t StartSwapping(const std::string& shared, const char* a, const char* b) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kAttacker) != 0 || ::setuid(kAttacker) != 0) ::_exit(100);
    int folder = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY);
    for (;;) ::renameat2(folder, a, folder, b, RENAME_EXCHANGE);
  }
  return child;
}

void StopSwapping(pid_t swapper) {
  ::kill(swapper, SIGKILL);
  int status = 0;
  ::waitpid(swapper, &status, 0);
}

// One run of program as uid, its output dropped; its exit code, or 1000
// plus the signal that ended it.
int RunAs(uid_t uid, const std::string& folder, const std::vector<std::string>& args) {
  pid_t child = ::fork();
  if (child == 0) {
    if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(100);
    if (::chdir(folder.c_str()) != 0) ::_exit(101);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(102);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

std::string Read(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "(missing)";
  std::string bytes;
  char block[4096];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, got);
  std::fclose(file);
  return bytes;
}

void Write(const std::string& path, const std::string& bytes, mode_t mode, uid_t owner) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Every entry of the folder with its kind, mode, owner and bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> seen;
  for (const char* name : {"precious", "other.res"}) {
    struct stat info {};
    std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &info) != 0) continue;
    seen[name] = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + " " +
                 std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_nsec) + " " + Read(path);
  }
  return seen;
}

struct Attack {
  const char* What;
  // What the attacker keeps at the victim's name: a FIFO or a file.
  bool Fifo;
  // The victim's run, in the folder of shared/ and etc/.
  std::vector<std::string> Args;
  // The victim's file outside shared/ that the link leads to.
  const char* Outside;
};

class SwappedEntryRace : public ::testing::TestWithParam<std::tuple<int, uid_t>> {};

const Attack kAttacks[] = {
    {"a stream file written in place", true, {MARVEK_BINARY, "a.TXT", "shared/x.STR"}, "etc/precious"},
    {"a stream file replaced", false, {MARVEK_BINARY, "a.TXT", "shared/x.STR"}, "etc/precious"},
    {"a store of marvek", false, {MARVEK_BINARY, "a.TXT", "shared/x.res"}, "etc/other.res"},
    {"a store of marvek-res add",
     false,
     {MARVEK_RES_BINARY, "add", "shared/x.res", "a.TXT", "K"},
     "etc/other.res"},
    {"a store into a FIFO", true, {MARVEK_BINARY, "a.TXT", "shared/x.res"}, "etc/other.res"},
};

TEST_P(SwappedEntryRace, NothingOutsideTheSharedFolderIsTouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const Attack& attack = kAttacks[std::get<0>(GetParam())];
  uid_t victim = std::get<1>(GetParam());
  RaceFolder race;
  ASSERT_FALSE(race.Path().empty());
  const std::string& root = race.Path();
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  std::string shared = root + "/shared";
  std::string etc = root + "/etc";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(etc.c_str(), 0700), 0);
  ASSERT_EQ(::chown(etc.c_str(), victim, victim), 0);
  Write(root + "/a.TXT", "PWNED\r\n", 0644, 0);
  Write(etc + "/precious", "the victim's own bytes", 0600, victim);
  Write(etc + "/other.res", FileOfItems(2), 0600, victim);
  std::string name = attack.Args[0] == MARVEK_RES_BINARY ? "x.res" : attack.Args.back().substr(7);
  std::string entry = shared + "/" + name;
  std::string link = shared + "/swap";
  std::string outside = root + "/" + attack.Outside;
  ASSERT_TRUE(AsUser(kAttacker, [&] {
    bool planted = attack.Fifo ? ::mkfifo(entry.c_str(), 0666) == 0 : ::creat(entry.c_str(), 0666) >= 0;
    return planted && ::chmod(entry.c_str(), 0666) == 0 && ::symlink(outside.c_str(), link.c_str()) == 0;
  }));
  if (!attack.Fifo && name == "x.res") {
    // A resource file of the attacker's, for the store to open.
    Write(entry, FileOfItems(1), 0666, kAttacker);
  }
  std::map<std::string, std::string> before = Snapshot(etc);
  pid_t swapper = StartSwapping(shared, name.c_str(), "swap");
  std::map<int, int> exits;
  for (int i = 0; i < kRuns; ++i) ++exits[RunAs(victim, root, attack.Args)];
  StopSwapping(swapper);
  EXPECT_EQ(Snapshot(etc), before) << "a file outside the shared folder changed";
  for (const auto& [code, count] : exits) {
    EXPECT_TRUE(code == 0 || code == 1) << count << " runs ended with " << code;
  }
}

INSTANTIATE_TEST_SUITE_P(Attacks, SwappedEntryRace,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kAttacks))),
                                            ::testing::Values(uid_t{0}, kVictim)),
                         [](const ::testing::TestParamInfo<std::tuple<int, uid_t>>& info) {
                           std::string what = kAttacks[std::get<0>(info.param)].What;
                           std::string name;
                           for (char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name + (std::get<1>(info.param) == 0 ? "_AsRoot" : "_AsAUser");
                         });

// Runs beside a loop of compacts, each of which puts a new file under the
// name: a store (marvek, marvek-res add) or another compact that finds the
// name replaced while it waited for the lock opens it again and waits on,
// for as long as that goes on; none gives up, and none passes a transient
// error on. Every store is in the file at the end.
TEST(BesideACompactLoop, EveryStoreAndCompactIsMade) {
  RaceFolder race;
  ASSERT_FALSE(race.Path().empty());
  const std::string& root = race.Path();
  Write(root + "/a.TXT", "a line\r\n", 0644, ::geteuid());
  ASSERT_EQ(RunAs(0, root, {MARVEK_BINARY, "a.TXT", "x.res", "K0"}), 0);
  std::string stop = root + "/stop";
  pid_t loop = ::fork();
  if (loop == 0) {
    long compacts = 0;
    while (::access(stop.c_str(), F_OK) != 0) {
      if (RunAs(0, root, {MARVEK_RES_BINARY, "compact", "x.res"}) != 0) ::_exit(1);
      ++compacts;
    }
    ::_exit(compacts > 0 ? 0 : 2);
  }
  std::map<std::string, int> failures;
  constexpr int kRounds = 400;
  for (int i = 0; i < kRounds; ++i) {
    std::string key = "K" + std::to_string(i % 40);
    if (RunAs(0, root, {MARVEK_BINARY, "a.TXT", "x.res", key}) != 0) ++failures["marvek"];
    if (RunAs(0, root, {MARVEK_RES_BINARY, "add", "x.res", "a.TXT", "A" + key}) != 0) ++failures["add"];
    if (RunAs(0, root, {MARVEK_RES_BINARY, "compact", "x.res"}) != 0) ++failures["compact"];
  }
  Write(stop, "", 0644, ::geteuid());
  int status = 0;
  ASSERT_EQ(::waitpid(loop, &status, 0), loop);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the compact loop failed: " << status;
  EXPECT_TRUE(failures.empty()) << failures.begin()->first << ": " << failures.begin()->second;
  marvek_file* file = nullptr;
  marvek_error error{};
  ASSERT_EQ(marvek_open_path((root + "/x.res").c_str(), &file, &error), MARVEK_OK) << error.message;
  EXPECT_EQ(marvek_item_count(file), 80u);
  marvek_close(file);
}

}  // namespace
}  // namespace marvek::testing
