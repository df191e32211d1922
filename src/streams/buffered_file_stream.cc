// SPDX-License-Identifier: MIT
#include "streams/buffered_file_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_calls.h"
#include "streams/file_stream.h"

namespace marvek {
namespace {

bool FitsPosition(std::int64_t offset) { return offset <= static_cast<std::int64_t>(INT32_MAX); }

}  // namespace

// offset_ stays -1, since the handle may stand anywhere; the first call that needs the position
// asks the system for it.
BufferedFileStream::BufferedFileStream(std::span<std::uint8_t> buffer, int handle, bool readOnly)
    : readOnly_(readOnly), buffer_(buffer) {
  if (handle < 0) {
    ReportError(OpenFailure, EBADF);
    return;
  }
  FileHandle = handle;
}

BufferedFileStream::~BufferedFileStream() {
  if (FileHandle != -1) OsClose(FileHandle);
}

void BufferedFileStream::Close() {
  if (FileHandle == -1) return;
  int handle = FileHandle;
  // Cleared before the close, so the destructor cannot close the same number again when it may
  // already belong to another file.
  FileHandle = -1;
  if (OsClose(handle) != 0 && Status == Ok) ReportOsFailure();
}

void BufferedFileStream::Open(std::string_view name, std::uint16_t mode) {
  if (FileHandle != -1) OsClose(FileHandle);
  FileHandle = -1;
  Forget();
  FileStream opener;
  opener.Open(name, mode);
  if (opener.Status != Ok) {
    ReportError(opener.Status, opener.ErrorDetail);
    return;
  }
  FileHandle = opener.FileHandle;
  // The descriptor must have one owner, so opener gives it up before it is destroyed.
  opener.FileHandle = -1;
  offset_ = 0;
  readOnly_ = ModeOpensForReadingOnly(mode);
}

void BufferedFileStream::Forget() {
  pending_ = 0;
  readNext_ = readEnd_ = 0;
  offset_ = -1;
}

void BufferedFileStream::ReportOsFailure() {
  int error = errno;
  Forget();
  ReportError(OsFailure, static_cast<std::int16_t>(error));
}

void BufferedFileStream::FlushPending() {
  if (pending_ == 0) return;
  std::size_t count = pending_;
  // Zeroed before the write, so a failed write is not sent again by a later flush.
  pending_ = 0;
  WriteDirect(buffer_.data(), count);
}

void BufferedFileStream::DropReadAhead() {
  if (readEnd_ == 0) return;
  // The handle stands behind the bytes read ahead, the stream before those not yet taken: with
  // offset_ 4096, readEnd_ 4096 and readNext_ 100, here is 100.
  std::int64_t here = offset_ - static_cast<std::int64_t>(readEnd_ - readNext_);
  readNext_ = readEnd_ = 0;
  if (here == offset_) return;
  if (OsSeek(FileHandle, here, SEEK_SET) < 0) {
    ReportOsFailure();
    return;
  }
  offset_ = here;
}

// False means either the end of the file or a failure; the caller tells them apart by Status,
// which stays Ok at the end.
bool BufferedFileStream::FillReadAhead(std::size_t wanted) {
  if (offset_ < 0) {
    off_t here = OsSeek(FileHandle, 0, SEEK_CUR);
    if (here < 0) {
      ReportOsFailure();
      return false;
    }
    offset_ = here;
  }
  readNext_ = readEnd_ = 0;
  std::size_t count = buffer_.size();
  // With a limit of 64 and a larger buffer, a wanted 10 reads up to 64 bytes and a wanted 200 up
  // to 200.
  if (readAheadLimit_ != 0 && readAheadLimit_ < count)
    count = wanted > readAheadLimit_ ? wanted : readAheadLimit_;
  if (count > buffer_.size()) count = buffer_.size();
  ssize_t got = OsRead(FileHandle, buffer_.data(), count);
  if (got < 0) {
    ReportOsFailure();
    return false;
  }
  offset_ += got;
  readEnd_ = static_cast<std::size_t>(got);
  return got > 0;
}

void BufferedFileStream::Flush() {
  if (Status != Ok) {
    Forget();
    return;
  }
  FlushPending();
}

void BufferedFileStream::Discard() { Forget(); }

int BufferedFileStream::Handle() {
  if (Status == Ok) FlushPending();
  Forget();
  return FileHandle;
}

std::int32_t BufferedFileStream::Position() {
  if (Status != Ok) return -1;
  if (offset_ < 0) {
    off_t here = OsSeek(FileHandle, 0, SEEK_CUR);
    if (here < 0) {
      ReportOsFailure();
      return -1;
    }
    offset_ = here;
  }
  // At most one of the two terms is not zero: offset_ 1000 with 24 bytes pending gives 1024,
  // offset_ 4096 with 96 bytes still to be taken gives 4000.
  std::int64_t position =
      offset_ + static_cast<std::int64_t>(pending_) - static_cast<std::int64_t>(readEnd_ - readNext_);
  if (!FitsPosition(position)) {
    Forget();
    ReportError(OsFailure, EOVERFLOW);
    return -1;
  }
  return static_cast<std::int32_t>(position);
}

std::int32_t BufferedFileStream::Size() {
  if (Status != Ok) return -1;
  // Pending bytes may reach past the file's present end, so they must be written before it is
  // measured.
  FlushPending();
  if (Status != Ok) return -1;
  off_t here = OsSeek(FileHandle, 0, SEEK_CUR);
  off_t end = here < 0 ? -1 : OsSeek(FileHandle, 0, SEEK_END);
  // The handle goes back to where it stood, which keeps offset_ and the bytes read ahead valid.
  if (here < 0 || end < 0 || OsSeek(FileHandle, here, SEEK_SET) < 0) {
    ReportOsFailure();
    return -1;
  }
  if (!FitsPosition(end)) {
    if (readOnly_) return INT32_MAX;
    Forget();
    ReportError(OsFailure, EOVERFLOW);
    return -1;
  }
  return static_cast<std::int32_t>(end);
}

void BufferedFileStream::Read(void* buffer, std::uint16_t count) {
  auto* to = static_cast<std::uint8_t*>(buffer);
  // Reading fills the same buffer, so pending bytes have to leave it first.
  if (Status == Ok) FlushPending();
  std::size_t done = 0;
  while (Status == Ok && done < count) {
    if (readNext_ == readEnd_ && !FillReadAhead(count - done)) {
      if (Status == Ok) {
        Forget();
        ReportError(ShortRead, 0);
      }
      break;
    }
    std::size_t take = readEnd_ - readNext_;
    if (take > count - done) take = count - done;
    std::memcpy(to + done, buffer_.data() + readNext_, take);
    readNext_ += take;
    done += take;
  }
  // A read that fails part way hands out none of its bytes: with 10 wanted and 4 left in the file,
  // the caller gets 10 zeros and ShortRead.
  if (Status != Ok) std::memset(buffer, 0, count);
}

void BufferedFileStream::Seek(std::int32_t position) {
  if (Status != Ok) return;
  if (position < 0) position = 0;
  if (offset_ >= 0) {
    // Where the stream stands already, or inside the bytes read ahead: no
    // call is needed, and the buffered bytes stay.
    if (readEnd_ == 0 && position == offset_ + static_cast<std::int64_t>(pending_)) return;
    // Bytes already taken are still in the buffer, so a short step back works too: with offset_
    // 4096 and readEnd_ 1000, positions 3096 to 4096 are served. At 4096 itself nothing is left to
    // take, and the next Read refills.
    std::int64_t readStart = offset_ - static_cast<std::int64_t>(readEnd_);
    if (readEnd_ > 0 && position >= readStart && position <= offset_) {
      readNext_ = static_cast<std::size_t>(position - readStart);
      return;
    }
  }
  // Pending bytes belong at the old offset and must be written before the handle moves.
  FlushPending();
  if (Status != Ok) return;
  readNext_ = readEnd_ = 0;
  if (OsSeek(FileHandle, position, SEEK_SET) < 0) {
    ReportOsFailure();
    return;
  }
  offset_ = position;
}

void BufferedFileStream::Truncate() {
  if (Status != Ok) return;
  FlushPending();
  // The cut is made at the handle's offset, so the handle must first come back from behind the
  // bytes read ahead; otherwise too much of the file would stay.
  if (Status == Ok) DropReadAhead();
  if (Status != Ok) return;
  off_t here = OsSeek(FileHandle, 0, SEEK_CUR);
  if (here < 0 || OsTruncate(FileHandle, here) != 0) {
    ReportOsFailure();
    return;
  }
  offset_ = here;
}

void BufferedFileStream::Write(const void* buffer, std::uint16_t count) {
  if (Status != Ok) return;
  DropReadAhead();
  // With a buffer of 4096 and 4000 bytes pending, a count of 200 flushes first and then starts the
  // buffer anew. A count above the buffer's size also gets here, so WriteDirect below finds
  // nothing pending.
  if (Status == Ok && pending_ + count > buffer_.size()) FlushPending();
  if (Status != Ok) return;
  if (count <= buffer_.size()) {
    std::memcpy(buffer_.data() + pending_, buffer, count);
    pending_ += count;
    return;
  }
  WriteDirect(buffer, count);
}

void BufferedFileStream::WriteDirect(const void* buffer, std::size_t count) {
  ssize_t written = OsWrite(FileHandle, buffer, count);
  if (written < 0) {
    ReportOsFailure();
    return;
  }
  if (offset_ >= 0) offset_ += written;
  // A write cut short is not continued: it ends in ShortWrite, and the position is forgotten.
  if (static_cast<std::size_t>(written) < count) {
    Forget();
    ReportError(ShortWrite, 0);
  }
}

void BufferedFileStream::WriteBytes(const void* buffer, std::size_t count) {
  if (count <= buffer_.size()) {
    Stream::WriteBytes(buffer, count);
    return;
  }
  if (Status != Ok) return;
  DropReadAhead();
  if (Status == Ok) FlushPending();
  if (Status == Ok) WriteDirect(buffer, count);
}

// What the read ahead holds is taken first; the rest comes straight into
// buffer, in one read where the system gives it.
void BufferedFileStream::ReadBytes(void* buffer, std::size_t count) {
  if (count <= buffer_.size()) {
    Stream::ReadBytes(buffer, count);
    return;
  }
  auto* to = static_cast<std::uint8_t*>(buffer);
  if (Status == Ok) FlushPending();
  // The loop below adds to offset_, so it must be known first. While it is -1 nothing is read
  // ahead, and done starts at 0.
  if (Status == Ok && offset_ < 0) {
    off_t here = OsSeek(FileHandle, 0, SEEK_CUR);
    if (here < 0) ReportOsFailure();
    offset_ = here;
  }
  // This fits into buffer, since count is larger than the whole stream buffer. The handle already
  // stands right behind these bytes, so the direct reads go on without a seek.
  std::size_t done = readEnd_ - readNext_;
  if (Status == Ok) std::memcpy(to, buffer_.data() + readNext_, done);
  readNext_ = readEnd_ = 0;
  while (Status == Ok && done < count) {
    ssize_t got = OsRead(FileHandle, to + done, count - done);
    if (got < 0) {
      ReportOsFailure();
    } else if (got == 0) {
      Forget();
      ReportError(ShortRead, 0);
    } else {
      offset_ += got;
      done += static_cast<std::size_t>(got);
    }
  }
  if (Status != Ok) std::memset(buffer, 0, count);
}

}  // namespace marvek
