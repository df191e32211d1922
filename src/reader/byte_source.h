// ByteSource: the bytes a reader looks at, either a caller's memory buffer
// or a file opened read-only, read at explicit offsets (pread) so that the
// handle keeps no file position. It counts every byte it hands out, so that
// a caller can see what opening and loading cost. A file opened by path
// with an unfinished store's journal beside it reads as the journal's
// rollback will leave it (reader/pending_store.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "marvek/marvek.h"
#include "reader/pending_store.h"

namespace marvek::reader {

class ByteSource {
 public:
  ByteSource() = default;
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  marvek_code OpenPath(const char* path, marvek_error* err);
  void OpenMemory(const std::uint8_t* data, std::size_t size);

  std::int64_t Size() const { return size_; }
  std::uint64_t BytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }

  // Reads count bytes at offset into buffer: all of them, or MARVEK_E_IO
  // for a failing read; what lies beyond Size() is the caller's to refuse
  // before asking.
  marvek_code ReadAt(std::int64_t offset, void* buffer, std::size_t count, marvek_error* err);

 private:
  const std::uint8_t* memory_ = nullptr;
  int fd_ = -1;
  std::int64_t size_ = 0;
  std::atomic<std::uint64_t> bytesRead_{0};
  PendingStore pending_;  // an unfinished store's journal beside the file
};

}  // namespace marvek::reader
