// SPDX-License-Identifier: MIT
// ByteSource: the bytes a reader looks at: a caller's memory buffer, a
// file opened read-only by path, or a caller's descriptor (kept open, never
// closed here). Files are read at explicit offsets (pread), so the handle
// keeps no file position and leaves a caller's descriptor's position as it
// was. It counts every byte it reads, so that a caller can see what opening
// and loading cost. A file opened by path with the journal of an
// unfinished store beside it reads as the journal's rollback will leave it
// (reader/pending_store.h).
//
// A caller may also hand over a reader of its own (a formats::ByteReader)
// with the size of the data: a tool that reads through its own streams and
// its own seam then opens and checks what they give exactly as a file.
//
// Only a regular file is taken: a FIFO, a socket, a device or a folder is
// refused at once with its own reason (the open never waits, O_NONBLOCK),
// and so is a file whose size is not known before it is read (those of
// /proc). A file may be of any size; only the first 2 GiB are reachable by
// the format's positions.
//
// While a handle opens, a read-ahead window may be lent: small reads then
// come from one read of up to its size, so a walk over many blocks costs one
// system call per few KiB and not one per block. Loads of records read
// through the source's cache of record blocks (reader/record_cache.h), so
// that items that lie near one another cost one system call together, and
// a hot file's loads none once its blocks are held.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "marvek/marvek.h"
#include "platform/host_sizes.h"
#include "reader/pending_store.h"
#include "reader/record_cache.h"

namespace marvek::reader {

class ByteSource {
 public:
  ByteSource() = default;
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  marvek_code OpenPath(const char* path, marvek_error* err);
  marvek_code OpenDescriptor(int fd, marvek_error* err);
  // recordsInPlace: loaded records point into data too, instead of being
  // copied out of it.
  void OpenMemory(const std::uint8_t* data, std::size_t size, bool recordsInPlace = false);
  // The caller's reader, which sets errno when it fails (0: the data ended
  // early); its context stays the caller's and must outlive the source.
  void OpenReader(const formats::ByteReader& reader);
  // Takes the file's size, once the lock is held: a store that ran
  // meanwhile has made it what the header and index now say. A file of
  // size 0 that gives bytes all the same is refused.
  marvek_code RefreshSize(const char* shown, marvek_error* err);

  std::int64_t Size() const { return size_; }
  // The file's status as RefreshSize found it (its own size, whatever a
  // pending store's rollback makes it read as).
  const struct stat& Status() const { return status_; }
  std::uint64_t BytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }
  // The descriptor read from; -1 for memory and for a caller's reader.
  int Descriptor() const { return fd_; }
  bool InMemory() const { return fd_ < 0 && callerReader_.Read == nullptr; }
  bool RecordsInPlace() const { return recordsInPlace_; }

  // Reads count bytes at offset into buffer: all of them, or MARVEK_E_IO
  // for a failing read; what lies beyond Size() is the caller's to refuse
  // before asking.
  marvek_code ReadAt(std::int64_t offset, void* buffer, std::size_t count, marvek_error* err);
  // For memory: the count bytes at offset in place, counted as read. For a
  // file: those of its kept tail (KeepTail), counted when it was read; null
  // for any other bytes, and for bytes beyond Size().
  const std::uint8_t* View(std::int64_t offset, std::size_t count);

  // For a file, while it opens: the bytes from offset to its end (a part's
  // index and trailer) are read in one read, by the first read that asks
  // for bytes there, into a block the source keeps until it is destroyed,
  // and View hands them out in place: the index is read once, into the
  // memory that holds it. Nothing is kept when the read-ahead window holds
  // them all already, or they are more than any index with its trailer
  // takes.
  void KeepTail(std::int64_t offset);

  // Small reads are served from window (capacity bytes) until EndReadAhead.
  void BeginReadAhead(std::uint8_t* window, std::size_t capacity);
  void EndReadAhead();

  // For a file: at points at the count bytes at offset, among the records
  // from first up to limit, which the source keeps in its cache of blocks
  // (reading the blocks it does not hold yet); valid until the next call. at
  // is null for memory, a caller's reader, and a record of more than
  // kScratchBytes (a block) that spans blocks: the caller then reads it
  // itself.
  // The bytes from first up to limit must not change while the source is
  // open (the records a handle's index names, which no store writes over).
  static constexpr std::size_t kScratchBytes = RecordCache::kBlockBytes;
  marvek_code ReadCached(std::int64_t offset, std::size_t count, std::int64_t first, std::int64_t limit,
                         const std::uint8_t*& at, marvek_error* err);

 private:
  marvek_code TakeRegular(int fd, const char* shown, marvek_error* err);
  marvek_code ReadFile(std::int64_t offset, std::uint8_t* at, std::size_t count, std::size_t least,
                       std::size_t& got, marvek_error* err);
  // The kept tail's count bytes at offset (read now when it is wanted and
  // not read yet), or null in held when it does not hold them.
  marvek_code TailBytes(std::int64_t offset, std::size_t count, const std::uint8_t*& held, marvek_error* err);
  // Reads into a window of capacity bytes from offset on, as far as limit:
  // at least least bytes. The one refill of the read-ahead and of a block.
  marvek_code Refill(std::int64_t offset, std::uint8_t* window, std::size_t capacity, std::size_t least,
                     std::int64_t limit, std::size_t& got, marvek_error* err);
  // Block's bytes among the records from first up to limit, at least up to
  // need, read unless they are held already; false in held when there is
  // no room for the block.
  marvek_code FillBlock(std::int64_t block, std::int64_t first, std::int64_t limit, std::int64_t need,
                        bool& held, marvek_error* err);

  // A read of a file: from its kept tail, its read-ahead window or itself.
  marvek_code ReadFromFile(std::int64_t offset, std::uint8_t* at, std::size_t count, marvek_error* err);
  marvek_code ReadThroughCaller(std::int64_t offset, std::uint8_t* at, std::size_t count, marvek_error* err);

  const std::uint8_t* memory_ = nullptr;
  formats::ByteReader callerReader_;
  int fd_ = -1;
  bool ownsFd_ = false;
  bool recordsInPlace_ = false;
  std::int64_t size_ = 0;
  struct stat status_ {};
  std::atomic<std::uint64_t> bytesRead_{0};
  std::uint8_t* window_ = nullptr;
  std::size_t windowCapacity_ = 0;
  std::int64_t windowOffset_ = 0;
  std::size_t windowLength_ = 0;
  std::uint8_t* tail_ = nullptr;  // malloc'd
  std::int64_t tailOffset_ = 0;
  std::size_t tailLength_ = 0;  // read into tail_
  std::size_t tailWanted_ = 0;  // to be read at the first read there
  RecordCache records_;
  // While a file opened by path opens: the folder it was found in and its
  // name there, where its journal is looked for under the lock.
  int pendingFolder_ = -1;
  char pendingName_[kEntryNameBytes] = {};
  PendingStore pending_;
};

}  // namespace marvek::reader
