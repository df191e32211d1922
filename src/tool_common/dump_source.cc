// SPDX-License-Identifier: MIT
#include "tool_common/dump_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/byte_order.h"
#include "base/os_calls.h"
#include "files/rollback_journal.h"
#include "files/rolled_back_stream.h"
#include "formats/resource_part.h"
#include "formats/stream_file.h"
#include "streams/file_stream.h"

namespace marvek {

DumpSource::~DumpSource() { delete probe_; }

DumpWriter& DumpSource::Problem() {
  err_.Put(program_);
  err_.Put(": ");
  err_.Put(name_);
  err_.Put(": ");
  return err_;
}

DumpWriter& DumpSource::Problem(const LongString* key) {
  Problem();
  if (key == nullptr) return err_;
  err_.Put("item ");
  err_.PutShown(key->View());
  err_.Put(": ");
  return err_;
}

void DumpSource::EndProblem() {
  err_.PutChar('\n');
  err_.Flush();
}

bool DumpSource::Open() {
  if (name_.size() > kFileNameCapacity) {
    Problem().Put("cannot be opened: a file name is at most 4095 bytes long");
    EndProblem();
    return false;
  }
  FileName name(name_);
  const char* path = name.CString();
  if (!RefuseSpecialFile(path)) return false;
  auto* walked = new FileStream(name, ModeOpenRead);
  if (walked->Status != Ok) {
    Problem().Put("cannot be opened: ");
    err_.Put(std::strerror(walked->ErrorDetail));
    EndProblem();
    delete walked;
    return false;
  }
  // A folder opens for reading on this host, but holds no bytes to dump.
  struct stat info {};
  if (OsFstat(walked->FileHandle, &info) == 0 && S_ISDIR(info.st_mode)) {
    Problem().Put("cannot be opened: it is a folder");
    EndProblem();
    delete walked;
    return false;
  }
  // A store under way holds its lock until it is on disk: waiting for a
  // shared lock means never seeing one half done.
  if (!lock_.Acquire(walked->FileHandle, LockKind::Shared)) {
    Problem().Put("cannot be locked for reading: ");
    err_.Put(std::strerror(errno));
    EndProblem();
    delete walked;
    return false;
  }
  if (!RefuseUnsizedFile(walked->FileHandle)) {
    delete walked;
    return false;
  }
  formats::JournalLayout layout;
  int journal = FindPendingStore(path, walked->FileHandle, layout);
  // The probe reads the same open file, never the name again.
  auto* probe = new FileStream(OsDuplicate(walked->FileHandle), true);
  if (journal < 0) return OpenStreams(walked, probe);
  // Both streams show the file as the rollback leaves it.
  int second = OsDuplicate(journal);
  return OpenStreams(new RolledBackStream(walked, journal, layout),
                     new RolledBackStream(probe, second, layout));
}

// A FIFO, socket or device would make the open wait or read bytes that are
// no file's; it is told before anything opens it.
bool DumpSource::RefuseSpecialFile(const char* path) {
  struct stat info {};
  if (OsStat(path, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return true;
  const char* kind = S_ISFIFO(info.st_mode)   ? "a FIFO"
                     : S_ISSOCK(info.st_mode) ? "a socket"
                     : S_ISCHR(info.st_mode)  ? "a character device"
                     : S_ISBLK(info.st_mode)  ? "a block device"
                                              : "no regular file";
  Problem().Put("cannot be opened: it is ");
  err_.Put(kind);
  err_.Put(", not a file");
  EndProblem();
  return false;
}

// A regular file that tells the size 0 and gives bytes all the same (those
// of /proc and /sys) cannot be read at offsets; an empty file is told as
// such later. Looked at under the lock, so a store that fills an empty file
// is not taken for one.
bool DumpSource::RefuseUnsizedFile(int handle) {
  struct stat info {};
  std::uint8_t probe = 0;
  if (OsFstat(handle, &info) != 0 || info.st_size != 0 || OsRead(handle, &probe, 1) != 1) return true;
  Problem().Put("cannot be opened: its size is not known before it is read, not a file");
  EndProblem();
  return false;
}

// The dump never changes the file, so it does not roll an unfinished store
// back; it reads the file as the rollback will leave it instead, and says
// so. The journal's handle when it does (-1 when the file is read as it
// is), after telling any journal that is not applied and what becomes of it.
int DumpSource::FindPendingStore(const char* path, int handle, formats::JournalLayout& layout) {
  JournalPlace journal;
  if (!journal.Place(path)) return -1;
  JournalReport report;
  int pending = OpenPendingJournal(journal, handle, layout, report);
  JournalFinding found = report.Finding;
  // No journal, one whose store never touched the file, or a file that is
  // no journal: the file is what it shows.
  if (found == JournalFinding::None || found == JournalFinding::Foreign ||
      (found == JournalFinding::Pending && pending < 0)) {
    return pending;
  }
  Problem();
  if (found == JournalFinding::Pending) {
    err_.Put("an unfinished store is pending: shown as its rollback journal ");
    err_.Put(journal.Shown());
    err_.Put(" will leave the file at the next store into it");
  } else {
    err_.Put("its rollback journal ");
    err_.Put(journal.Shown());
    err_.Put(" is ");
    if (found == JournalFinding::Untrusted) {
      err_.Put(DescribeTrust(report.Trust));
      err_.Put(
          ", not to be trusted; the file is shown as it is, and no store is made into it while the journal "
          "is there");
    } else if (found == JournalFinding::Unreadable) {
      err_.Put("unreadable (");
      err_.Put(std::strerror(report.Error));
      err_.Put(
          "); the file is shown as it is, and no store is made into it while the journal cannot be read");
    } else if (found == JournalFinding::OtherFile || found == JournalFinding::OtherVersion) {
      err_.Put(DescribeFinding(found));
      err_.Put("; the file is shown as it is, and the next store into it keeps the journal as ");
      err_.Put(journal.AsideShown());
    } else {
      err_.Put(DescribeFinding(found));
      err_.Put(
          ", so its store never touched the file; the file is shown as it is, and the next store into it "
          "removes the journal");
    }
  }
  EndProblem();
  return pending;
}

bool DumpSource::OpenStreams(Stream* walked, Stream* probe) {
  probe_ = probe;
  file_.Open(walked);
  return Classify();
}

bool DumpSource::Classify() {
  size_ = probe_->Size();
  if (probe_->Status != Ok) {
    Problem().Put("cannot be read: ");
    err_.Put(std::strerror(probe_->ErrorDetail));
    EndProblem();
    return false;
  }
  const OpenRefusal& refusal = file_.Refusal;
  if (file_.PartFound) {
    kind_ = SourceKind::Resource;
    if (refusal.Reason == OpenFault::None) return true;
    TellBrokenPart();
    return false;
  }
  if (refusal.Reason != OpenFault::None) {
    TellBrokenWalk();
    return false;
  }
  kind_ = SourceKind::Stream;
  return IsStreamFile();
}

// Neither a part nor a walk that went wrong: a stream file begins with a
// registered TypeId.
bool DumpSource::IsStreamFile() {
  Stream& data = *file_.Stream;
  std::uint8_t field[formats::kTypeIdBytes] = {0, 0};
  if (size_ >= formats::kTypeIdBytes) {
    data.Seek(static_cast<std::int32_t>(formats::kStreamRecordOffset));
    data.Read(field, sizeof field);
  }
  std::uint16_t typeId = GetUint16(field);
  if (data.Status == Ok && typeId != formats::kNullTypeId && reader::FindRecordType(typeId) != nullptr)
    return true;
  Problem().Put("not a resource or stream file: ");
  if (size_ == 0) {
    err_.Put("it is empty");
  } else if (size_ < formats::kTypeIdBytes) {
    err_.Put("it holds a single byte");
  } else {
    // What it begins with tells a user what the file is (a text, another
    // program's file) better than the number its first two bytes make.
    constexpr long long kShownBytes = 16;
    char first[kShownBytes] = {};
    long long shown = size_ < kShownBytes ? size_ : kShownBytes;
    data.Seek(static_cast<std::int32_t>(formats::kStreamRecordOffset));
    data.Read(first, static_cast<std::uint16_t>(shown));
    err_.Put("it holds no resource part, and what it begins with, ");
    err_.PutQuoted(std::string_view(first, data.Status == Ok ? static_cast<std::size_t>(shown) : 0));
    if (size_ > shown) err_.Put("...");
    err_.Put(", is no object record of a registered type (TypeId ");
    err_.PutDecimal(typeId);
    err_.Put(")");
  }
  EndProblem();
  return false;
}

// The walk from block header to block header, as Open refused it.
void DumpSource::TellBrokenWalk() {
  const OpenRefusal& refusal = file_.Refusal;
  if (refusal.Reason == OpenFault::ReadFailed) {
    Problem().Put("cannot be read: ");
    err_.Put(std::strerror(file_.Stream->ErrorDetail));
    EndProblem();
    return;
  }
  Problem().Put("not a resource or stream file: ");
  switch (refusal.Reason) {
    case OpenFault::WalkInCircle:
      err_.Put("its block headers lead in a circle, at offset ");
      break;
    case OpenFault::WalkBeforeStart:
      err_.Put("its block headers lead before its start, at offset ");
      break;
    case OpenFault::WalkPastEnd:
      err_.Put("its block headers lead past its end (");
      err_.PutDecimal(size_);
      err_.Put(" bytes), at offset ");
      break;
    case OpenFault::WalkInsideExecutable:
      err_.Put("its block headers lead from an executable header to bytes that are no block, at offset ");
      break;
    default:
      err_.Put("the executable header at offset ");
      break;
  }
  err_.PutDecimal(refusal.Offset);
  if (refusal.Reason == OpenFault::ExecutableHeaderCutShort) err_.Put(" is cut short");
  if (refusal.Reason == OpenFault::WalkBeforeStart || refusal.Reason == OpenFault::WalkPastEnd) {
    err_.Put(" (to ");
    err_.PutDecimal(refusal.Value);
    err_.Put(")");
  }
  EndProblem();
}

// The walk found the part's header, but Open could not read what it names.
void DumpSource::TellBrokenPart() {
  const OpenRefusal& refusal = file_.Refusal;
  if (refusal.Reason == OpenFault::ReadFailed) {
    TellBrokenWalk();
    return;
  }
  Problem().Put("damaged resource part at offset ");
  err_.PutDecimal(file_.BasePosition);
  err_.Put(": ");
  if (refusal.Reason == OpenFault::HeaderCutShort) {
    err_.Put("its header is cut short");
  } else if (refusal.Reason == OpenFault::IndexInsideHeader) {
    err_.Put("its index position ");
    err_.PutDecimal(refusal.Value);
    err_.Put(" lies inside its header or outside any file");
  } else if (refusal.Reason == OpenFault::KeysOutOfOrder || refusal.Reason == OpenFault::KeyRepeated) {
    err_.Put("its index entry ");
    err_.PutDecimal(refusal.Value);
    err_.Put(" at offset ");
    err_.PutDecimal(refusal.Offset);
    err_.Put(refusal.Reason == OpenFault::KeyRepeated
                 ? " repeats the key before it"
                 : " is out of key order: its key sorts before the one before it");
  } else if (refusal.Reason == OpenFault::EntryOutsideRecords) {
    err_.Put("its index entry ");
    err_.PutDecimal(refusal.Value);
    err_.Put(" at offset ");
    err_.PutDecimal(refusal.Offset);
    err_.Put(" points outside the records (from 12 up to the index at ");
    err_.PutDecimal(file_.IndexPosition);
    err_.Put(")");
  } else {
    TellBrokenIndex();
  }
  EndProblem();
}

// The counts and entries of the index, at the refusal's offset.
void DumpSource::TellBrokenIndex() {
  const OpenRefusal& refusal = file_.Refusal;
  err_.Put("its index at offset ");
  err_.PutDecimal(refusal.Offset);
  switch (refusal.Reason) {
    case OpenFault::IndexBeyondEnd:
      err_.Put(" lies beyond the end of the file (");
      break;
    case OpenFault::IndexCutShort:
      err_.Put(" is cut short by the end of the file (");
      break;
    case OpenFault::CountsDoNotFit:
      err_.Put(" has count ");
      err_.PutDecimal(refusal.Value);
      err_.Put(" and capacity ");
      err_.PutDecimal(refusal.Limit);
      err_.Put(", which do not fit (0 <= count <= capacity <= ");
      err_.PutDecimal(formats::kMaxCapacity);
      err_.Put(")");
      return;
    default:
      err_.Put(" counts ");
      err_.PutDecimal(refusal.Value);
      err_.Put(" entries, more than the file of ");
      err_.PutDecimal(size_);
      err_.Put(" bytes holds");
      return;
  }
  err_.PutDecimal(size_);
  err_.Put(" bytes)");
}

bool DumpSource::ScanStreamRecord(ScannedRecord& scan) {
  if (!ScanRecordWithin(*file_.Stream, formats::kStreamRecordOffset, static_cast<std::size_t>(size_), scan)) {
    ProblemAt(scan, nullptr);
    return false;
  }
  return true;
}

void DumpSource::ProblemAt(const ScannedRecord& scan, const LongString* key) {
  Problem(key).Put("damaged record at offset ");
  err_.PutDecimal(scan.DamageOffset);
  err_.Put(": ");
  err_.Put(scan.Damage.View());
  EndProblem();
}

bool DumpSource::EntryInRange(const ResourceIndexEntry* entry) const {
  return formats::EntryInRecords(file_.BasePosition, EntryItemPosition(entry), EntryItemSize(entry),
                                 file_.IndexPosition, size_);
}

const ResourceIndexEntry* DumpSource::FindItem(const LongString& key) {
  std::int16_t at = 0;
  if (!file_.Index.FindKey(key.Counted(), at)) {
    Problem().Put("no item ");
    err_.PutQuoted(key.View());
    err_.Put(" in the resource part (");
    err_.PutDecimal(file_.Index.ItemCount);
    err_.Put(file_.Index.ItemCount == 1 ? " item" : " items");
    for (std::int16_t i = 0; i < file_.Index.ItemCount && i < 8; ++i) {
      err_.Put(i == 0 ? ": " : ", ");
      err_.PutQuotedCounted(EntryKey(file_.Index.EntryAt(i)));
    }
    if (file_.Index.ItemCount > 8) err_.Put(", ...");
    err_.Put(")");
    EndProblem();
    return nullptr;
  }
  return file_.Index.EntryAt(at);
}

bool DumpSource::ScanItem(const ResourceIndexEntry* entry, ScannedRecord& scan, bool tell) {
  LongString key;
  key.AssignCounted(EntryKey(entry));
  if (!EntryInRange(entry)) {
    if (tell) {
      Problem(&key).Put("damaged index entry: position ");
      err_.PutDecimal(EntryItemPosition(entry));
      err_.Put(" and size ");
      err_.PutDecimal(EntryItemSize(entry));
      err_.Put(" lie outside the records (from ");
      err_.PutDecimal(formats::kPartHeaderBytes);
      err_.Put(" up to the index at ");
      err_.PutDecimal(file_.IndexPosition);
      err_.Put(")");
      EndProblem();
    }
    return false;
  }
  long long start = static_cast<long long>(file_.BasePosition) + EntryItemPosition(entry);
  Stream& data = *file_.Stream;
  // A damaged item before this one left the stream in error, which no
  // stream operation undoes; the file is only read, so the next item is
  // read from a clean status instead of being taken as damaged too.
  data.Status = Ok;
  data.ErrorDetail = 0;
  // Only the bytes the entry gives the record are read, as the reading
  // library loads an item: a record that runs on behind them ends inside.
  auto length = static_cast<std::size_t>(EntryItemSize(entry));
  if (!ScanRecordAt(data, start, length, scan)) {
    if (tell) ProblemAt(scan, &key);
    return false;
  }
  if (scan.End - start != EntryItemSize(entry)) {
    if (tell) {
      Problem(&key).Put("damaged: the record at offset ");
      err_.PutDecimal(start);
      err_.Put(" is ");
      err_.PutDecimal(scan.End - start);
      err_.Put(" bytes long, its index entry says ");
      err_.PutDecimal(EntryItemSize(entry));
      EndProblem();
    }
    return false;
  }
  return true;
}

}  // namespace marvek
