// SPDX-License-Identifier: MIT
// BufferedFileStream: a stream over one operating-system file, like
// FileStream, that collects what is written in a buffer of its own and
// passes it on in large writes, and reads ahead in large reads, keeping the
// contract of every stream (stream.h). Open modes and names are FileStream's,
// whose status it takes on.
//
// A failed write is reported at the latest by Flush, so a writer calls
// Flush and looks at Status before it syncs or renames the file. Bytes never
// flushed are dropped unwritten by destruction, by Discard and once Status
// is not Ok: a store being taken back must not reach the file afterwards. A
// Write larger than the buffer goes out in one call, after what the buffer
// holds. Seek to where the stream stands or into the bytes read ahead, and
// Position while the position is known, make no call; Handle flushes first
// and forgets the position, for code that works on the handle itself (a
// sync, a journal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/counted_string.h"
#include "platform/host_sizes.h"
#include "streams/stream.h"

namespace marvek {

// The size of buffer the system's writers give a stream.
constexpr std::size_t kStreamBufferBytes = kBlockBytes;

class BufferedFileStream : public Stream {
 public:
  // buffer: where the stream collects its bytes, the caller's, outliving
  // the stream (static storage or the caller's frame, so that a stream adds
  // no block to the heap). No file yet: FileHandle -1, Status Ok, until Open.
  explicit BufferedFileStream(std::span<std::uint8_t> buffer) : buffer_(buffer) {}
  BufferedFileStream(std::span<std::uint8_t> buffer, std::string_view name, std::uint16_t mode)
      : buffer_(buffer) {
    Open(name, mode);
  }
  BufferedFileStream(std::span<std::uint8_t> buffer, const FileName& name, std::uint16_t mode)
      : buffer_(buffer) {
    Open(name.View(), mode);
  }
  // Over a file already open on handle, which the stream owns from here on;
  // a handle below 0 gives OpenFailure with EBADF. readOnly tells that the
  // handle is open for reading only (see Size).
  BufferedFileStream(std::span<std::uint8_t> buffer, int handle, bool readOnly = false);
  BufferedFileStream(const BufferedFileStream&) = delete;
  BufferedFileStream& operator=(const BufferedFileStream&) = delete;
  // Closes the file; bytes not flushed are dropped.
  ~BufferedFileStream() override;
  // Closes the file now; a failing close is recorded in Status as OsFailure.
  // The close of a descriptor that wrote can be the first call to tell of
  // bytes the file system could not keep (a network file system's), and a
  // later sync of the file need not tell it again, so a writer closes so.
  void Close();

  void Open(std::string_view name, std::uint16_t mode);

  // Passes the buffered bytes on in one write.
  void Flush() override;
  std::int32_t Position() override;
  // As FileStream's: a file open for reading only and larger than 32-bit
  // positions reach has the size INT32_MAX; any other fails with EOVERFLOW.
  std::int32_t Size() override;
  void Read(void* buffer, std::uint16_t count) override;
  void Seek(std::int32_t position) override;
  void Truncate() override;
  void Write(const void* buffer, std::uint16_t count) override;
  // A count larger than the buffer goes in one call (a read: as few as the
  // system allows), after what the buffer holds.
  void ReadBytes(void* buffer, std::size_t count) override;
  void WriteBytes(const void* buffer, std::size_t count) override;

  // Drops the bytes not yet written and those read ahead.
  void Discard();
  // From here on a read ahead takes no more than bytes, or what the read
  // that makes it still wants when that is more (0: the whole buffer), for
  // a reader that picks a few fields out of a large file and must not read
  // the bytes between them.
  void ReadAheadAtMost(std::size_t bytes) { readAheadLimit_ = bytes; }
  // Flushes and hands out the handle for calls of its own; the stream's
  // position is afterwards wherever those calls leave the handle's.
  int Handle();

  int FileHandle = -1;

 private:
  void FlushPending();
  // One write of count bytes where the handle stands, the buffer empty.
  void WriteDirect(const void* buffer, std::size_t count);
  // Puts the handle back where the stream stands and forgets the bytes
  // read ahead.
  void DropReadAhead();
  bool FillReadAhead(std::size_t wanted);
  void ReportOsFailure();
  void Forget();

  // Bytes written, not yet passed on: they belong at the handle's offset.
  std::size_t pending_ = 0;
  // Bytes read ahead: buffer_[readNext_, readEnd_) are still to be taken,
  // and the handle stands behind buffer_[readEnd_ - 1]. Only one of the two
  // uses of the buffer holds bytes at a time.
  std::size_t readNext_ = 0;
  std::size_t readEnd_ = 0;
  // The handle's offset as this stream left it; -1 when it is not known.
  std::int64_t offset_ = -1;
  bool readOnly_ = false;
  std::size_t readAheadLimit_ = 0;
  std::span<std::uint8_t> buffer_;
};

}  // namespace marvek
