// SPDX-License-Identifier: MIT
// Rollback journals a store must not trust, and journals that do not belong
// to the file beside them: planted by another user in a sticky shared
// folder, links, FIFOs and files others may write at the journal's name,
// and the file replaced, copied over or stored into by another name since
// the journal was made. None of them may change the file; the journal of
// a store that never touched the file goes at once.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/os_calls.h"
#include "formats/coding.h"
#include "formats/rollback_journal_format.h"
#include "lists/string_list.h"
#include "resources/resource_update.h"
#include "support/byte_string.h"
#include "support/other_user.h"
#include "support/registered_types.h"
#include "support/scratch_folder.h"
#include "support/stopped_store.h"
#include "support/stored_files.h"

namespace marvek {
namespace {

using formats::JournalTrust;
using testing::PathExists;
using testing::ReadWholeFile;
using testing::RunAsUser;
using testing::ScratchFolder;
using testing::StoreLines;
using testing::StoreStoppedAt;
using testing::WriteWholeFile;

constexpr uid_t kAttacker = 65534;
constexpr uid_t kOrdinaryVictim = 65533;

std::vector<std::string> LinesOf(const std::string& key, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(key + " line " + std::to_string(i));
  return lines;
}

std::string Le64(std::int64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i));
  return bytes;
}

struct PlantedRegion {
  std::int64_t Offset;
  std::string Old;
  std::string New;
};

// A journal as the format has it, checksum and all: what an attacker who
// has read the format and the victim's file can write.
std::string JournalBytes(std::int64_t oldSize, std::int64_t newSize,
                         const std::vector<PlantedRegion>& regions) {
  std::string bytes(formats::kJournalSignature, sizeof formats::kJournalSignature);
  bytes += Le64(oldSize) + Le64(newSize) + testing::Le32(static_cast<std::uint32_t>(regions.size()));
  for (const PlantedRegion& region : regions) {
    bytes += Le64(region.Offset);
    bytes += Le64(static_cast<std::int64_t>(region.New.size()));
    bytes += Le64(static_cast<std::int64_t>(region.Old.size()));
    bytes += region.Old;
    bytes += region.New;
  }
  std::uint32_t crc = formats::Crc32(0, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return bytes + testing::Le32(crc);
}

// What a store into path found and did: 0 stored, else 10 + the finding.
int StoreAndTell(const std::string& path) {
  // A FIFO that made the open wait would end the child here, not hang it.
  ::alarm(20);
  testing::EnsureTypesRegistered();
  ResourceUpdate update;
  if (!update.Open(FileName(path))) return 10 + static_cast<int>(update.Settlement().Report.Finding);
  StringList* list = testing::MakeLines({"victim's new item"});
  bool stored = update.Store(list, LongString("New"));
  delete list;
  return stored ? 0 : 9;
}

int Code(JournalFinding finding) { return 10 + static_cast<int>(finding); }

// The victim's own store of key, 0 when made; one that fails tells on
// standard error what its stream holds (a full disk, a refused open), so
// that a run failing at this step says why.
int StoreAsVictim(const std::string& path, const std::string& key) {
  testing::EnsureTypesRegistered();
  ResourceUpdate update;
  bool stored = update.Open(FileName(path));
  if (stored) {
    StringList* list = testing::MakeLines(LinesOf(key, 4));
    stored = update.Store(list, LongString(key));
    delete list;
  }
  if (stored) return 0;
  int status = update.File.Stream == nullptr ? -1 : update.File.Stream->Status;
  int error = update.File.Stream == nullptr ? errno : update.File.Stream->ErrorDetail;
  std::fprintf(stderr, "the store of %s as uid %u failed: status %d, %s\n", key.c_str(),
               static_cast<unsigned>(::getuid()), status, std::strerror(error));
  return 1;
}

// A step of the attacker's, false when it fails, with the call and its
// error told on standard error.
bool Done(bool done, const char* step) {
  if (!done) std::fprintf(stderr, "the attacker's %s failed: %s\n", step, std::strerror(errno));
  return done;
}

enum class PlantedForm { Emptying, Pwned, OthersMayWrite, LinkToIt, SecondName, Fifo };

TEST(PlantedJournalTest, AJournalAnotherUserPlantsInAStickySharedFolderIsNeverApplied) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs a victim and an attacker of two users; only root can make them here";
  const std::vector<std::pair<PlantedForm, const char*>> forms = {
      {PlantedForm::Emptying, "old size 0"},
      {PlantedForm::Pwned, "PWNED!! at 14"},
      {PlantedForm::OthersMayWrite, "writable by everyone"},
      {PlantedForm::LinkToIt, "a symbolic link to it"},
      {PlantedForm::SecondName, "a second name of it"},
      {PlantedForm::Fifo, "a FIFO"}};
  for (uid_t victim : {static_cast<uid_t>(0), kOrdinaryVictim}) {
    for (const auto& [form, name] : forms) {
      SCOPED_TRACE(std::string(victim == 0 ? "root" : "ordinary") + " victim, " + name);
      ScratchFolder folder;
      ASSERT_TRUE(folder.Made());
      ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
      std::string shared = folder / "shared";
      ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
      ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
      std::string path = shared + "/v.res";
      std::string journal = path + "-journal";
      std::string decoy = shared + "/decoy";
      ASSERT_EQ(RunAsUser(victim,
                          [&] {
                            ::umask(022);
                            for (const char* key : {"A", "B", "C"})
                              if (StoreAsVictim(path, key) != 0) return 1;
                            return 0;
                          }),
                0);
      std::string before = ReadWholeFile(path);
      ASSERT_GT(before.size(), 21u);
      // The attacker reads the victim's file and writes a journal that
      // matches it: applied, it would empty the file or put PWNED!! in.
      auto size = static_cast<std::int64_t>(before.size());
      std::string planted = form == PlantedForm::Pwned
                                ? JournalBytes(size, size, {{14, "PWNED!!", before.substr(14, 7)}})
                                : JournalBytes(0, size, {{0, "", before}});
      ASSERT_EQ(RunAsUser(kAttacker,
                          [&] {
                            if (form == PlantedForm::Fifo)
                              return Done(::mkfifo(journal.c_str(), 0600) == 0, "mkfifo") ? 0 : 1;
                            bool aside = form == PlantedForm::LinkToIt || form == PlantedForm::SecondName;
                            std::string at = aside ? decoy : journal;
                            int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                            bool written =
                                Done(fd >= 0, "open") && Done(::write(fd, planted.data(), planted.size()) ==
                                                                  static_cast<ssize_t>(planted.size()),
                                                              "write");
                            if (fd >= 0) ::close(fd);
                            if (form == PlantedForm::OthersMayWrite)
                              written = written && Done(::chmod(at.c_str(), 0666) == 0, "chmod");
                            if (form == PlantedForm::LinkToIt)
                              written = written && Done(::symlink("decoy", journal.c_str()) == 0, "symlink");
                            if (form == PlantedForm::SecondName)
                              written = written && Done(::link(decoy.c_str(), journal.c_str()) == 0, "link");
                            return written ? 0 : 1;
                          }),
                0);
      struct stat plantedInfo {};
      ASSERT_EQ(::lstat(journal.c_str(), &plantedInfo), 0);
      for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(RunAsUser(victim, [&] { return StoreAndTell(path); }), Code(JournalFinding::Untrusted));
        EXPECT_EQ(ReadWholeFile(path), before) << "run " << run;
        struct stat after {};
        ASSERT_EQ(::lstat(journal.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, plantedInfo.st_ino);
        if (form != PlantedForm::Fifo) {
          EXPECT_EQ(ReadWholeFile(journal), planted);
        }
      }
    }
  }
}

// Another process's file linked at the journal's name in the moment between
// the store's look for a journal and its making of one: the new journal is
// made only where no file stands, so the file linked there keeps every
// byte, and the store, which cannot journal, leaves its own file as it was.
struct RacingLink {
  std::string Journal;
  std::string Victim;
  bool Linked = false;
};

void LinkAfterTheLook(const FileCallEvent& event, void* context) {
  auto* race = static_cast<RacingLink*>(context);
  if (race->Linked || event.Call != FileCall::Open || event.Result >= 0 || event.Error != ENOENT) return;
  if (race->Journal != event.Path) return;
  race->Linked = ::link(race->Victim.c_str(), race->Journal.c_str()) == 0;
}

TEST(PlantedJournalTest, AFileLinkedAtTheJournalsNameAfterTheLookIsNeverWrittenAsTheJournal) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = folder / "data.res";
  for (const char* key : {"A", "B"}) ASSERT_TRUE(StoreLines(path, key, LinesOf(key, 4)));
  const std::string before = ReadWholeFile(path);
  const std::string victim = folder / "victim.dat";
  const std::string victimBytes = "another program's data, which no journal may write over";
  WriteWholeFile(victim, victimBytes);
  RacingLink race{path + "-journal", victim};
  WatchFileCalls(&LinkAfterTheLook, &race);
  bool stored = StoreLines(path, "B", LinesOf("new", 30));
  WatchFileCalls(nullptr, nullptr);
  ASSERT_TRUE(race.Linked) << "the store looked for no journal";
  EXPECT_EQ(ReadWholeFile(victim), victimBytes);
  EXPECT_FALSE(stored);
  EXPECT_EQ(ReadWholeFile(path), before);
}

// A real journal of a store stopped after its record was written, then put
// back at the journal's name in a form no store may trust.
class UntrustedJournalTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    path_ = folder_ / "data.res";
    journal_ = path_ + "-journal";
    for (const char* key : {"A", "B", "C"}) ASSERT_TRUE(StoreLines(path_, key, LinesOf(key, 4)));
    long writes = testing::WritesOfStore(path_, "B", LinesOf("new", 30));
    ASSERT_GE(writes, 3);  // the journal, the records with index and trailer, the header
    ASSERT_TRUE(StoreStoppedAt(path_, "B", LinesOf("new", 30), writes));
    ASSERT_TRUE(PathExists(journal_));
    real_ = ReadWholeFile(journal_);
    half_ = ReadWholeFile(path_);
  }
  ScratchFolder folder_;
  std::string path_;
  std::string journal_;
  std::string real_;
  std::string half_;
};

struct Planting {
  const char* Name;
  JournalTrust Expected;
  std::function<void(const std::string& journal, const std::string& folder)> Plant;
};

const std::vector<Planting>& Plantings() {
  static const std::vector<Planting> kPlantings = {
      {"a symbolic link to a sound journal", JournalTrust::NotRegular,
       [](const std::string& journal, const std::string& folder) {
         ASSERT_EQ(::rename(journal.c_str(), (folder + "/elsewhere").c_str()), 0);
         ASSERT_EQ(::symlink("elsewhere", journal.c_str()), 0);
       }},
      {"a journal of two names", JournalTrust::MoreLinks,
       [](const std::string& journal, const std::string& folder) {
         ASSERT_EQ(::link(journal.c_str(), (folder + "/second").c_str()), 0);
       }},
      {"a journal its group may write", JournalTrust::OthersMayWrite,
       [](const std::string& journal, const std::string&) { ASSERT_EQ(::chmod(journal.c_str(), 0620), 0); }},
      {"a journal others may write", JournalTrust::OthersMayWrite,
       [](const std::string& journal, const std::string&) { ASSERT_EQ(::chmod(journal.c_str(), 0602), 0); }},
      {"a FIFO", JournalTrust::NotRegular,
       [](const std::string& journal, const std::string&) {
         ASSERT_EQ(::unlink(journal.c_str()), 0);
         ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
       }},
  };
  return kPlantings;
}

TEST_P(UntrustedJournalTest, IsLeftAsItIsAndTheStoreIsRefusedWithTheFileUntouched) {
  const Planting& planting = Plantings()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(planting.Name);
  planting.Plant(journal_, folder_.Path());
  struct stat planted {};
  ASSERT_EQ(::lstat(journal_.c_str(), &planted), 0);
  // Run in a child, so that an open that waited would end by its alarm.
  EXPECT_EQ(RunAsUser(::geteuid(), [&] { return StoreAndTell(path_); }), Code(JournalFinding::Untrusted));
  ResourceUpdate update;
  ::alarm(20);  // an open that waited ends the test program rather than hang it
  EXPECT_FALSE(update.Open(FileName(path_)));
  ::alarm(0);
  EXPECT_EQ(update.Settlement().Report.Finding, JournalFinding::Untrusted);
  EXPECT_EQ(update.Settlement().Report.Trust, planting.Expected);
  EXPECT_EQ(update.Settlement().Outcome, JournalOutcome::Left);
  EXPECT_EQ(ReadWholeFile(path_), half_);
  struct stat after {};
  ASSERT_EQ(::lstat(journal_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, planted.st_ino);
  EXPECT_EQ(after.st_mode, planted.st_mode);
}

INSTANTIATE_TEST_SUITE_P(EveryPlanting, UntrustedJournalTest, ::testing::Range(0, 5));

TEST(JournalOwnerTest, AJournalOfAnotherUserWhoIsNotTheFilesOwnerIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a journal owned by another user; only root can make one here";
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = folder / "data.res";
  for (const char* key : {"A", "B"}) ASSERT_TRUE(StoreLines(path, key, LinesOf(key, 4)));
  long writes = testing::WritesOfStore(path, "B", LinesOf("new", 30));
  ASSERT_TRUE(StoreStoppedAt(path, "B", LinesOf("new", 30), writes));
  std::string half = ReadWholeFile(path);
  std::string journal = path + "-journal";
  // A sound journal of the file, only in another's hands.
  ASSERT_EQ(::chown(journal.c_str(), kAttacker, kAttacker), 0);
  {
    ResourceUpdate update;  // holds the lock until it goes
    EXPECT_FALSE(update.Open(FileName(path)));
    EXPECT_EQ(update.Settlement().Report.Trust, JournalTrust::OtherOwner);
  }
  EXPECT_EQ(ReadWholeFile(path), half);
  // The file's owner's journal is trusted by root and by the owner.
  ASSERT_EQ(::chown(path.c_str(), kOrdinaryVictim, kOrdinaryVictim), 0);
  ASSERT_EQ(::chown(journal.c_str(), kOrdinaryVictim, kOrdinaryVictim), 0);
  ResourceUpdate next;
  EXPECT_TRUE(next.Open(FileName(path)));
  EXPECT_EQ(next.Settlement().Report.Finding, JournalFinding::Pending);
  EXPECT_FALSE(PathExists(journal));
}

TEST(JournalModeTest, AJournalIsMadePrivateAndGivenToTheFilesOwner) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = folder / "data.res";
  ASSERT_TRUE(StoreLines(path, "A", LinesOf("A", 4)));
  bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(folder.Path().c_str(), 01777), 0);
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), kOrdinaryVictim, kOrdinaryVictim), 0);
  }
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  mode_t mask = ::umask(0);
  long writes = testing::WritesOfStore(path, "B", LinesOf("new", 30));
  bool stopped = StoreStoppedAt(path, "B", LinesOf("new", 30), writes);
  ::umask(mask);
  ASSERT_TRUE(stopped);
  struct stat info {};
  ASSERT_EQ(::lstat((path + "-journal").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Root's store into a user's file leaves a journal the user can roll back.
  if (root) {
    EXPECT_EQ(info.st_uid, kOrdinaryVictim);
  }
  EXPECT_EQ(RunAsUser(root ? kOrdinaryVictim : ::geteuid(), [&] { return StoreAndTell(path); }), 0);
  EXPECT_FALSE(PathExists(path + "-journal"));
}

// ---- A journal knows its file by its bytes ----

class JournalIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    path_ = folder_ / "out.res";
    journal_ = path_ + "-journal";
    aside_ = journal_ + ".orphaned";
  }
  void MakeItems(const std::string& path, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) ASSERT_TRUE(StoreLines(path, key, LinesOf(key, 5)));
  }
  // A store of Big into the file, stopped once its record is written and
  // before its header is (the header: the last write).
  void StopAStore(const std::string& path) {
    long writes = testing::WritesOfStore(path, "Big", LinesOf("big", 200));
    ASSERT_GE(writes, 3);  // the journal, the records with index and trailer, the header
    ASSERT_TRUE(StoreStoppedAt(path, "Big", LinesOf("big", 200), writes));
    ASSERT_TRUE(PathExists(path + "-journal"));
  }
  // The keys of the file and the first line of each, as the library's own
  // loader reads them.
  std::string KeysOf(const std::string& path) {
    ResourceUpdate update;
    if (!update.Open(FileName(path))) return "not opened";
    std::string keys;
    for (std::int16_t i = 0; i < update.File.Index.ItemCount; ++i) {
      const std::uint8_t* key = EntryKey(update.File.Index.EntryAt(i));
      keys += std::string(reinterpret_cast<const char*>(key + 1), key[0]) + " ";
    }
    return keys;
  }
  ScratchFolder folder_;
  std::string path_;
  std::string journal_;
  std::string aside_;
};

TEST_F(JournalIdentityTest, ABackupCopiedOverTheFileKeepsItsItemsAndTheJournalIsSetAside) {
  // A backup of other items, and one of exactly the old file's size whose
  // header is the old one's too (keys of the same length): only the bytes
  // tell it from the file the journal was made for.
  for (const std::vector<std::string>& keys :
       {std::vector<std::string>{"W", "X", "Y", "Z"}, std::vector<std::string>{"W", "X"}}) {
    SCOPED_TRACE(keys.size());
    ::unlink(path_.c_str());
    ::unlink(aside_.c_str());
    MakeItems(path_, {"A", "B"});
    std::string old = ReadWholeFile(path_);
    std::string backupPath = folder_ / "backup.res";
    ::unlink(backupPath.c_str());
    MakeItems(backupPath, keys);
    std::string backup = ReadWholeFile(backupPath);
    if (keys.size() == 2) {
      ASSERT_EQ(backup.size(), old.size());
      ASSERT_EQ(backup.substr(0, 12), old.substr(0, 12));
    }
    StopAStore(path_);
    struct stat before {};
    ::stat(path_.c_str(), &before);
    WriteWholeFile(path_, backup);  // cp backup.res out.res: the same inode
    struct stat after {};
    ::stat(path_.c_str(), &after);
    ASSERT_EQ(after.st_ino, before.st_ino);
    std::string journal = ReadWholeFile(journal_);
    {
      ResourceUpdate update;
      ASSERT_TRUE(update.Open(FileName(path_)));
      EXPECT_EQ(update.Settlement().Report.Finding, JournalFinding::OtherFile);
      EXPECT_EQ(update.Settlement().Outcome, JournalOutcome::SetAside);
      EXPECT_EQ(std::string(update.JournalAsidePath()), aside_);
      StringList* list = testing::MakeLines({"after"});
      EXPECT_TRUE(update.Store(list, LongString("New")));
      delete list;
    }
    EXPECT_EQ(KeysOf(path_), keys.size() == 2 ? "New W X " : "New W X Y Z ");
    EXPECT_FALSE(PathExists(journal_));
    EXPECT_EQ(ReadWholeFile(aside_), journal);
  }
}

TEST_F(JournalIdentityTest, AFreshFileUnderTheNameOfARemovedOneIsNotRolledBack) {
  MakeItems(path_, {"A", "B", "C"});
  StopAStore(path_);
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  // The fresh store finds the old journal beside its new, empty file (the
  // inode may well be the old one's).
  ASSERT_TRUE(StoreLines(path_, "Fresh", LinesOf("fresh", 5)));
  EXPECT_EQ(KeysOf(path_), "Fresh ");
  EXPECT_FALSE(PathExists(journal_));
  EXPECT_TRUE(PathExists(aside_));
  ASSERT_TRUE(StoreLines(path_, "Second", LinesOf("second", 5)));
  EXPECT_EQ(KeysOf(path_), "Fresh Second ");
}

TEST_F(JournalIdentityTest, HardLinksStoredThroughTheOtherNameSinceKeepEveryItem) {
  ASSERT_EQ(::mkdir((folder_ / "d1").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((folder_ / "d2").c_str(), 0700), 0);
  std::string one = folder_ / "d1/r.res";
  std::string two = folder_ / "d2/r.res";
  MakeItems(one, {"A", "B"});
  ASSERT_EQ(::link(one.c_str(), two.c_str()), 0);
  // Stopped with its journal whole and the file not yet touched, so that
  // the file reads whole through the other name.
  std::string old = ReadWholeFile(one);
  long writes = testing::WritesOfStore(one, "Big", LinesOf("big", 200));
  long at = 1;
  for (; at <= writes; ++at) {
    ASSERT_TRUE(StoreStoppedAt(one, "Big", LinesOf("big", 200), at));
    if (ReadWholeFile(one) != old) break;
  }
  ASSERT_TRUE(ResourceUpdate().Open(FileName(one)));  // rolled back, with no writes left counted
  ASSERT_TRUE(StoreStoppedAt(one, "Big", LinesOf("big", 200), at - 1));
  ASSERT_EQ(ReadWholeFile(one), old);
  ASSERT_TRUE(PathExists(one + "-journal"));
  MakeItems(two, {"P", "Q"});
  {
    ResourceUpdate update;
    ASSERT_TRUE(update.Open(FileName(one)));
    EXPECT_EQ(update.Settlement().Report.Finding, JournalFinding::OtherFile);
  }
  EXPECT_EQ(KeysOf(one), "A B P Q ");
  EXPECT_TRUE(PathExists(one + "-journal.orphaned"));
  EXPECT_FALSE(PathExists(one + "-journal"));
}

TEST_F(JournalIdentityTest, AFileAndJournalMovedToAnotherFileSystemStillRollBack) {
  MakeItems(path_, {"A", "B"});
  std::string old = ReadWholeFile(path_);
  StopAStore(path_);
  ASSERT_NE(ReadWholeFile(path_), old);
  // Copies on another file system where there is one (another device
  // number, another inode), else on this one (another inode).
  std::string elsewhere = folder_ / "moved";
  std::error_code error;
  std::string shm = "/dev/shm/mvk-" + std::to_string(::getpid());
  if (std::filesystem::create_directory(shm, error))
    elsewhere = shm;
  else
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  WriteWholeFile(elsewhere + "/out.res", ReadWholeFile(path_));
  WriteWholeFile(elsewhere + "/out.res-journal", ReadWholeFile(journal_));
  ::chmod((elsewhere + "/out.res-journal").c_str(), 0600);
  ResourceUpdate update;
  bool opened = update.Open(FileName(elsewhere + "/out.res"));
  JournalFinding found = update.Settlement().Report.Finding;
  std::string rolledBack = ReadWholeFile(elsewhere + "/out.res");
  bool journalLeft = PathExists(elsewhere + "/out.res-journal");
  std::filesystem::remove_all(elsewhere, error);
  EXPECT_TRUE(opened);
  EXPECT_EQ(found, JournalFinding::Pending);
  EXPECT_EQ(rolledBack, old);
  EXPECT_FALSE(journalLeft);
}

TEST_F(JournalIdentityTest, AFailedStoreThatNeverTouchedTheFileRemovesItsJournalAtOnce) {
  MakeItems(path_, {"A", "B", "C"});
  std::string old = ReadWholeFile(path_);
  long writes = testing::WritesOfStore(path_, "Big", LinesOf("big", 200));
  int untouched = 0;
  for (long at = 1; at <= writes; ++at) {
    // Every write from this one on fails, as past a file-size limit the
    // file already exceeds: the rollback cannot write either.
    ClearFileFaults();
    AddFileFault({.Call = FileCall::Write, .Nth = at, .Count = 0, .Error = EFBIG});
    EXPECT_FALSE(StoreLines(path_, "Big", LinesOf("big", 200)));
    ClearFileFaults();
    bool touched = ReadWholeFile(path_) != old;
    // A journal may stay only for a file its store changed.
    EXPECT_TRUE(touched || !PathExists(journal_)) << "write " << at << " of " << writes;
    if (!touched) ++untouched;
    EXPECT_TRUE(ResourceUpdate().Open(FileName(path_)));
    EXPECT_EQ(ReadWholeFile(path_), old);
    EXPECT_FALSE(PathExists(journal_));
  }
  EXPECT_GT(untouched, 0);
}

}  // namespace
}  // namespace marvek
