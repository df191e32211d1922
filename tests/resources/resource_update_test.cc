// SPDX-License-Identifier: MIT
// Stores into real resource files through ResourceUpdate, with writes and
// syncs made to fail and the process stopped at each write of a store: the
// file must end as it was before the store, or as the complete store left
// it, never in between.
#include "resources/resource_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "base/os_calls.h"
#include "formats/rollback_journal_format.h"
#include "lists/string_list.h"
#include "support/byte_string.h"
#include "support/file_faults.h"
#include "support/registered_types.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek {
namespace {

using testing::HexDump;
using testing::MakeLines;
using testing::PathExists;
using testing::ReadWholeFile;
using testing::ReferenceResourceFile;
using testing::ScratchFolder;
using testing::StringListRecord;
using testing::WriteWholeFile;

std::vector<std::string> LinesOf(const std::string& key, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(key + " line " + std::to_string(i));
  return lines;
}

class ResourceUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureTypesRegistered();
    ASSERT_TRUE(folder_.Made());
    path_ = folder_ / "data.res";
    journal_ = path_ + "-journal";
  }
  void TearDown() override { ClearFileFaults(); }

  // One run: open, store lines under key, close. True when it stored.
  bool StoreOne(const std::string& key, const std::vector<std::string>& lines) {
    ResourceUpdate update;
    if (!update.Open(FileName(path_))) return false;
    StringList* list = MakeLines(lines);
    bool stored = update.Store(list, LongString(key));
    delete list;
    return stored;
  }

  // A file of count items, made by the code under test and checked against
  // the layout's model.
  void MakeFileOfItems(int count) {
    ReferenceResourceFile model;
    for (int i = 0; i < count; ++i) {
      std::string key = "Item" + std::to_string(i);
      ASSERT_TRUE(StoreOne(key, LinesOf(key, 3)));
      model.Run(key, StringListRecord(LinesOf(key, 3)));
    }
    old_ = ReadWholeFile(path_);
    ASSERT_EQ(HexDump(old_), HexDump(model.Bytes()));
  }

  // The file writes a store of the big list makes (journal included).
  long WritesOfAStore() {
    std::string saved = ReadWholeFile(path_);
    ClearFileFaults();
    CountFileCalls();
    EXPECT_TRUE(StoreOne("Item3", LinesOf("new", 40)));
    long writes = FileCallsCounted(FileCall::Write);
    stored_ = ReadWholeFile(path_);
    WriteWholeFile(path_, saved);
    return writes;
  }

  // File calls of a store of the big list, of every kind.
  long CallsOfAStore() {
    testing::FileCallRecorder recorder;
    std::string saved = ReadWholeFile(path_);
    ClearFileFaults();
    recorder.Start();
    EXPECT_TRUE(StoreOne("Item3", LinesOf("new", 40)));
    recorder.Stop();
    stored_ = ReadWholeFile(path_);
    WriteWholeFile(path_, saved);
    return static_cast<long>(recorder.Calls().size());
  }

  const JournalPlace& Place() {
    place_.Place(path_.c_str());
    return place_;
  }
  JournalFinding Inspect() {
    int handle = ::open(path_.c_str(), O_RDONLY);
    JournalFinding found = InspectJournal(Place(), handle);
    ::close(handle);
    return found;
  }

  // Opens the file as the next run does, which settles a journal.
  JournalFinding OpenAsNextRun() {
    ResourceUpdate update;
    // Whatever it settled, the walk finds the part where it always was.
    if (update.Open(FileName(path_)) && !old_.empty()) {
      EXPECT_EQ(update.File.BasePosition, 0);
    }
    return update.Settlement().Report.Finding;
  }

  ScratchFolder folder_;
  std::string path_;
  std::string journal_;
  std::string old_;
  std::string stored_;
  JournalPlace place_;
};

TEST_F(ResourceUpdateTest, ASuccessfulStoreWritesTheBytesOfThePlainLayoutAndLeavesNoJournal) {
  MakeFileOfItems(3);
  EXPECT_FALSE(PathExists(journal_));
  EXPECT_EQ(testing::NamesIn(folder_.Path()), "data.res");
}

TEST_F(ResourceUpdateTest, AFailedWriteAnywhereInTheStoreLeavesTheFileAsItWas) {
  MakeFileOfItems(20);
  long writes = WritesOfAStore();
  // The journal's four (its fields with the header's old and new bytes, the
  // old bytes from the index on, the new ones, the checksum), then the
  // store's: the record, index and trailer in one, the header in the final
  // flush.
  ASSERT_EQ(writes, 6);
  for (int error : {ENOSPC, EIO, EFBIG}) {
    for (long at = 1; at <= writes; ++at) {
      ClearFileFaults();
      AddFileFault({.Call = FileCall::Write, .Nth = at, .Count = 1, .Error = error});
      EXPECT_FALSE(StoreOne("Item3", LinesOf("new", 40))) << "write " << at;
      ClearFileFaults();
      EXPECT_EQ(ReadWholeFile(path_), old_) << "error " << error << ", write " << at << " of " << writes;
      EXPECT_FALSE(PathExists(journal_)) << "write " << at;
    }
  }
}

TEST_F(ResourceUpdateTest, AFullDiskThatAlsoStopsTheRollbackIsRolledBackByTheNextRun) {
  MakeFileOfItems(20);
  long writes = WritesOfAStore();
  for (long at = 1; at <= writes; ++at) {
    ClearFileFaults();
    AddFileFault({.Call = FileCall::Write, .Nth = at, .Count = 0, .Error = ENOSPC});
    EXPECT_FALSE(StoreOne("Item3", LinesOf("new", 40)));
    ClearFileFaults();
    JournalFinding found = OpenAsNextRun();
    EXPECT_TRUE(found == JournalFinding::None || found == JournalFinding::Pending) << DescribeFinding(found);
    EXPECT_EQ(ReadWholeFile(path_), old_) << "write " << at << " of " << writes;
    EXPECT_FALSE(PathExists(journal_));
  }
}

TEST_F(ResourceUpdateTest, AFailedSyncLeavesTheFileAsItWas) {
  MakeFileOfItems(5);
  for (long at = 1; at <= 3; ++at) {
    ClearFileFaults();
    AddFileFault({.Call = FileCall::AnySync, .Nth = at, .Count = 0, .Error = EIO});
    EXPECT_FALSE(StoreOne("Item3", LinesOf("new", 40))) << "sync " << at;
    ClearFileFaults();
    OpenAsNextRun();
    EXPECT_EQ(ReadWholeFile(path_), old_) << "sync " << at;
    EXPECT_FALSE(PathExists(journal_));
  }
}

// The child stores and is stopped at one of its writes; the test then looks
// at what it left and opens the file as the next run would.
class ResourceUpdateStopTest : public ResourceUpdateTest {
 protected:
  void StoreStoppedAt(long at) {
    pid_t child = ::fork();
    if (child == 0) {
      ClearFileFaults();
      AddFileFault({.Call = FileCall::Write, .Nth = at, .Action = FaultAction::Stop});
      bool stored = StoreOne("Item3", LinesOf("new", 40));
      ::_exit(stored ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "write " << at;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
};

// Every file call of a store in turn, of every kind (the journal's making,
// syncs of files and of the folder, the journal's removal, the locks): a
// store that fails there leaves the old file once the next run has looked
// at it; one that succeeds leaves the new file; never a journal.
TEST_F(ResourceUpdateTest, AnyFileCallFailingLeavesTheOldFileOrTheStoredOne) {
  MakeFileOfItems(20);
  long calls = CallsOfAStore();
  ASSERT_GT(calls, 20);
  int failed = 0;
  for (long at = 1; at <= calls; ++at) {
    SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(calls));
    ClearFileFaults();
    ASSERT_TRUE(AddFileFault({.Call = FileCall::Any, .Nth = at, .Error = EIO}));
    bool stored = StoreOne("Item3", LinesOf("new", 40));
    ClearFileFaults();
    OpenAsNextRun();
    EXPECT_EQ(ReadWholeFile(path_), stored ? stored_ : old_) << (stored ? "stored" : "failed");
    EXPECT_FALSE(PathExists(journal_));
    failed += !stored;
    WriteWholeFile(path_, old_);
  }
  EXPECT_GT(failed, calls / 2);
}

TEST_F(ResourceUpdateStopTest, AStopAtAnyFileCallLeavesTheOldFileOrTheStoredOne) {
  MakeFileOfItems(20);
  long calls = CallsOfAStore();
  for (long at = 1; at <= calls; ++at) {
    SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(calls));
    pid_t child = ::fork();
    if (child == 0) {
      ClearFileFaults();
      AddFileFault({.Call = FileCall::Any, .Nth = at, .Action = FaultAction::Stop});
      ::_exit(StoreOne("Item3", LinesOf("new", 40)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    JournalFinding found = OpenAsNextRun();
    std::string now = ReadWholeFile(path_);
    EXPECT_TRUE(now == old_ || now == stored_) << DescribeFinding(found);
    EXPECT_FALSE(PathExists(journal_));
    WriteWholeFile(path_, old_);
  }
}

TEST_F(ResourceUpdateStopTest, AStopAtAnyWriteLeavesTheOldFileOnceTheNextRunHasLookedAtIt) {
  MakeFileOfItems(20);
  long writes = WritesOfAStore();
  int rolledBack = 0;
  for (long at = 1; at <= writes; ++at) {
    StoreStoppedAt(at);
    JournalFinding found = OpenAsNextRun();
    if (found == JournalFinding::Pending) ++rolledBack;
    EXPECT_NE(found, JournalFinding::BadChecksum) << "write " << at;
    EXPECT_NE(found, JournalFinding::Inconsistent) << "write " << at;
    EXPECT_EQ(ReadWholeFile(path_), old_)
        << "write " << at << " of " << writes << ": " << DescribeFinding(found);
    EXPECT_FALSE(PathExists(journal_));
  }
  // A stop at either of the store's own writes comes after the journal is
  // written, and is rolled back.
  EXPECT_GE(rolledBack, 2);
}

TEST_F(ResourceUpdateStopTest, AFileWhoseNameCannotBeLengthenedGetsAJournalOfAHashedName) {
  path_ = folder_ / (std::string(250, 'n') + ".res");
  MakeFileOfItems(6);
  long writes = WritesOfAStore();
  StoreStoppedAt(writes);
  ASSERT_NE(ReadWholeFile(path_), old_);
  std::string names = testing::NamesIn(folder_.Path());
  EXPECT_EQ(names.substr(0, 6), ".mvkj-") << names;
  EXPECT_EQ(names.size(), 6 + 16 + 1 + 254u) << names;
  EXPECT_EQ(Inspect(), JournalFinding::Pending);
  EXPECT_EQ(OpenAsNextRun(), JournalFinding::Pending);
  EXPECT_EQ(ReadWholeFile(path_), old_);
  EXPECT_EQ(testing::NamesIn(folder_.Path()), std::string(250, 'n') + ".res");
}

// A file of count items in one part, as a store of each in turn leaves it.
std::string FileOfItems(int count) {
  ReferenceResourceFile model;
  model.BeginRun();
  for (int i = 0; i < count; ++i) {
    std::string key = "Item" + std::to_string(i);
    model.Store(key, StringListRecord(LinesOf(key, 3)));
  }
  model.EndRun();
  return model.Bytes();
}

std::string Le64(std::int64_t value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i)
    bytes.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i)));
  return bytes;
}

// A store into a file of 1000 items reads the part's header and its index
// to open it, and the bytes it replaces (the header's 12, the index and its
// trailer) once more for the journal, each in one read, and no record.
TEST_F(ResourceUpdateTest, AStoreIntoAThousandItemFileReadsItsHeaderAndIndexOnceAndWhatItReplacesOnce) {
  std::string bytes = FileOfItems(1000);
  WriteWholeFile(path_, bytes);
  std::int64_t indexBytes = testing::Le32At(bytes, 4) - testing::Le32At(bytes, 8);
  ASSERT_GT(indexBytes, 15000);

  testing::FileCallRecorder recorder;
  ClearFileFaults();
  recorder.Start();
  EXPECT_TRUE(StoreOne("Item3", LinesOf("new", 40)));
  recorder.Stop();
  long long read = 0;
  for (const testing::RecordedCall& call : recorder.CallsOf(FileCall::Read, "data.res"))
    if (call.Result > 0) read += call.Result;
  EXPECT_GE(read, 2 * indexBytes);
  EXPECT_LE(read, 2 * indexBytes + 64) << recorder.Describe();
  EXPECT_LE(recorder.CallsOf(FileCall::Read, "data.res").size(), 6u) << recorder.Describe();
}

// A store is made once in memory and reaches the file and its journal in
// a few large calls: into a file of 16000 items it makes the same calls, of
// each kind, as into one of 100.
TEST_F(ResourceUpdateTest, AStoreMakesTheSameFileCallsWhateverTheSizeOfTheIndex) {
  std::map<int, std::map<FileCall, std::size_t>> callsOf;
  for (int items : {100, 16000}) {
    SCOPED_TRACE(items);
    WriteWholeFile(path_, FileOfItems(items));
    testing::FileCallRecorder recorder;
    ClearFileFaults();
    recorder.Start();
    EXPECT_TRUE(StoreOne("Item3", LinesOf("new", 40)));
    recorder.Stop();
    for (const testing::RecordedCall& call : recorder.Calls()) ++callsOf[items][call.Call];
    EXPECT_LE(recorder.Calls().size(), 80u) << recorder.Describe();
  }
  EXPECT_EQ(callsOf[100], callsOf[16000]);
}

// The journal a store leaves when it is stopped at its first write into the
// file holds, byte for byte, the file's old header and its old bytes from
// the index on, the new ones, and both sizes.
TEST_F(ResourceUpdateStopTest, TheJournalHoldsTheOldBytesOfTheHeaderAndFromTheIndexOn) {
  for (int items : {1, 20, 1000}) {
    SCOPED_TRACE(std::to_string(items) + " items");
    old_ = FileOfItems(items);
    WriteWholeFile(path_, old_);
    WritesOfAStore();
    pid_t child = ::fork();
    if (child == 0) {
      ClearFileFaults();
      AddFileFault({.Call = FileCall::Write, .Nth = 1, .PathEnd = "data.res", .Action = FaultAction::Stop});
      ::_exit(StoreOne("Item3", LinesOf("new", 40)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(ReadWholeFile(path_), old_);

    std::size_t from = static_cast<std::size_t>(testing::Le32At(old_, 8));
    auto at = static_cast<std::int64_t>(from);
    auto oldSize = static_cast<std::int64_t>(old_.size());
    auto newSize = static_cast<std::int64_t>(stored_.size());
    std::string expected = std::string("MVKJRNL\x02", 8) + Le64(oldSize) + Le64(newSize) + testing::Le32(2);
    expected += Le64(0) + Le64(12) + Le64(12) + old_.substr(0, 12) + stored_.substr(0, 12);
    expected += Le64(at) + Le64(newSize - at) + Le64(oldSize - at) + old_.substr(from) + stored_.substr(from);
    expected += testing::Le32(static_cast<std::int32_t>(
        formats::Crc32(0, reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size())));
    EXPECT_EQ(HexDump(ReadWholeFile(journal_)), HexDump(expected));
    EXPECT_EQ(OpenAsNextRun(), JournalFinding::Pending);
    EXPECT_EQ(ReadWholeFile(path_), old_);
  }
}

// A file with no known signature gets its part at offset 0, over its own
// bytes; the bytes behind the new part stay, and only those the store
// overwrites go into the journal.
// The store writes over the bytes behind the part's trailer, which are kept
// otherwise; a part of its own is never put over other data.
TEST_F(ResourceUpdateStopTest, APartPutOverOtherDataIsTakenBackWholeAndJournalsOnlyWhatItOverwrites) {
  MakeFileOfItems(1);
  std::string data = ReadWholeFile(path_);
  for (int i = 0; data.size() < 40000; ++i) data += "plain text, line " + std::to_string(i) + "\n";
  WriteWholeFile(path_, data);
  old_ = data;
  long writes = WritesOfAStore();
  ASSERT_EQ(stored_.size(), data.size());
  ASSERT_EQ(stored_.substr(2000), data.substr(2000));
  for (long at = 1; at <= writes; ++at) {
    StoreStoppedAt(at);
    if (PathExists(journal_)) {
      EXPECT_LT(ReadWholeFile(journal_).size(), 2000u) << "write " << at;
    }
    OpenAsNextRun();
    EXPECT_EQ(ReadWholeFile(path_), data) << "write " << at;
    EXPECT_FALSE(PathExists(journal_));
  }
}

TEST_F(ResourceUpdateStopTest, AJournalOfAFileReplacedSinceIsNotApplied) {
  MakeFileOfItems(6);
  long writes = WritesOfAStore();
  StoreStoppedAt(writes);
  ASSERT_EQ(Inspect(), JournalFinding::Pending);
  // Another program puts a file of other bytes under the name, as a rewrite
  // beside it does; the saved bytes would damage it.
  std::string other = ReadWholeFile(path_).substr(0, 12) + std::string(300, 'o');
  WriteWholeFile(path_ + ".new", other);
  ASSERT_EQ(::rename((path_ + ".new").c_str(), path_.c_str()), 0);
  EXPECT_EQ(Inspect(), JournalFinding::OtherFile);
  OpenAsNextRun();
  EXPECT_EQ(ReadWholeFile(path_), other);
  EXPECT_FALSE(PathExists(journal_));
}

TEST_F(ResourceUpdateStopTest, AJournalCutShortIsNotAppliedAndTheUntouchedFileStays) {
  MakeFileOfItems(4);
  StoreStoppedAt(2);  // the journal is whole, the file not touched yet
  ASSERT_TRUE(PathExists(journal_));
  std::string whole = ReadWholeFile(journal_);
  WriteWholeFile(journal_, whole.substr(0, whole.size() / 2));
  EXPECT_EQ(Inspect(), JournalFinding::CutShort);
  EXPECT_EQ(OpenAsNextRun(), JournalFinding::CutShort);
  EXPECT_EQ(ReadWholeFile(path_), old_);
  EXPECT_FALSE(PathExists(journal_));
}

TEST_F(ResourceUpdateStopTest, AJournalWhoseBytesChangedIsNeverApplied) {
  MakeFileOfItems(4);
  long writes = WritesOfAStore();
  StoreStoppedAt(writes);  // the record is written, the header not yet
  std::string half = ReadWholeFile(path_);
  ASSERT_NE(half, old_);
  std::string journal = ReadWholeFile(journal_);
  ASSERT_EQ(Inspect(), JournalFinding::Pending);
  // A flipped byte among the saved ones: applying it would put a wrong byte
  // into the file.
  journal[journal.size() - 6] ^= 0x40;
  WriteWholeFile(journal_, journal);
  EXPECT_EQ(Inspect(), JournalFinding::BadChecksum);
  int handle = ::open(path_.c_str(), O_RDWR);
  EXPECT_FALSE(RollBack(Place(), handle));
  ::close(handle);
  EXPECT_EQ(ReadWholeFile(path_), half);
  journal[15] = '\x80';  // the old size negative
  WriteWholeFile(journal_, journal);
  EXPECT_EQ(Inspect(), JournalFinding::Inconsistent);
  EXPECT_EQ(OpenAsNextRun(), JournalFinding::Inconsistent);
  EXPECT_EQ(ReadWholeFile(path_), half);
  EXPECT_FALSE(PathExists(journal_));
}

TEST_F(ResourceUpdateTest, AFileThatIsNoJournalUnderTheJournalsNameIsLeftAloneAndNoStoreIsMade) {
  MakeFileOfItems(3);
  for (const std::string& bytes : {std::string("a file of the user's"), std::string("MVKJ-not quite")}) {
    WriteWholeFile(journal_, bytes);
    EXPECT_EQ(Inspect(), JournalFinding::Foreign);
    ResourceUpdate update;
    EXPECT_FALSE(update.Open(FileName(path_)));
    EXPECT_EQ(update.Settlement().Report.Finding, JournalFinding::Foreign);
    EXPECT_EQ(ReadWholeFile(journal_), bytes);
    EXPECT_EQ(ReadWholeFile(path_), old_);
  }
  // What a run killed between making the journal and writing into it
  // leaves: a journal cut short, not a stranger's file.
  for (const std::string& bytes : {std::string(), std::string("MVKJ")}) {
    WriteWholeFile(journal_, bytes);
    EXPECT_EQ(Inspect(), JournalFinding::CutShort);
  }
}

// A new file gets its name only once it is whole, so a full disk leaves no
// empty file that a build would take for an up-to-date one. Its store makes
// two writes: record, index and trailer, then the header.
TEST_F(ResourceUpdateTest, AMissingFileWhoseFirstStoreFailsIsNeverMade) {
  for (long at : {1, 2}) {
    ClearFileFaults();
    AddFileFault({.Call = FileCall::Write, .Nth = at, .Count = 0, .Error = ENOSPC});
    EXPECT_FALSE(StoreOne("Txt", {"Hello"})) << "write " << at;
    ClearFileFaults();
    EXPECT_FALSE(PathExists(path_));
    EXPECT_EQ(testing::NamesIn(folder_.Path()), "");
    OpenAsNextRun();
    EXPECT_FALSE(PathExists(path_));
    EXPECT_FALSE(PathExists(journal_));
  }
}

// Two runs find the file missing; the one that gives it a name first wins,
// and the other stores into that file, keeping the winner's item.
TEST_F(ResourceUpdateTest, ARunThatFindsTheMissingFileMadeMeanwhileStoresIntoIt) {
  ResourceUpdate late;
  ASSERT_TRUE(late.Open(FileName(path_)));
  ASSERT_TRUE(StoreOne("First", LinesOf("first", 2)));
  StringList* list = MakeLines(LinesOf("late", 2));
  EXPECT_TRUE(late.Store(list, LongString("Late")));
  delete list;
  ReferenceResourceFile model;
  model.Run("First", StringListRecord(LinesOf("first", 2)));
  model.Run("Late", StringListRecord(LinesOf("late", 2)));
  EXPECT_EQ(HexDump(ReadWholeFile(path_)), HexDump(model.Bytes()));
  EXPECT_EQ(testing::NamesIn(folder_.Path()), "data.res");
}

// Another program holds the file and, while this run waits for it, puts a
// new file under the name (a rename over it) before it lets go: the store
// goes into the file the name leads to, never into the one put aside.
TEST_F(ResourceUpdateTest, AFilePutUnderTheNameWhileTheLockWasAwaitedIsTheOneStoredInto) {
  MakeFileOfItems(2);
  std::string newPath = folder_ / "data.res.new";
  WriteWholeFile(newPath, old_);
  class Replacer : public LockWaitNotice {
   public:
    Replacer(const std::string& path, const std::string& newPath) : path_(path), newPath_(newPath) {
      held_ = ::open(path.c_str(), O_RDWR);
      lock_.Acquire(held_, LockKind::Exclusive);
    }
    ~Replacer() { ::close(held_); }
    void Waiting() override {
      EXPECT_EQ(::rename(newPath_.c_str(), path_.c_str()), 0);
      lock_.Release();
    }
    int Held() const { return held_; }

   private:
    std::string path_;
    std::string newPath_;
    int held_ = -1;
    FileLock lock_;
  } replacer(path_, newPath);
  {
    ResourceUpdate update;
    update.SetWaitNotice(&replacer);
    ASSERT_TRUE(update.Open(FileName(path_)));
    StringList* list = MakeLines(LinesOf("late", 2));
    EXPECT_TRUE(update.Store(list, LongString("Late")));
    delete list;
  }
  ReferenceResourceFile model;
  model.Run("Item0", StringListRecord(LinesOf("Item0", 3)));
  model.Run("Item1", StringListRecord(LinesOf("Item1", 3)));
  model.Run("Late", StringListRecord(LinesOf("late", 2)));
  EXPECT_EQ(HexDump(ReadWholeFile(path_)), HexDump(model.Bytes()));
  // The file put aside (still open in the holder) kept its bytes.
  struct stat aside {};
  ASSERT_EQ(::fstat(replacer.Held(), &aside), 0);
  EXPECT_EQ(aside.st_size, static_cast<off_t>(old_.size()));
  EXPECT_EQ(testing::NamesIn(folder_.Path()), "data.res");
}

TEST_F(ResourceUpdateTest, AStoreReachingPastThe32BitPositionsIsRefusedBeforeAnythingIsWritten) {
  // A part whose index stands just below the limit, in a sparse file: an
  // empty index and the trailer end 25 bytes before 2^31 - 1.
  const std::int64_t indexAt = 2147483647LL - 40;
  int handle = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(handle, 0);
  std::string head = "FBPR" + testing::Le32(indexAt + 7) + testing::Le32(indexAt);
  std::string tail = testing::Le16(0) + testing::Le16(0) + testing::Le16(8) + std::string(1, '\0') + "FBBL" +
                     testing::Le32(indexAt + 15);
  ASSERT_EQ(::pwrite(handle, head.data(), head.size(), 0), 12);
  if (::pwrite(handle, tail.data(), tail.size(), indexAt) != static_cast<ssize_t>(tail.size())) {
    ::close(handle);
    GTEST_SKIP() << "no sparse file of 2 GiB here";
  }
  ::close(handle);
  struct stat before {};
  ::stat(path_.c_str(), &before);
  // A line of five bytes: record 14, index 19, trailer 8, one byte too many.
  for (const std::string& line : {std::string(5, 'x'), std::string(200, 'x')}) {
    ResourceUpdate update;
    ASSERT_TRUE(update.Open(FileName(path_)));
    StringList* list = MakeLines({line});
    EXPECT_FALSE(update.Store(list, LongString("Txt")));
    EXPECT_EQ(update.File.Stream->Status, OsFailure);
    EXPECT_EQ(update.File.Stream->ErrorDetail, EFBIG);
    delete list;
  }
  struct stat after {};
  ::stat(path_.c_str(), &after);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_blocks, before.st_blocks);
  EXPECT_FALSE(PathExists(journal_));
  // Four bytes end the file exactly at the limit, which positions can hold.
  EXPECT_TRUE(StoreOne("Txt", {std::string(4, 'x')}));
  ::stat(path_.c_str(), &after);
  EXPECT_EQ(after.st_size, 2147483647LL);
  EXPECT_FALSE(PathExists(journal_));
}

}  // namespace
}  // namespace marvek
