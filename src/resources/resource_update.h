// ResourceUpdate: one store into a resource file on disk, made safe against
// parallel runs, failed writes and a run that dies part way.
//
// Open opens the file for reading and writing (creating a missing one, never
// emptying one), waits for an exclusive FileLock on it, settles a rollback
// journal that an earlier run left behind (rolled back when sound, removed
// unapplied when damaged), and opens the resource part. The lock is held
// until the ResourceUpdate is destroyed, so from before the part is read
// until the store is on disk no other run reads or changes the file.
//
// Store refuses a store whose record, index or trailer would reach past the
// 32-bit positions of the format before anything is written; otherwise it
// writes the journal of every byte the store will overwrite (the old header,
// and from the old index to where the new trailer will end, with the old
// size), syncs
// it, stores the item, flushes and syncs the file, and only then removes the
// journal. When a step fails the journal is rolled back at once: the file
// holds the bytes it held before, size included, and the stream is left in
// error so nothing more reaches the file. A run that ends in the middle of
// a store calls Abandon (an exit step does) for the same rollback; a run
// that is killed leaves the journal, and the next Open rolls it back.
//
// Many items go into the file in one store the same way: BeginItems writes
// the journal of the header and of everything from the old index to the end
// of the file (what any number of records may overwrite), StoreMore stores
// one item after the other, and FinishItems writes index, trailer and header
// once, syncs and removes the journal. The bytes are those that storing the
// items one by one, each in a store of its own, leaves: every store writes
// its record where the index stood, and the index and trailer a store writes
// lie inside what the next record and index cover. A failure anywhere rolls
// the whole batch back.
//
// A name that leads to no regular file (a device, a FIFO) holds no bytes to
// keep: it is opened and written as it is, with neither lock nor journal.
#pragma once

#include <cstdint>

#include "base/counted_string.h"
#include "resources/file_lock.h"
#include "resources/resource_file.h"
#include "resources/rollback_journal.h"
#include "streams/file_stream.h"

namespace marvek {

class ResourceUpdate {
 public:
  ResourceUpdate() = default;
  ResourceUpdate(const ResourceUpdate&) = delete;
  ResourceUpdate& operator=(const ResourceUpdate&) = delete;
  // Rolls back a store that did not complete, closes the file, releases the
  // lock.
  ~ResourceUpdate() { Abandon(); }

  // False when the file cannot be opened or locked, a sound journal cannot
  // be rolled back, or the part cannot be read (Status of File.Stream tells
  // which for the last; the stream may be null when no stream was made).
  bool Open(const FileName& name);
  // What Open found beside the file: None, Pending (rolled back) or the kind
  // of damage of a journal it removed without applying it.
  JournalFinding SettledJournal() const { return settled_; }
  const char* JournalPath() const { return journal_.Shown(); }

  // False when the item is not stored; the file is then as before.
  bool Store(StreamableObject* item, LongString key);
  // Each false when the batch is not stored; the file is then as before.
  bool BeginItems();
  bool StoreMore(StreamableObject* item, LongString key);
  bool FinishItems();
  void Abandon();

  ResourceFile File;

 private:
  bool OpenLocked(const FileName& name, const char* path, bool& replacedMeanwhile);
  bool RefuseBeyondPositions(StreamableObject* item, const LongString& key);
  bool StoreJournaled(StreamableObject* item, LongString key);
  bool JournalUpTo(std::int64_t end);
  bool CompleteStore();
  void FailStore(int error);
  int Handle() const {
    return File.Stream == nullptr ? -1 : static_cast<FileStream*>(File.Stream)->FileHandle;
  }

  FileLock lock_;
  JournalPlace journal_;
  JournalFinding settled_ = JournalFinding::None;
  // Writing: the journal is being made and the file is untouched; Written:
  // the store may have touched the file.
  enum class JournalState { None, Writing, Written };
  JournalState journal_state_ = JournalState::None;
  bool plain_ = false;
  std::int64_t storeEnd_ = 0;    // where the new trailer will end
  std::int64_t indexBytes_ = 0;  // of the index as it stands, in a batch
};

// The bytes of item's object record, and of index as it is written.
std::int64_t RecordBytes(StreamableObject* item);
std::int64_t IndexBytes(ResourceIndex& index);

}  // namespace marvek
