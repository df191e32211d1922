// SPDX-License-Identifier: MIT
#include "tool_common/checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/os_calls.h"
#include "files/folder_entry.h"
#include "files/journal_words.h"
#include "files/rollback_journal.h"
#include "files/rolled_back_stream.h"
#include "formats/coding.h"
#include "formats/stream_file.h"
#include "platform/regular_file.h"
#include "reader/fault.h"
#include "reader/file_kind.h"
#include "reader/item_loader.h"
#include "reader/part_index.h"
#include "streams/file_stream.h"

namespace marvek {

namespace {

constexpr std::size_t kReadChunk = 0x8000;

// The library's reads, at explicit offsets, through the stream; a stream
// that failed tells its error as errno, as a failing host call does.
bool ReadThroughStream(void* context, std::int64_t offset, std::uint8_t* bytes, std::size_t count) {
  auto& stream = *static_cast<Stream*>(context);
  if (stream.Status == Ok) stream.Seek(static_cast<std::int32_t>(offset));
  for (std::size_t done = 0; done < count && stream.Status == Ok;) {
    std::size_t take = count - done < kReadChunk ? count - done : kReadChunk;
    stream.Read(bytes + done, static_cast<std::uint16_t>(take));
    done += take;
  }
  if (stream.Status == Ok) return true;
  errno = stream.ErrorDetail;
  return false;
}

}  // namespace

CheckedFile::~CheckedFile() {
  reader::ReleasePartIndex(file_.Index);
  delete data_;
}

TextWriter& CheckedFile::Problem() {
  err_.Put(program_);
  err_.Put(": ");
  err_.Put(name_);
  err_.Put(": ");
  return err_;
}

TextWriter& CheckedFile::Problem(const LongString* key) {
  Problem();
  if (key == nullptr) return err_;
  err_.Put("item ");
  err_.PutShown(key->View());
  err_.Put(": ");
  return err_;
}

void CheckedFile::EndProblem() {
  err_.PutChar('\n');
  err_.Flush();
}

bool CheckedFile::Open() {
  if (name_.size() > kFileNameCapacity) {
    Problem().Put("cannot be opened: a file name is at most 4095 bytes long");
    EndProblem();
    return false;
  }
  FileName name(name_);
  int handle = OpenOnce(name.CString());
  if (handle < 0) return false;
  auto* opened = new FileStream(handle, true);
  // A folder opens for reading on this host, but holds no bytes to dump.
  struct stat info {};
  if (OsFstat(opened->FileHandle, &info) == 0 && S_ISDIR(info.st_mode)) {
    Problem().Put("cannot be opened: it is a folder");
    EndProblem();
    delete opened;
    return false;
  }
  // A store under way holds its lock until it is on disk: waiting for a
  // shared lock means never seeing one half done.
  if (!lock_.Acquire(opened->FileHandle, LockKind::Shared)) {
    Problem().Put("cannot be locked for reading: ");
    err_.Put(std::strerror(errno));
    EndProblem();
    delete opened;
    return false;
  }
  if (!RefuseUnsizedFile(opened->FileHandle)) {
    delete opened;
    return false;
  }
  formats::JournalLayout layout;
  int journal = FindPendingStore(opened->FileHandle, layout);
  if (journal < 0) return OpenStream(opened);
  // The stream shows the file as the rollback leaves it.
  return OpenStream(new RolledBackStream(opened, journal, layout));
}

// The name is reached as the writers reach theirs (a stranger's link in a
// shared sticky folder is not followed) and opened once, never following a
// link at it: what it holds is looked at through a descriptor that opens
// nothing, so a FIFO, socket or device (which would make the open wait, or
// read bytes that are no file's) is told before anything opens it, and the
// file then opened is read only when it is the one looked at. A link put
// at the name meanwhile makes the walk start again. -1 after telling why.
int CheckedFile::OpenOnce(const char* path) {
  for (;;) {
    if (!entry_.Place(path)) {
      TellNotReached();
      return -1;
    }
    int probe = entry_.OpenFile(O_PATH);
    struct stat looked {};
    if (probe >= 0 && OsFstat(probe, &looked) != 0) looked.st_mode = 0;
    if (probe >= 0) OsClose(probe);
    if (probe < 0 && errno == ELOOP) continue;
    if (probe >= 0 && !S_ISREG(looked.st_mode) && !S_ISDIR(looked.st_mode)) {
      RefuseSpecialFile(looked.st_mode);
      return -1;
    }
    int handle = probe < 0 ? -1 : entry_.OpenFile(O_RDONLY);
    if (handle < 0 && errno == ELOOP) continue;
    if (handle < 0) {
      Problem().Put("cannot be opened: ");
      err_.Put(std::strerror(errno));
      EndProblem();
      return -1;
    }
    struct stat opened {};
    if (OsFstat(handle, &opened) == 0 && SameFile(opened, looked)) {
      status_ = opened;
      return handle;
    }
    OsClose(handle);
  }
}

// Why the walk to the name failed: the link it did not follow, or errno.
void CheckedFile::TellNotReached() {
  Problem().Put("cannot be opened: ");
  if (entry_.LinkRefused()) {
    err_.Put("the symbolic link ");
    err_.Put(entry_.Path());
    err_.Put(" ");
    err_.Put(kLinkNotFollowed);
  } else {
    err_.Put(std::strerror(errno));
  }
  EndProblem();
}

void CheckedFile::RefuseSpecialFile(mode_t mode) {
  Problem().Put("cannot be opened: it is ");
  err_.Put(platform::NonFileKind(mode));
  err_.Put(", not a file");
  EndProblem();
}

// A regular file that tells the size 0 and gives bytes all the same (those
// of /proc and /sys) cannot be read at offsets; an empty file is told as
// such later. Looked at under the lock, so a store that fills an empty file
// is not taken for one.
bool CheckedFile::RefuseUnsizedFile(int handle) {
  struct stat info {};
  if (OsFstat(handle, &info) != 0 || !platform::SizeUnknownBeforeRead(handle, info.st_size, kProgramCalls))
    return true;
  Problem().Put("cannot be opened: its size is not known before it is read, not a file");
  EndProblem();
  return false;
}

// The dump never changes the file, so it does not roll an unfinished store
// back; it reads the file as the rollback will leave it instead, and says
// so. The journal's handle when it does (-1 when the file is read as it
// is), after telling any journal that is not applied and what becomes of it.
int CheckedFile::FindPendingStore(int handle, formats::JournalLayout& layout) {
  JournalPlace journal;
  if (!journal.PlaceAt(entry_)) {
    // A folder that cannot be searched may hold the journal of a store cut
    // short, and the file then half of that store: shown as it is, but not
    // without a word.
    int error = errno;
    Problem().Put("its folder cannot be searched for a rollback journal (");
    err_.Put(std::strerror(error));
    err_.Put("); the file is shown as it is");
    EndProblem();
    return -1;
  }
  JournalReport report;
  int pending = OpenPendingJournal(journal, handle, layout, report);
  JournalFinding found = report.Finding;
  // No journal, one whose store never touched the file, or a file that is
  // no journal: the file is what it shows.
  if (found == JournalFinding::None || found == JournalFinding::Foreign ||
      (found == JournalFinding::Pending && pending < 0)) {
    return pending;
  }
  JournalTold told;
  told.Report = report;
  told.Shown = journal.Shown();
  told.AsideShown = journal.AsideShown();
  PutJournalWords(
      JournalTeller::Show, told,
      [](void* to, std::string_view words) { static_cast<TextWriter*>(to)->Put(words); }, &Problem());
  EndProblem();
  return pending;
}

bool CheckedFile::OpenStream(Stream* data) {
  data_ = data;
  std::int32_t size = data_->Size();
  if (data_->Status != Ok) {
    Problem().Put("cannot be read: ");
    err_.Put(std::strerror(data_->ErrorDetail));
    EndProblem();
    return false;
  }
  file_.Source.OpenReader(formats::ByteReader{ReadThroughStream, data_, size});
  return Classify();
}

bool CheckedFile::Classify() {
  marvek_error error{};
  if (reader::ClassifyFile(file_, &error) != MARVEK_OK) {
    TellRefusal(error);
    return false;
  }
  kind_ = file_.Kind == MARVEK_RESOURCE_FILE ? FileKind::Resource : FileKind::Stream;
  return true;
}

// What the library refused, in its words: a failing read by its error, a
// walk that goes wrong as bytes that are no marvek file, a part that does
// not open as a damaged one. Bytes that are neither kind are told by what
// they begin with, unless they are an executable image with no part, which
// the library names by where its walk stops.
void CheckedFile::TellRefusal(const marvek_error& error) {
  if (error.code == MARVEK_E_NOT_MARVEK && error.offset <= 0) {
    TellNotOurs();
    return;
  }
  Problem();
  if (error.code == MARVEK_E_IO) {
    int reason = error.system_error;
    err_.Put("cannot be read: ");
    err_.Put(reason != 0 ? std::strerror(reason) : error.message);
  } else if (error.code == MARVEK_E_WALK || error.code == MARVEK_E_EXE_HEADER) {
    err_.Put("not a resource or stream file: ");
    err_.Put(error.message);
  } else if (error.code != MARVEK_E_NOT_MARVEK && error.code != MARVEK_E_NO_MEMORY &&
             file_.Kind == MARVEK_RESOURCE_FILE) {
    err_.Put("damaged resource part at offset ");
    err_.PutDecimal(file_.Index.Base);
    err_.Put(": ");
    err_.Put(error.message);
  } else {
    err_.Put(error.message);
  }
  EndProblem();
}

// Neither a part nor a walk that went wrong, nor an object record of a
// registered type at its start: what it begins with tells a user what the
// file is (a text, another program's file) better than the number its
// first two bytes make.
void CheckedFile::TellNotOurs() {
  long long size = Size();
  Problem().Put("not a resource or stream file: ");
  if (size == 0) {
    err_.Put("it is empty");
  } else if (size < formats::kTypeIdBytes) {
    err_.Put("it holds a single byte");
  } else {
    constexpr long long kShownBytes = 16;
    std::uint8_t first[kShownBytes] = {};
    long long shown = size < kShownBytes ? size : kShownBytes;
    bool read = file_.Source.ReadAt(formats::kStreamRecordOffset, first, static_cast<std::size_t>(shown),
                                    nullptr) == MARVEK_OK;
    err_.Put("it holds no resource part, and what it begins with, ");
    err_.PutQuoted(
        std::string_view(reinterpret_cast<const char*>(first), read ? static_cast<std::size_t>(shown) : 0));
    if (size > shown) err_.Put("...");
    err_.Put(", is no object record of a registered type (TypeId ");
    err_.PutDecimal(read ? GetUint16(first) : 0);
    err_.Put(")");
  }
  EndProblem();
}

bool CheckedFile::ScanStreamRecord(ScannedRecord& scan) {
  if (!ScanRecordWithin(file_.Source, formats::kStreamRecordOffset, static_cast<std::size_t>(Size()), scan)) {
    ProblemAt(scan, nullptr);
    return false;
  }
  return true;
}

// A record that the scan refuses is told as a damaged record at the offset
// of the damage; an entry or a size that does not fit, a failing read and
// memory that could not be had, as the library says them.
void CheckedFile::ProblemAt(const ScannedRecord& scan, const LongString* key) {
  Problem(key);
  if (scan.DamageCode == MARVEK_E_RECORD || scan.DamageCode == MARVEK_E_NESTING) {
    err_.Put("damaged record at offset ");
    err_.PutDecimal(scan.DamageOffset);
    err_.Put(": ");
  } else if (scan.DamageCode == MARVEK_E_IO) {
    err_.Put("cannot be read: ");
  } else if (scan.DamageCode != MARVEK_E_NO_MEMORY) {
    err_.Put("damaged: ");
  }
  err_.Put(scan.Damage.View());
  EndProblem();
}

bool CheckedFile::FindItem(const LongString& key, std::size_t& at) {
  std::string_view wanted = key.View();
  if (reader::FindEntry(file_.Index, reinterpret_cast<const std::uint8_t*>(wanted.data()), wanted.size(), at))
    return true;
  std::size_t count = ItemCount();
  Problem().Put("no item ");
  err_.PutQuoted(wanted);
  err_.Put(" in the resource part (");
  err_.PutDecimal(static_cast<long long>(count));
  err_.Put(count == 1 ? " item" : " items");
  for (std::size_t i = 0; i < count && i < 8; ++i) {
    err_.Put(i == 0 ? ": " : ", ");
    err_.PutQuoted(KeyOf(Entry(i)));
  }
  if (count > 8) err_.Put(", ...");
  err_.Put(")");
  EndProblem();
  return false;
}

bool CheckedFile::ScanItem(std::size_t at, ScannedRecord& scan) { return ScanReadItem(at, nullptr, scan); }

bool CheckedFile::ReadBytes(std::int64_t offset, std::uint8_t* to, std::size_t count) {
  marvek_error error{};
  return file_.Source.ReadAt(offset, to, count, &error) == MARVEK_OK;
}

void CheckedFile::TellReadFailure(std::size_t at, std::int64_t offset, std::size_t count, int error) {
  LongString key(KeyOf(Entry(at)));
  Problem(&key).Put("cannot be read: reading ");
  err_.PutDecimal(static_cast<long long>(count));
  err_.Put(" bytes at offset ");
  err_.PutDecimal(offset);
  err_.Put(" failed: ");
  err_.Put(error != 0 ? std::strerror(error) : "the file became shorter");
  EndProblem();
}

bool CheckedFile::ScanReadItem(std::size_t at, const std::uint8_t* read, ScannedRecord& scan) {
  marvek_item* item = nullptr;
  marvek_error error{};
  // Only the bytes the entry gives the record are read, and the record
  // must fill them exactly.
  marvek_code code = reader::LoadItem(file_, at, false, item, &error, reader::RecordNaming::Unnamed, read);
  if (TakeLoadedItem(code, item, error, scan)) return true;
  LongString key(KeyOf(Entry(at)));
  ProblemAt(scan, &key);
  return false;
}

}  // namespace marvek
