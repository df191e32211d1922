// SPDX-License-Identifier: MIT
// FileStream: a stream over one operating-system file, opened or created by
// its open step and closed by destruction. No buffer: every transfer is one
// call at the file's current position, and Flush has nothing to do.
//
// Open mode word: high byte 0x3C creates (an existing file is emptied; open
// for reading and writing; access rw for everyone, less the umask); 0x3D
// opens an existing file with the access in the low byte (0 read, 1 write,
// 2 read and write; the sharing bits above are ignored). Any other mode
// fails with EINVAL; a name longer than kFileNameCapacity bytes, or holding
// a NUL, with ENAMETOOLONG or ENOENT (a name is never cut).
//
// After construction (with a name: construction without one, then Open)
// Status is Ok with the file open, or OpenFailure with FileHandle -1. Once
// Status is not Ok no operation touches the descriptor; destruction closes
// it in every state. ErrorDetail holds the host's errno for OsFailure and
// OpenFailure; a position or size past signed 32 bits is OsFailure with
// EOVERFLOW. Open reports through the virtual ReportError, which inside a
// constructor is the class being constructed's: a derived class that handles
// errors itself builds its base without a name and calls Open itself. Open
// on a stream that has a file closes that file first.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/counted_string.h"
#include "streams/stream.h"

namespace marvek {

constexpr std::uint16_t ModeCreate = 0x3C00;
constexpr std::uint16_t ModeOpenRead = 0x3D00;
constexpr std::uint16_t ModeOpenWrite = 0x3D01;
constexpr std::uint16_t ModeOpenReadWrite = 0x3D02;

// A mode word read back: its high byte (that of ModeCreate or of the
// opens), and an open's access in the low bits (sharing bits not counted).
constexpr std::uint8_t ModeAction(std::uint16_t mode) { return static_cast<std::uint8_t>(mode >> 8); }
constexpr std::uint8_t ModeAccess(std::uint16_t mode) { return static_cast<std::uint8_t>(mode & 0x07); }
// Whether the mode opens an existing file for reading only.
constexpr bool ModeOpensForReadingOnly(std::uint16_t mode) {
  return ModeAction(mode) == ModeAction(ModeOpenRead) && ModeAccess(mode) == ModeAccess(ModeOpenRead);
}

class FileStream : public Stream {
 public:
  // No file yet: FileHandle -1, Status Ok, until Open.
  FileStream() = default;
  FileStream(std::string_view name, std::uint16_t mode) { Open(name, mode); }
  // name: a counted string (length byte first) of any capacity.
  FileStream(const std::uint8_t* name, std::uint16_t mode) { Open(CountedView(name), mode); }
  FileStream(const FileName& name, std::uint16_t mode) { Open(name.View(), mode); }
  template <std::size_t N>
  FileStream(const CountedString<N>& name, std::uint16_t mode) {
    Open(name.View(), mode);
  }
  // Over a file already open on handle (whatever its name's length), which
  // the stream owns from here on; a handle below 0 gives OpenFailure with
  // EBADF. readOnly tells that the handle is open for reading only (see
  // Size).
  explicit FileStream(int handle, bool readOnly = false);
  ~FileStream() override;

  // Opens or creates the file as the mode says; a failure goes to the
  // ReportError of the object's type as it stands when Open is called.
  void Open(std::string_view name, std::uint16_t mode);

  std::int32_t Position() override;
  // A file opened for reading only and larger than 32-bit positions reach
  // is seen as far as they reach: its size is INT32_MAX. Any other stream
  // fails with EOVERFLOW, so no write goes to a position it cannot tell.
  std::int32_t Size() override;
  void Read(void* buffer, std::uint16_t count) override;
  void Seek(std::int32_t position) override;
  void Truncate() override;
  void Write(const void* buffer, std::uint16_t count) override;

  int FileHandle = -1;

 private:
  void ReportOsFailure();

  bool readOnly_ = false;
};

}  // namespace marvek
