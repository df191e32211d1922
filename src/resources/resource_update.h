// SPDX-License-Identifier: MIT
// ResourceUpdate: one store into a resource file on disk, made safe against
// parallel runs, failed writes and a run that dies part way.
//
// Open opens the file for reading and writing (never emptying one), waits for an exclusive FileLock on it,
// settles a rollback journal that an earlier run left behind (rolled back when sound and the file's, removed
// unapplied when damaged, set aside when it belongs to other bytes; one not to be trusted or not readable is
// left and no store is made), and opens the resource part. A file that holds no part takes a new one only at
// its end: one whose bytes the walk cannot pass (no known signature, a chain of blocks ending on other bytes)
// is refused as it is (ForeignBytes). The lock is held until the ResourceUpdate is
// destroyed, so from before the part is read until the store is on disk no other run reads or changes the
// file.
//
// Store refuses a store whose record, index or trailer would reach past the
// 32-bit positions of the format, and one of a new key into an index that is
// full and does not grow (File.IndexWasFull), before anything is written; otherwise it
// writes the journal of every byte the store will write (the header, and
// from the old index to where the new trailer will end: the old bytes, the
// new ones and both sizes; the old ones as Open read them, so the part is read once), syncs it, stores the
// item, flushes and syncs the file, and only then removes the journal. When a step fails the journal is
// rolled back at once: the file holds the bytes it held before, size included, and the stream is left in
// error so nothing more reaches the file. A run that ends in the middle of
// a store calls Abandon (an exit step does) for the same rollback; a run
// that is killed leaves the journal, and the next Open rolls it back.
//
// A missing file is made whole before it gets its name: Open makes a new
// file beside the name (private to the runner) and Store writes the part
// into it, gives it a file's usual permission bits and links it in only if
// the name is still free. Where a parallel run made the file first, that
// run wins and the item is stored into its file as into any other; a
// failure leaves no file at all.
//
// The file is read and written through a BufferedFileStream: the index
// goes out in a few large writes, and the flush of the store, which writes
// the last of them, is checked before the file is synced.
//
// StoreAll stores many items the same way, in one store with one journal:
// the records one behind the other from where the index stood, and index,
// trailer and header once at the end. The bytes are those that storing the
// items one by one, each in a store of its own, leaves: each store writes
// its record where the index stood, and what the index and trailer of one
// store wrote lies inside what the next record and index cover. A failure
// anywhere takes the whole store back.
//
// A name that leads to no regular file (a device, a FIFO) holds no bytes to
// keep: it is opened and written as it is, with neither lock nor journal.
#pragma once

#include <cstdint>
#include <span>

#include "base/counted_string.h"
#include "files/file_lock.h"
#include "files/file_replacement.h"
#include "files/locked_open.h"
#include "files/rollback_journal.h"
#include "resources/resource_file.h"
#include "resources/store_image.h"
#include "streams/buffered_file_stream.h"
#include "streams/file_stream.h"

namespace marvek {

// The items of one store: each is asked for more than once (to learn where
// the store ends, for the journal, for the file) and must be the same
// object, unchanged, each time.
class StoreItems {
 public:
  virtual ~StoreItems() = default;
  virtual int Count() const = 0;
  virtual StreamableObject* Item(int i) = 0;
  virtual LongString Key(int i) const = 0;
};

class ResourceUpdate {
  // The buffer of the file's stream, used until File is destroyed (so ahead
  // of it): one the caller gives, which outlives the update, or else a heap
  // block of the update's own.
  struct OwnBuffer {
    OwnBuffer() = default;
    OwnBuffer(const OwnBuffer&) = delete;
    OwnBuffer& operator=(const OwnBuffer&) = delete;
    ~OwnBuffer();
    std::uint8_t* Bytes = nullptr;
  };
  OwnBuffer ownBuffer_;
  std::span<std::uint8_t> streamBuffer_;

 public:
  ResourceUpdate() = default;
  explicit ResourceUpdate(std::span<std::uint8_t> streamBuffer) : streamBuffer_(streamBuffer) {}
  ResourceUpdate(const ResourceUpdate&) = delete;
  ResourceUpdate& operator=(const ResourceUpdate&) = delete;
  // Rolls back a store that did not complete, closes the file, releases the
  // lock.
  ~ResourceUpdate() { Abandon(); }

  // False when the file cannot be opened or locked, a sound journal cannot
  // be rolled back, or the part cannot be read (Status of File.Stream tells
  // which for the last; the stream may be null when no stream was made).
  bool Open(const FileName& name);
  // Told once when the lock has been waited for a while (see FileLock).
  void SetWaitNotice(LockWaitNotice* notice) { waitNotice_ = notice; }
  // Before Open: where the hidden file that a run stopped while replacing
  // the file left is told when Open removes it (see FileReplacement).
  void TellLeftovers(LeftoverRemoved tell, void* context) {
    tellLeftover_ = tell;
    tellContext_ = context;
  }
  // Before Open: where the hidden name of a new file that is in place but
  // whose hidden name cannot be removed is told (see FileReplacement).
  void TellKeptLeftovers(LeftoverKept tell, void* context) { fresh_.TellKeptLeftovers(tell, context); }
  // Open refused a FIFO, socket or device that another user planted in a
  // folder others may write (see MayWriteSpecialFile).
  bool SpecialRefused() const { return specialRefused_; }
  // The file's path, every link at its name followed.
  const char* FilePath() const { return journal_.Entry().Path(); }
  // Open refused a symbolic link on the way to the file (see FolderEntry);
  // the path of that link.
  bool LinkRefused() const { return journal_.LinkRefused(); }
  const char* RefusedLink() const { return journal_.RefusedLink(); }
  // What Open found beside the file (Report.Finding: None, Pending, the
  // kind of damage of a journal it removed, ...), and what it did with it.
  const JournalSettlement& Settlement() const { return settled_; }
  const char* JournalAsidePath() const { return journal_.AsideShown(); }
  const char* JournalPath() const { return journal_.Shown(); }

  // False when the item is not stored; the file is then as before.
  bool Store(StreamableObject* item, LongString key);
  // After a store that succeeded: the errno of the folder's sync that made
  // it last (after the journal's removal, or after a new file got its
  // name) when that failed, else 0. The file holds the store whole, but a
  // power cut could still take it back (the journal returning) or lose the
  // new name, and the caller must say so.
  int FolderSyncError() const { return folderSyncError_; }
  // The items in the order given, a later one replacing an earlier one of
  // the same key; false when they are not stored, and then none is.
  bool StoreAll(StoreItems& items);
  void Abandon();

  ResourceFile File;

 private:
  bool OpenExisting(bool mayMakeNew);
  OpenAttempt OpenLocked(bool mayMakeNew);
  OpenAttempt LockSameFile(BufferedFileStream* stream);
  static OpenAttempt Attempted(bool opened) { return opened ? OpenAttempt::Done : OpenAttempt::Failed; }
  bool SettleFoundJournal(BufferedFileStream* stream);
  bool ReadPart(BufferedFileStream* stream);
  bool OpenNew();
  void CloseFile();
  bool BuildStore(StoreItems& items, StoreImage& image);
  bool StoreNew(StoreItems& items, const StoreImage& image);
  static formats::JournalLayout LayoutOfStore(std::int32_t oldSize, const StoreImage& image);
  bool StoreJournaled(const StoreImage& image);
  bool StoreOrTakeBack(const StoreImage& image);
  void FailStore(int error);
  // A new stream over the buffer, not open yet.
  BufferedFileStream* NewStream();
  BufferedFileStream* OwnStream() const { return static_cast<BufferedFileStream*>(File.Stream); }
  // The handle for the update's own calls (journal, sync), once the bytes
  // the stream still holds are written.
  int Handle() { return File.Stream == nullptr ? -1 : OwnStream()->Handle(); }
  // The handle for a rollback: the bytes the stream still holds are dropped,
  // so that none of them lands on what the rollback restores.
  int HandleForRollBack() {
    if (File.Stream == nullptr) return -1;
    OwnStream()->Discard();
    return OwnStream()->FileHandle;
  }

  LockedOpen opening_;
  JournalPlace journal_;
  JournalSettlement settled_;
  // Writing: the journal is being made and the file is untouched; Written:
  // the store may have touched the file.
  enum class JournalProgress { None, Writing, Written };
  JournalProgress journal_state_ = JournalProgress::None;
  bool notRegularFile_ = false;  // a device or FIFO: written as it comes
  FileReplacement fresh_;        // the new file of a missing one
  bool making_ = false;          // the store goes into fresh_
  FileName name_;                // for a second open, where a parallel run made the file
  LockWaitNotice* waitNotice_ = nullptr;
  LeftoverRemoved tellLeftover_ = nullptr;
  void* tellContext_ = nullptr;
  bool specialRefused_ = false;
  int folderSyncError_ = 0;
};

// The bytes of item's object record, and of index as it is written.
std::int64_t RecordBytes(StreamableObject* item);
std::int64_t IndexBytes(ResourceIndex& index);

}  // namespace marvek
