// SPDX-License-Identifier: MIT
#include "resources/resource_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/heap.h"
#include "base/os_calls.h"
#include "formats/resource_part.h"

namespace marvek {
namespace {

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

class OneItem : public StoreItems {
 public:
  OneItem(StreamableObject* item, const LongString& key) : item_(item), key_(key) {}
  int Count() const override { return 1; }
  StreamableObject* Item(int) override { return item_; }
  LongString Key(int) const override { return key_; }

 private:
  StreamableObject* item_;
  const LongString& key_;
};

}  // namespace

bool ResourceUpdate::Open(const FileName& name) {
  name_.Assign(name.View());
  return OpenExisting(true);
}

bool ResourceUpdate::OpenExisting(bool mayMakeNew) {
  return opening_.Open([&] { return OpenLocked(mayMakeNew); }) == OpenAttempt::Done;
}

ResourceUpdate::OwnBuffer::~OwnBuffer() {
  if (Bytes != nullptr) Release(Bytes, kStreamBufferBytes);
}

BufferedFileStream* ResourceUpdate::NewStream() {
  if (streamBuffer_.empty()) {
    ownBuffer_.Bytes = static_cast<std::uint8_t*>(Allocate(kStreamBufferBytes));
    streamBuffer_ = {ownBuffer_.Bytes, kStreamBufferBytes};
  }
  return new BufferedFileStream(streamBuffer_);
}

// A missing file gets its name only once it holds the store whole: the part
// is made in a new file beside it, which Store links in.
bool ResourceUpdate::OpenNew() {
  BufferedFileStream* failed = NewStream();
  File.Stream = failed;
  if (!fresh_.Begin(journal_.Entry())) {
    failed->ReportError(OpenFailure, static_cast<std::int16_t>(errno));
    return false;
  }
  if (fresh_.InPlace()) {
    failed->ReportError(OpenFailure, static_cast<std::int16_t>(fresh_.NoNewFileError()));
    fresh_.Abandon();
    return false;
  }
  delete failed;
  File.Stream = nullptr;
  BufferedFileStream* stream = NewStream();
  stream->FileHandle = OsDuplicate(fresh_.NewHandle());
  if (stream->FileHandle < 0) stream->ReportError(OpenFailure, EBADF);
  making_ = true;
  File.Open(stream);
  return stream->Status == Ok;
}

// Forgets the part read, to read the file afresh.
void ResourceUpdate::CloseFile() {
  opening_.Release();
  File.Modified = false;
  File.Index.DisposeAll();
  File.Index.SetCapacity(0);
  delete File.Stream;
  File.Stream = nullptr;
}

// The file is opened once, by its name in the folder reached (a link put
// there meanwhile is not followed: the path is walked again), and every
// check is made on that descriptor.
OpenAttempt ResourceUpdate::OpenLocked(bool mayMakeNew) {
  if (!journal_.Place(name_.CString())) return OpenAttempt::Failed;
  if (tellLeftover_ != nullptr) RemoveLeftoverOf(journal_.Entry(), tellLeftover_, tellContext_);
  int handle = journal_.Entry().OpenFile(O_RDWR);
  if (handle < 0 && errno == ELOOP && !journal_.Entry().LinkAtNameFound()) return OpenAttempt::Replaced;
  if (handle < 0 && errno == ENOENT && mayMakeNew) return Attempted(OpenNew());
  BufferedFileStream* stream = NewStream();
  File.Stream = stream;
  if (handle < 0) {
    stream->ReportError(OpenFailure, static_cast<std::int16_t>(errno));
    return OpenAttempt::Failed;
  }
  stream->FileHandle = handle;
  // A device or FIFO has no bytes to keep or give back: it is written as it
  // comes, without lock or journal, unless another user planted it in a
  // folder others may write.
  struct stat opened {};
  if (OsFstat(handle, &opened) == 0 && !S_ISREG(opened.st_mode)) {
    struct stat folder {};
    if (journal_.Entry().FolderStatus(folder) && !MayWriteSpecialFile(opened, folder, ::geteuid())) {
      specialRefused_ = true;
      stream->ReportError(OpenFailure, EACCES);
      return OpenAttempt::Failed;
    }
    notRegularFile_ = true;
    File.Stream = nullptr;
    File.Open(stream);
    return Attempted(stream->Status == Ok);
  }
  OpenAttempt locked = LockSameFile(stream);
  if (locked != OpenAttempt::Done) return locked;
  return Attempted(SettleFoundJournal(stream) && ReadPart(stream));
}

// Waits for the lock; a stream whose name holds another file by then is
// dropped, for the name to be opened again.
OpenAttempt ResourceUpdate::LockSameFile(BufferedFileStream* stream) {
  OpenAttempt locked = opening_.Lock(stream->FileHandle, journal_.Entry(), waitNotice_);
  if (locked == OpenAttempt::Failed) {
    stream->ReportError(OsFailure, static_cast<std::int16_t>(errno));
  } else if (locked == OpenAttempt::Replaced) {
    delete stream;
    File.Stream = nullptr;
  }
  return locked;
}

// A journal that is not trusted, not ours or cannot be read is left as it
// is, and no store can be made safe without its name.
bool ResourceUpdate::SettleFoundJournal(BufferedFileStream* stream) {
  settled_ = opening_.Settle(journal_);
  if (settled_.Outcome == JournalOutcome::Left || !settled_.Done) {
    int error = settled_.Error;
    if (error == 0) error = settled_.Report.Finding == JournalFinding::Untrusted ? EPERM : EEXIST;
    stream->ReportError(OsFailure, static_cast<std::int16_t>(error));
    return false;
  }
  // The walk starts where the stream stands, which a rollback has moved.
  if (OsSeek(stream->Handle(), 0, SEEK_SET) != 0) {
    stream->ReportError(OsFailure, static_cast<std::int16_t>(errno));
    return false;
  }
  return true;
}

// File.Stream was set only so that it is released with the file; Open takes
// it over properly. Open reads the header and the index with the trailer,
// each in one piece, and not the records between them.
bool ResourceUpdate::ReadPart(BufferedFileStream* stream) {
  File.Stream = nullptr;
  stream->ReadAheadAtMost(formats::kPartHeaderBytes);
  File.Open(stream);
  stream->ReadAheadAtMost(0);
  // Bytes that are no part of ours stay as they are: a new part is only
  // ever appended, or makes an empty file.
  File.CheckStorePlace();
  return stream->Status == Ok;
}

std::int64_t RecordBytes(StreamableObject* item) {
  CountingStream counter;
  counter.PutObject(item);
  return counter.Count();
}

std::int64_t IndexBytes(ResourceIndex& index) {
  std::int64_t bytes = formats::kIndexFixedBytes;
  for (std::int16_t i = 0; i < index.ItemCount; ++i) {
    bytes += static_cast<std::int64_t>(EntryBytes(index.EntryAt(i)));
  }
  return bytes;
}

// Makes the store in memory: the records, then index, trailer and header,
// as storing the items one by one into the file would write them, with the
// index and positions changed as that leaves them. False, with the file's
// stream put in the image's error (EFBIG where the store would pass the
// 32-bit positions), when it cannot be made.
bool ResourceUpdate::BuildStore(StoreItems& items, StoreImage& image) {
  for (int i = 0; i < items.Count() && image.Status == Ok; ++i)
    File.StoreItemInto(image, items.Item(i), items.Key(i));
  if (image.Status == Ok) File.WritePartInto(image);
  File.Modified = false;
  if (image.Status == Ok) return true;
  File.Stream->ReportError(image.Status, image.ErrorDetail);
  return false;
}

bool ResourceUpdate::Store(StreamableObject* item, LongString key) {
  OneItem one(item, key);
  return StoreAll(one);
}

bool ResourceUpdate::StoreAll(StoreItems& items) {
  if (File.Stream == nullptr || File.Stream->Status != Ok) return false;
  if (items.Count() == 0) return true;
  StoreImage image(File.BasePosition, File.BasePosition + File.IndexPosition);
  // The index as it stands, with room for the records and new entries.
  image.Reserve(static_cast<std::size_t>(IndexBytes(File.Index)) + formats::kTrailerBytes + 512);
  if (!BuildStore(items, image)) return false;
  if (making_) return StoreNew(items, image);
  if (notRegularFile_) {
    File.WriteStore(image);
    return File.Stream->Status == Ok;
  }
  std::int32_t oldSize = File.Stream->Size();
  if (File.Stream->Status != Ok) return false;
  formats::JournalLayout layout = LayoutOfStore(oldSize, image);
  journal_state_ = JournalProgress::Writing;
  const FileBytes newBytes[] = {{image.HeaderAt(), image.Header()}, {image.TailAt(), image.Tail()}};
  if (!WriteJournal(journal_, Handle(), layout, newBytes)) {
    journal_state_ = JournalProgress::None;
    File.Stream->ReportError(OsFailure, static_cast<std::int16_t>(errno == 0 ? EIO : errno));
    return false;
  }
  journal_state_ = JournalProgress::Written;
  return StoreJournaled(image);
}

// What the store writes: the header, and from the old index to the end of
// the new trailer; the journal keeps the old bytes of both (where the file
// held any) and the new ones.
formats::JournalLayout ResourceUpdate::LayoutOfStore(std::int32_t oldSize, const StoreImage& image) {
  std::int64_t base = image.HeaderAt();
  std::int64_t from = image.TailAt();
  std::int64_t storeEnd = image.End();
  formats::JournalLayout layout;
  layout.OldSize = oldSize;
  layout.NewSize = storeEnd > oldSize ? storeEnd : oldSize;
  auto region = [&](std::int64_t offset, std::int64_t end) {
    std::int64_t inside = oldSize - offset;
    std::int64_t length = end - offset;
    return formats::JournalRegion{offset, length, inside < 0 ? 0 : inside < length ? inside : length, 0, 0};
  };
  // The two ranges merge where they touch: in a part with no record yet (a
  // new one, or one emptied by hand) the index follows right behind the
  // header (an index inside the header is refused by Open), and one region
  // covers the header, the first record, the index and the trailer.
  if (from <= base + formats::kPartHeaderBytes) {
    layout.Regions[layout.RegionCount++] = region(base, storeEnd);
  } else {
    layout.Regions[layout.RegionCount++] = region(base, base + formats::kPartHeaderBytes);
    layout.Regions[layout.RegionCount++] = region(from, storeEnd);
  }
  return layout;
}

// Into the new file nobody else sees yet: no journal, as a failure only
// removes the new file. A parallel run that gave the name a file meanwhile
// wins, and the item is stored into that file instead.
bool ResourceUpdate::StoreNew(StoreItems& items, const StoreImage& image) {
  if (!StoreOrTakeBack(image)) return false;
  if (fresh_.CommitIfNameFree()) {
    making_ = false;
    return true;
  }
  int error = errno;
  making_ = false;
  // In place under its name, its folder's sync failed: stored, but the
  // name may not outlive a power cut.
  if (fresh_.Placed()) {
    folderSyncError_ = error == 0 ? EIO : error;
    return true;
  }
  if (error != EEXIST) {
    File.Stream->ReportError(OsFailure, static_cast<std::int16_t>(error));
    return false;
  }
  CloseFile();
  if (!OpenExisting(false)) return false;
  return StoreAll(items);
}

bool ResourceUpdate::StoreJournaled(const StoreImage& image) {
  if (!StoreOrTakeBack(image)) return false;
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
  journal_state_ = JournalProgress::None;
  // The store is whole on disk; only its folder's sync is left. Where that
  // fails, a power cut could bring the journal back and the next open would
  // take the finished store back, so the caller is told, not spared.
  if (!SyncFolder(journal_.Folder())) folderSyncError_ = errno == 0 ? EIO : errno;
  return true;
}

// Writes the store into the file; a store that fails is taken back at once.
bool ResourceUpdate::StoreOrTakeBack(const StoreImage& image) {
  File.WriteStore(image);
  if (File.Stream->Status == Ok) return true;
  FailStore(File.Stream->ErrorDetail);
  return false;
}

void ResourceUpdate::FailStore(int error) {
  Abandon();
  // Nothing more may reach the file, not even the flush of destruction.
  if (File.Stream->Status == Ok)
    File.Stream->ReportError(OsFailure, static_cast<std::int16_t>(error == 0 ? EIO : error));
}

void ResourceUpdate::Abandon() {
  fresh_.Abandon();
  making_ = false;
  JournalProgress state = journal_state_;
  journal_state_ = JournalProgress::None;
  if (state == JournalProgress::Writing) {
    // Ended while the journal was made: the file is untouched, and a
    // journal cut short would only puzzle the next run.
    OsUnlinkAt(journal_.Folder(), journal_.Name());
  } else if (state == JournalProgress::Written) {
    // A rollback that fails leaves the journal for the next run.
    RollBack(journal_, HandleForRollBack());
  }
  File.Modified = false;
}

}  // namespace marvek
