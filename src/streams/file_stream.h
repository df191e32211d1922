// FileStream: a stream over one operating-system file, opened or created by
// construction and closed by destruction. No buffer: every transfer is one
// call at the file's current position, and Flush has nothing to do.
//
// Open mode word: high byte 0x3C creates (an existing file is emptied; open
// for reading and writing; access rw for everyone, less the umask); 0x3D
// opens an existing file with the access in the low byte (0 read, 1 write,
// 2 read and write; the sharing bits above are ignored). Any other mode
// fails to open with EINVAL. A name is cut to its first 79 bytes.
//
// Construction always gives a usable object: Status Ok with the file open,
// or OpenFailure with the host's errno and FileHandle -1. Once Status is not
// Ok no operation touches the descriptor; only destruction closes it, in
// every state. ErrorDetail holds the host's errno for OsFailure and
// OpenFailure. A position or size beyond the signed 32-bit range is reported
// as OsFailure with EOVERFLOW instead of being wrapped.
//
// An open failure is reported while the object is still being built, so it
// reaches Stream's ReportError and StreamErrorHook, not the ReportError of a
// class derived from FileStream; every later error reaches the override.
#pragma once

#include <cstdint>

#include "streams/stream.h"
#include "base/counted_string.h"

namespace marvek {

constexpr std::uint16_t ModeCreate = 0x3C00;
constexpr std::uint16_t ModeOpenRead = 0x3D00;
constexpr std::uint16_t ModeOpenWrite = 0x3D01;
constexpr std::uint16_t ModeOpenReadWrite = 0x3D02;

class FileStream : public Stream {
 public:
  // name: a counted string (length byte first) of any capacity.
  FileStream(const std::uint8_t* name, std::uint16_t mode);
  template <std::size_t N>
  FileStream(const CountedString<N>& name, std::uint16_t mode) : FileStream(name.Counted(), mode) {}
  ~FileStream() override;

  std::int32_t Position() override;
  std::int32_t Size() override;
  void Read(void* buffer, std::uint16_t count) override;
  void Seek(std::int32_t position) override;
  void Truncate() override;
  void Write(const void* buffer, std::uint16_t count) override;

  int FileHandle = -1;

 private:
  void ReportOsFailure();
};

}  // namespace marvek
