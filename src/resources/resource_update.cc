#include "resources/resource_update.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/os_calls.h"

namespace marvek {
namespace {

constexpr int kOpenAttempts = 10;
constexpr std::int64_t kIndexFixedBytes = 7;

// A stream that only counts what is written to it, to learn the size of a
// record before it is written.
class CountingStream : public Stream {
 public:
  std::int32_t Position() override { return Status == Ok ? Clamp(count_) : -1; }
  std::int32_t Size() override { return Position(); }
  void Read(void* buffer, std::uint16_t count) override {
    std::memset(buffer, 0, count);
    if (Status == Ok) ReportError(ShortRead, 0);
  }
  void Seek(std::int32_t) override {}
  void Truncate() override {}
  void Write(const void*, std::uint16_t count) override {
    if (Status == Ok) count_ += count;
  }
  std::int64_t Count() const { return count_; }

 private:
  static std::int32_t Clamp(std::int64_t n) {
    return n > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(n);
  }
  std::int64_t count_ = 0;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool ResourceUpdate::Open(const FileName& name) {
  const char* path = name.CString();
  if (!journal_.Place(path)) return false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    bool replacedMeanwhile = false;
    if (OpenLocked(name, path, replacedMeanwhile)) return true;
    if (!replacedMeanwhile) return false;
  }
  return false;
}

bool ResourceUpdate::OpenLocked(const FileName& name, const char* path, bool& replacedMeanwhile) {
  // A missing file is made without emptying anything: a parallel run may
  // have made it and stored into it a moment ago.
  int made = OsOpen(path, O_WRONLY | O_CREAT, 0666);
  if (made >= 0) OsClose(made);
  auto* stream = new FileStream(name, ModeOpenReadWrite);
  File.Stream = stream;
  if (stream->Status != Ok) return false;
  // A device or FIFO has no bytes to keep or give back: it is written as it
  // comes, without lock or journal.
  struct stat opened {};
  if (OsFstat(stream->FileHandle, &opened) == 0 && !S_ISREG(opened.st_mode)) {
    plain_ = true;
    File.Stream = nullptr;
    File.Open(stream);
    return stream->Status == Ok;
  }
  if (!lock_.Acquire(stream->FileHandle, LockKind::Exclusive)) {
    stream->ReportError(OsFailure, static_cast<std::int16_t>(errno));
    return false;
  }
  // While this run waited, another program may have put a new file under
  // the name; the lock would then guard a file nobody reads any more.
  struct stat named {};
  if (OsFstat(stream->FileHandle, &opened) != 0 || OsStat(path, &named) != 0 || !SameFile(opened, named)) {
    lock_.Release();
    delete stream;
    File.Stream = nullptr;
    replacedMeanwhile = true;
    return false;
  }
  settled_ = InspectJournal(journal_, stream->FileHandle);
  // A file of another kind under the journal's name is left alone, and no
  // store can be made safe without that name.
  if (settled_ == JournalFinding::Foreign) {
    stream->ReportError(OsFailure, EEXIST);
    return false;
  }
  if (settled_ == JournalFinding::Unreadable ||
      (settled_ == JournalFinding::Pending && !RollBack(journal_, stream->FileHandle))) {
    stream->ReportError(OsFailure, static_cast<std::int16_t>(errno));
    return false;
  }
  if (settled_ != JournalFinding::None && settled_ != JournalFinding::Pending && !RemoveJournal(journal_)) {
    stream->ReportError(OsFailure, static_cast<std::int16_t>(errno));
    return false;
  }
  // The walk starts where the stream stands, which a rollback has moved.
  if (OsSeek(stream->FileHandle, 0, SEEK_SET) != 0) {
    stream->ReportError(OsFailure, static_cast<std::int16_t>(errno));
    return false;
  }
  // File.Stream was set only so that it is released with the file; Open
  // takes it over properly.
  File.Stream = nullptr;
  File.Open(stream);
  return stream->Status == Ok;
}

std::int64_t RecordBytes(StreamableObject* item) {
  CountingStream counter;
  counter.PutObject(item);
  return counter.Count();
}

std::int64_t IndexBytes(ResourceIndex& index) {
  std::int64_t bytes = kIndexFixedBytes;
  for (std::int16_t i = 0; i < index.ItemCount; ++i) {
    bytes += static_cast<std::int64_t>(EntryBytes(index.EntryAt(i)));
  }
  return bytes;
}

bool ResourceUpdate::RefuseBeyondPositions(StreamableObject* item, const LongString& key) {
  std::int16_t at = 0;
  bool known = File.Index.FindKey(key.Counted(), at);
  std::int64_t indexBytes = (indexBytes_ != 0 ? indexBytes_ : IndexBytes(File.Index)) +
                            (known ? 0 : static_cast<std::int64_t>(EntryBytesForKey(key.Counted()[0])));
  std::int64_t end = static_cast<std::int64_t>(File.BasePosition) + File.IndexPosition + RecordBytes(item) +
                     indexBytes + kResourceTrailerBytes;
  storeEnd_ = end;
  if (end <= INT32_MAX) {
    if (indexBytes_ != 0) indexBytes_ = indexBytes;
    return false;
  }
  File.Stream->ReportError(OsFailure, EFBIG);
  return true;
}

bool ResourceUpdate::Store(StreamableObject* item, LongString key) {
  if (File.Stream == nullptr || File.Stream->Status != Ok) return false;
  if (RefuseBeyondPositions(item, key)) return false;
  if (plain_) {
    File.StoreItem(item, key);
    File.Flush();
    return File.Stream->Status == Ok;
  }
  if (!JournalUpTo(storeEnd_)) return false;
  return StoreJournaled(item, key);
}

// Journals what a store that ends at end overwrites: the header, and from
// the old index to end (less, where the file ends before).
bool ResourceUpdate::JournalUpTo(std::int64_t end) {
  std::int32_t oldSize = File.Stream->Size();
  if (File.Stream->Status != Ok) return false;
  std::int64_t base = File.BasePosition;
  std::int64_t from = base + File.IndexPosition;
  std::int64_t to = end < oldSize ? end : oldSize;
  JournalRange ranges[2];
  int count = 0;
  if (base < oldSize)
    ranges[count++] = {
        base, (base + kResourceHeaderBytes < oldSize ? base + kResourceHeaderBytes : oldSize) - base};
  if (from < to) {
    if (count == 1 && ranges[0].Offset + ranges[0].Length >= from) {
      ranges[0].Length =
          (to > ranges[0].Offset + ranges[0].Length ? to : ranges[0].Offset + ranges[0].Length) -
          ranges[0].Offset;
    } else {
      ranges[count++] = {from, to - from};
    }
  }
  journal_state_ = JournalState::Writing;
  if (!WriteJournal(journal_, Handle(), oldSize, ranges, count)) {
    journal_state_ = JournalState::None;
    File.Stream->ReportError(OsFailure, static_cast<std::int16_t>(errno));
    return false;
  }
  journal_state_ = JournalState::Written;
  return true;
}

bool ResourceUpdate::BeginItems() {
  if (File.Stream == nullptr || File.Stream->Status != Ok) return false;
  indexBytes_ = IndexBytes(File.Index);
  if (plain_) return true;
  // Records of any size may follow: everything behind the old index is
  // kept.
  return JournalUpTo(INT64_MAX);
}

bool ResourceUpdate::StoreMore(StreamableObject* item, LongString key) {
  if (File.Stream == nullptr || File.Stream->Status != Ok) return false;
  if (RefuseBeyondPositions(item, key)) {
    FailStore(EFBIG);
    return false;
  }
  File.StoreItem(item, key);
  if (File.Stream->Status == Ok) return true;
  FailStore(File.Stream->ErrorDetail);
  return false;
}

bool ResourceUpdate::FinishItems() {
  if (File.Stream == nullptr || File.Stream->Status != Ok) return false;
  if (plain_) {
    File.Flush();
    return File.Stream->Status == Ok;
  }
  return CompleteStore();
}

bool ResourceUpdate::StoreJournaled(StreamableObject* item, LongString key) {
  File.StoreItem(item, key);
  return CompleteStore();
}

bool ResourceUpdate::CompleteStore() {
  File.Flush();
  if (File.Stream->Status != Ok) {
    FailStore(File.Stream->ErrorDetail);
    return false;
  }
  if (OsSync(Handle()) != 0) {
    FailStore(errno);
    return false;
  }
  // Removing the journal completes the store. A journal that cannot be
  // removed would take the store back at the next run, so the store is
  // taken back now instead, and the run is told.
  if (OsUnlinkAt(journal_.Folder(), journal_.Name()) != 0) {
    FailStore(errno);
    return false;
  }
  journal_state_ = JournalState::None;
  SyncFolder(journal_.Folder());  // at worst a power loss now takes the store back whole
  return true;
}

void ResourceUpdate::FailStore(int error) {
  Abandon();
  // Nothing more may reach the file, not even the flush of destruction.
  if (File.Stream->Status == Ok)
    File.Stream->ReportError(OsFailure, static_cast<std::int16_t>(error == 0 ? EIO : error));
}

void ResourceUpdate::Abandon() {
  JournalState state = journal_state_;
  journal_state_ = JournalState::None;
  if (state == JournalState::Writing) {
    // Ended while the journal was made: the file is untouched, and a
    // journal cut short would only puzzle the next run.
    OsUnlinkAt(journal_.Folder(), journal_.Name());
  } else if (state == JournalState::Written) {
    // A rollback that fails leaves the journal for the next run.
    RollBack(journal_, Handle());
  }
  File.Modified = false;
}

}  // namespace marvek
