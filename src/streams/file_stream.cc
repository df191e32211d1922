// SPDX-License-Identifier: MIT
#include "streams/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/os_calls.h"

namespace marvek {
namespace {

int OpenFlags(std::uint16_t mode, bool& known) {
  known = true;
  switch (ModeAction(mode)) {
    case ModeAction(ModeCreate):
      return O_RDWR | O_CREAT | O_TRUNC;
    case ModeAction(ModeOpenRead):
      switch (ModeAccess(mode)) {  // bits 4-7: sharing and inheritance
        case ModeAccess(ModeOpenRead):
          return O_RDONLY;
        case ModeAccess(ModeOpenWrite):
          return O_WRONLY;
        case ModeAccess(ModeOpenReadWrite):
          return O_RDWR;
        default:
          break;
      }
      break;
    default:
      break;
  }
  known = false;
  return 0;
}

// Positions and sizes are signed 32-bit; a file offset beyond that range
// cannot be told to the caller, so it is a failure rather than a wrapped
// value that would send later transfers to the wrong place.
bool FitsPosition(off_t offset) { return offset <= static_cast<off_t>(INT32_MAX); }

}  // namespace

void FileStream::Open(std::string_view name, std::uint16_t mode) {
  if (FileHandle != -1) OsClose(FileHandle);
  FileHandle = -1;

  bool known = false;
  int flags = OpenFlags(mode, known);
  int error = EINVAL;
  int handle = -1;
  if (known) {
    // The host takes names of up to kFileNameCapacity bytes; a longer one is
    // refused as the host would refuse it, never opened by a part of it.
    if (name.size() > kFileNameCapacity) {
      error = ENAMETOOLONG;
    } else if (name.find('\0') != std::string_view::npos) {
      error = ENOENT;
    } else {
      FileName path(name);
      handle = OsOpen(path.CString(), flags, 0666);
      error = errno;
    }
  }
  if (handle < 0) {
    ReportError(OpenFailure, static_cast<std::int16_t>(error));
    return;
  }
  FileHandle = handle;
  readOnly_ = (flags & O_ACCMODE) == O_RDONLY;
}

FileStream::FileStream(int handle, bool readOnly) : readOnly_(readOnly) {
  if (handle < 0) {
    ReportError(OpenFailure, EBADF);
    return;
  }
  FileHandle = handle;
}

FileStream::~FileStream() {
  if (FileHandle != -1) OsClose(FileHandle);
}

void FileStream::ReportOsFailure() { ReportError(OsFailure, static_cast<std::int16_t>(errno)); }

std::int32_t FileStream::Position() {
  if (Status != Ok) return -1;
  off_t offset = OsSeek(FileHandle, 0, SEEK_CUR);
  if (offset < 0) {
    ReportOsFailure();
    return -1;
  }
  if (!FitsPosition(offset)) {
    ReportError(OsFailure, EOVERFLOW);
    return -1;
  }
  return static_cast<std::int32_t>(offset);
}

std::int32_t FileStream::Size() {
  if (Status != Ok) return -1;
  off_t here = OsSeek(FileHandle, 0, SEEK_CUR);
  off_t end = here < 0 ? -1 : OsSeek(FileHandle, 0, SEEK_END);
  if (here < 0 || end < 0 || OsSeek(FileHandle, here, SEEK_SET) < 0) {
    ReportOsFailure();
    return -1;
  }
  if (!FitsPosition(end)) {
    if (readOnly_) return INT32_MAX;
    ReportError(OsFailure, EOVERFLOW);
    return -1;
  }
  return static_cast<std::int32_t>(end);
}

void FileStream::Read(void* buffer, std::uint16_t count) {
  if (Status != Ok) {
    std::memset(buffer, 0, count);
    return;
  }
  ssize_t got = OsRead(FileHandle, buffer, count);
  if (got < 0) {
    ReportOsFailure();
    std::memset(buffer, 0, count);
  } else if (got < count) {
    ReportError(ShortRead, 0);
    std::memset(buffer, 0, count);
  }
}

void FileStream::Seek(std::int32_t position) {
  if (Status != Ok) return;
  if (position < 0) position = 0;
  if (OsSeek(FileHandle, position, SEEK_SET) < 0) ReportOsFailure();
}

void FileStream::Truncate() {
  if (Status != Ok) return;
  off_t here = OsSeek(FileHandle, 0, SEEK_CUR);
  if (here < 0 || OsTruncate(FileHandle, here) != 0) ReportOsFailure();
}

void FileStream::Write(const void* buffer, std::uint16_t count) {
  if (Status != Ok) return;
  ssize_t written = OsWrite(FileHandle, buffer, count);
  if (written < 0) {
    ReportOsFailure();
  } else if (written < count) {
    ReportError(ShortWrite, 0);
  }
}

}  // namespace marvek
