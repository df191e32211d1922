// SPDX-License-Identifier: MIT
#include "files/rolled_back_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_calls.h"
#include "files/rollback_journal.h"

namespace marvek {

// Serves reads by passing the layout, both descriptors and the current position to ReadRolledBack,
// which fills the caller's buffer. The first error sticks in Status: later reads give zeros and
// seeks do nothing. The constructor may already report one, so callers check Status first.
RolledBackStream::RolledBackStream(FileStream* file, int journal, const formats::JournalLayout& layout)
    : file_(file), journal_(journal), layout_(layout) {
  if (file_->Status != Ok) {
    ReportError(file_->Status, file_->ErrorDetail);
  } else if (journal_ < 0) {
    ReportError(OsFailure, EBADF);
  } else if (layout_.OldSize > INT32_MAX) {
    ReportError(OsFailure, EOVERFLOW);  // beyond the positions of the format
  }
}

// Both are released even when the constructor reported an error, so the caller must never close or
// delete them.
RolledBackStream::~RolledBackStream() {
  if (journal_ >= 0) OsClose(journal_);
  delete file_;
}

std::int32_t RolledBackStream::Size() {
  // The cast loses nothing: an OldSize above INT32_MAX has already made Status an error.
  return Status == Ok ? static_cast<std::int32_t>(layout_.OldSize) : -1;
}

void RolledBackStream::Read(void* buffer, std::uint16_t count) {
  if (Status != Ok) {
    std::memset(buffer, 0, count);
    return;
  }
  // Negative after a Seek past the end. With OldSize 100, position 90 and count 20, available is
  // 10; the read then ends as ShortRead with all 20 bytes zeroed.
  std::int64_t left = layout_.OldSize - position_;
  std::size_t available = left < 0 ? 0 : left < count ? static_cast<std::size_t>(left) : count;
  // The readers keep the addresses of these locals, which must outlive them.
  int file = file_->FileHandle;
  int journal = journal_;
  formats::ByteReader fileReader = DescriptorReader(file, layout_.OldSize);
  formats::ByteReader journalReader = DescriptorReader(journal, 0);
  if (!formats::ReadRolledBack(layout_, journalReader, fileReader, position_,
                               static_cast<std::uint8_t*>(buffer), available)) {
    // A file shorter than it was when matched ends a read with errno 0.
    ReportError(OsFailure, static_cast<std::int16_t>(errno == 0 ? EIO : errno));
    std::memset(buffer, 0, count);
    return;
  }
  position_ += static_cast<std::int32_t>(available);
  if (available < count) {
    ReportError(ShortRead, 0);
    std::memset(buffer, 0, count);
  }
}

void RolledBackStream::Seek(std::int32_t position) {
  if (Status == Ok) position_ = position < 0 ? 0 : position;
}

void RolledBackStream::Truncate() {
  if (Status == Ok) ReportError(OsFailure, EBADF);
}

void RolledBackStream::Write(const void*, std::uint16_t) {
  if (Status == Ok) ReportError(OsFailure, EBADF);
}

}  // namespace marvek
