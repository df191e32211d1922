// SPDX-License-Identifier: MIT
#include "res_tool/rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/os_calls.h"
#include "files/file_lock.h"
#include "files/file_replacement.h"
#include "files/folder_entry.h"
#include "files/journal_words.h"
#include "files/locked_open.h"
#include "files/rollback_journal.h"
#include "res_tool/kept_image.h"
#include "res_tool/problem_lines.h"
#include "streams/buffered_file_stream.h"
#include "streams/file_stream.h"
#include "streams/stream_copy.h"
#include "tool_common/checked_file.h"

namespace marvek {
namespace {

// The buffers of the file read and of the new file written: the tool
// rewrites one file at a time. Half the streams' usual block each: the two
// together take the memory of one, and a compaction of 122 MB runs as fast
// as with 64 KiB each (390 reads and 199 writes instead of 198 and 99).
constexpr std::size_t kRewriteBufferBytes = kStreamBufferBytes / 2;
std::uint8_t sourceBuffer[kRewriteBufferBytes];
std::uint8_t targetBuffer[kRewriteBufferBytes];

class Rewrite : public LockWaitNotice {
 public:
  Rewrite(std::string_view file, TextWriter& err) : file_(file), err_(err) {}
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;
  ~Rewrite() {
    opening_.Release();
    if (handle_ >= 0) OsClose(handle_);
  }

  int Run(const KeyList& removed);
  int Replace(PartContents& contents);

  // Said once when another program has held the file for a second.
  void Waiting() override {
    Problem().Put("in use by another program; waiting until it is free\n");
    err_.Flush();
  }

 private:
  bool OpenLocked();
  OpenAttempt OpenLockedOnce();
  bool SettleJournal();
  bool WriteBeside(CheckedFile& source, const KeyList& removed, GatheredRecords& gathered);
  bool WriteBeside(PartContents& contents, Stream* front, std::int32_t frontBytes);
  bool FindFront(Stream& file, std::int32_t& frontBytes);
  bool BeginBeside(FileReplacement& replacement, const char* changed, const char* change);
  bool CommitBeside(FileReplacement& replacement, const char* changed);
  TextWriter& Problem();
  bool Fail(const char* what, int error);
  OpenAttempt Failed(const char* what, int error) {
    Fail(what, error);
    return OpenAttempt::Failed;
  }
  // Ends a message begun with Problem, naming error when it is not 0.
  bool EndFailure(int error);
  bool FailStream(const char* what, const Stream& stream);
  bool RefuseLink(const char* link);
  static void TellLeftover(const char* hiddenPath, void* context);

  std::string_view file_;
  TextWriter& err_;
  FileName path_;
  int handle_ = -1;
  bool locked_ = false;  // handle_ is the file, locked, at journal_'s entry
  JournalPlace journal_;
  LockedOpen opening_;
};

TextWriter& Rewrite::Problem() { return StartProblem(err_, file_); }

bool Rewrite::Fail(const char* what, int error) {
  TellFileProblem(err_, file_, what, error);
  return false;
}

bool Rewrite::EndFailure(int error) {
  EndProblem(err_, error);
  return false;
}

bool Rewrite::FailStream(const char* what, const Stream& stream) {
  TellStreamProblem(err_, file_, what, stream);
  return false;
}

bool Rewrite::RefuseLink(const char* link) {
  Problem().Put("cannot be rewritten: the symbolic link ");
  err_.Put(link);
  err_.Put(" ");
  err_.Put(kLinkNotFollowed);
  err_.PutChar('\n');
  return false;
}

bool Rewrite::OpenLocked() {
  if (file_.size() > kFileNameCapacity)
    return Fail("cannot be opened: a file name is at most 4095 bytes long", 0);
  path_.Assign(file_);
  return opening_.Open([this] { return OpenLockedOnce(); }) == OpenAttempt::Done;
}

// The file is opened once, by its name in the folder reached (a link put
// there meanwhile is not followed: the path is walked again), and every
// check is made on that descriptor; the journal and the new file go into
// that same folder.
OpenAttempt Rewrite::OpenLockedOnce() {
  // A link planted in a folder others may write is refused, whatever the
  // host's own rule for following it.
  if (!journal_.Place(path_.CString())) {
    if (journal_.LinkRefused()) {
      RefuseLink(journal_.RefusedLink());
      return OpenAttempt::Failed;
    }
    if (journal_.Entry().Folder() >= 0)
      return Failed("cannot be rewritten: its folder cannot be opened", errno);
    return Failed("cannot be opened", errno);
  }
  handle_ = journal_.Entry().OpenFile(O_RDWR);
  if (handle_ < 0 && errno == ELOOP) return OpenAttempt::Replaced;
  if (handle_ < 0) return Failed("cannot be opened", errno);
  struct stat opened {};
  if (OsFstat(handle_, &opened) != 0) return Failed("cannot be opened", errno);
  if (!S_ISREG(opened.st_mode)) {
    return Failed("cannot be rewritten: it is no regular file, and only a regular file can be replaced whole",
                  0);
  }
  OpenAttempt locked = opening_.Lock(handle_, journal_.Entry(), this);
  if (locked == OpenAttempt::Failed) return Failed("cannot be locked", errno);
  if (locked == OpenAttempt::Replaced) {
    OsClose(handle_);
    handle_ = -1;
    return locked;
  }
  locked_ = true;
  return SettleJournal() ? OpenAttempt::Done : OpenAttempt::Failed;
}

// A store that did not finish is taken back first, as the next store would
// take it back: a compaction over it would keep half of it.
bool Rewrite::SettleJournal() {
  JournalSettlement settled = opening_.Settle(journal_);
  return TellJournalSettlement(err_, file_, "rewritten", settled, journal_.Shown(), journal_.AsideShown());
}

// Makes the new file beside the file, to be "changed" by a "change":
// false after telling why none can be made, or why one that is no new file
// (a write in place) will not do.
bool Rewrite::BeginBeside(FileReplacement& replacement, const char* changed, const char* change) {
  replacement.TellLeftovers(&Rewrite::TellLeftover, this);
  // The file locked is the file replaced: its folder as reached when it
  // was opened. A missing file is reached now.
  if (!(locked_ ? replacement.Begin(journal_.Entry()) : replacement.Begin(path_.CString()))) {
    int error = errno;
    if (replacement.LinkRefused()) return RefuseLink(replacement.TargetPath());
    Problem().Put("cannot be ");
    err_.Put(changed);
    err_.Put(": no new file can be made beside it");
    return EndFailure(error);
  }
  if (replacement.InPlace()) {
    Problem().Put("cannot be ");
    err_.Put(changed);
    err_.Put(": no new file can be made in its folder, and a ");
    err_.Put(change);
    err_.Put(" in place could leave it half written; the file is unchanged");
    return EndFailure(0);
  }
  return true;
}

bool Rewrite::CommitBeside(FileReplacement& replacement, const char* changed) {
  if (replacement.Commit()) return true;
  int error = errno;
  if (replacement.Placed()) {
    Problem().Put(changed);
    err_.Put(", but its folder could not be synced: the change is made but may not survive a power cut");
    return EndFailure(error);
  }
  Problem().Put("cannot be ");
  err_.Put(changed);
  err_.Put(": the new file could not be put in its place");
  return EndFailure(error);
}

bool Rewrite::WriteBeside(CheckedFile& source, const KeyList& removed, GatheredRecords& gathered) {
  FileReplacement replacement;
  if (!BeginBeside(replacement, "rewritten", "rewrite")) return false;
  {
    // The records go out in large writes; the flush at the end of
    // WriteCompacted writes the last of them and is checked there.
    BufferedFileStream target(targetBuffer, OsDuplicate(replacement.NewHandle()));
    if (target.Status != Ok) return FailStream("cannot be rewritten", target);
    if (!WriteCompacted(source, removed, gathered, target)) {
      if (source.Data().Status != Ok) return FailStream("cannot be read", source.Data());
      return FailStream("cannot be rewritten", target);
    }
    // Behind an image the walk must lead to the new part as it led to the
    // old one; a part found through bytes of its own header or index
    // (rewritten here) would be lost with every item in it.
    if (source.PartOffset() > 0 && FindKeptImage(target).Bytes != source.PartOffset()) {
      if (target.Status != Ok) return FailStream("cannot be rewritten", target);
      Problem().Put("cannot be rewritten: its resource part at offset ");
      err_.PutDecimal(source.PartOffset());
      err_.Put(" is found through bytes a rewrite would change; the file is unchanged");
      return EndFailure(0);
    }
    // A file that is compact already keeps its bytes, its inode and its
    // time, so a build does not take it for changed.
    if (SameBytes(source.Data(), target)) {
      replacement.Abandon();
      return true;
    }
    // The comparison reads the new file back; a stream that failed there,
    // or whose close fails, does not vouch for it.
    target.Close();
    if (target.Status != Ok) return FailStream("cannot be rewritten", target);
  }
  return CommitBeside(replacement, "rewritten");
}

void Rewrite::TellLeftover(const char* hiddenPath, void* context) {
  auto* self = static_cast<Rewrite*>(context);
  self->Problem().Put("removed ");
  self->err_.Put(hiddenPath);
  self->err_.Put(", a hidden file that a run stopped while writing this file left beside it\n");
  self->err_.Flush();
}

// The bytes a build keeps in front of its new part (kept_image.h); false
// after telling why the file cannot be built into.
bool Rewrite::FindFront(Stream& file, std::int32_t& frontBytes) {
  KeptImage kept = FindKeptImage(file);
  if (file.Status != Ok) return FailStream("cannot be read", file);
  if (kept.Refused) {
    Problem().Put(
        "cannot be written: it is an executable image whose block headers lead to no place for "
        "a resource part (at offset ");
    err_.PutDecimal(kept.StopsAt);
    err_.Put("; marvek-dump list tells more), and a build would lose the image; the file is unchanged");
    return EndFailure(0);
  }
  frontBytes = kept.Bytes;
  return true;
}

bool Rewrite::WriteBeside(PartContents& contents, Stream* front, std::int32_t frontBytes) {
  FileReplacement replacement;
  if (!BeginBeside(replacement, "written", "write")) return false;
  {
    // The records go out in large writes; the flush at the end writes the
    // last of them and is checked before the new file is put in place.
    BufferedFileStream target(targetBuffer, OsDuplicate(replacement.NewHandle()));
    if (target.Status != Ok) return FailStream("cannot be written", target);
    if (frontBytes > 0) {
      CopyBytes(*front, 0, frontBytes, target);
      if (front->Status != Ok) return FailStream("cannot be read", *front);
      if (target.Status != Ok) return FailStream("cannot be written", target);
    }
    bool made = contents.WriteInto(target);
    if (made) target.Flush();
    if (made) target.Close();
    if (target.Status != Ok) return FailStream("cannot be written", target);
    if (!made) return false;
  }
  return CommitBeside(replacement, "written");
}

int Rewrite::Replace(PartContents& contents) {
  if (file_.size() > kFileNameCapacity) {
    Fail("cannot be written: a file name is at most 4095 bytes long", 0);
    return 1;
  }
  // A missing file has no lock and no journal to settle; the new one is
  // put under the name in one step all the same.
  struct stat present {};
  path_.Assign(file_);
  if (OsStat(path_.CString(), &present) != 0 && errno == ENOENT)
    return WriteBeside(contents, nullptr, 0) ? 0 : 1;
  if (!OpenLocked()) return 1;
  // The file locked is the file whose image is kept.
  BufferedFileStream front(sourceBuffer, OsDuplicate(handle_));
  if (front.Status != Ok) return FailStream("cannot be read", front) ? 0 : 1;
  std::int32_t frontBytes = 0;
  if (!FindFront(front, frontBytes)) return 1;
  return WriteBeside(contents, &front, frontBytes) ? 0 : 1;
}

int Rewrite::Run(const KeyList& removed) {
  if (!OpenLocked()) return 1;
  CheckedFile source(file_, err_, "marvek-res");
  // The file locked is the file read: never the name opened again. The
  // walk starts where the descriptor stands, which a rollback has moved.
  if (OsSeek(handle_, 0, SEEK_SET) != 0) return Fail("cannot be read", errno) ? 0 : 1;
  // The header walk and the index are read in large blocks through the
  // stream; the records then each once, in file order, with reads at
  // offsets of exactly their stretches (GatheredRecords).
  if (!source.OpenStream(new BufferedFileStream(sourceBuffer, OsDuplicate(handle_)))) return 1;
  if (source.Kind() != FileKind::Resource) {
    Fail("holds no resource part: it is a stream file, whose one record has no key", 0);
    return 1;
  }
  GatheredRecords gathered;
  gathered.ReadFrom(handle_);
  if (!CheckKeysPresent(source, removed) || !CheckItems(source, gathered)) return 1;
  return WriteBeside(source, removed, gathered) ? 0 : 1;
}

}  // namespace

bool TellJournalSettlement(TextWriter& err, std::string_view file, const char* changed,
                           const JournalSettlement& settled, const char* shown, const char* asideShown) {
  if (settled.Outcome == JournalOutcome::Nothing) return true;
  StartProblem(err, file);
  JournalTold told = TellingOf(settled, shown, asideShown);
  told.Changed = changed;
  PutJournalWords(
      JournalTeller::Rewrite, told,
      [](void* to, std::string_view words) { static_cast<TextWriter*>(to)->Put(words); }, &err);
  if (settled.Outcome == JournalOutcome::Left) {
    EndProblem(err, settled.Error != 0 ? settled.Error : EPERM);
    return false;
  }
  EndProblem(err, settled.Done ? 0 : settled.Error);
  return settled.Done;
}

int ReplaceResourceFile(std::string_view file, PartContents& contents, TextWriter& err) {
  Rewrite rewrite(file, err);
  return rewrite.Replace(contents);
}

int RewriteResourceFile(std::string_view file, const KeyList& removed, TextWriter& err) {
  Rewrite rewrite(file, err);
  return rewrite.Run(removed);
}

}  // namespace marvek
