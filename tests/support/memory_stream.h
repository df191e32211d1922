// MemoryStream: a Stream over bytes held in memory, for tests.
//
// It keeps the contract of every concrete stream: once Status is not Ok it
// transfers nothing (reads give zeros, Position and Size give -1); a read
// past the end reports ShortRead and leaves the whole buffer zero; every
// error goes through the virtual ReportError. A write limit stands in for a
// full disk: writing past it reports ShortWrite.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "streams/stream.h"

namespace marvek::testing {

class MemoryStream : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

  std::int32_t Position() override;
  std::int32_t Size() override;
  void Read(void* buffer, std::uint16_t count) override;
  void Seek(std::int32_t position) override;
  void Truncate() override;
  void Write(const void* buffer, std::uint16_t count) override;

  // Every byte held, whatever the position.
  const std::string& Bytes() const { return bytes_; }
  // Writes that would end past this many bytes fail; -1 lifts the limit.
  void SetWriteLimit(std::int32_t limit) { writeLimit_ = limit; }
  // A read that would pass this many bytes from the start fails as a device
  // error: OsFailure with detail 5. -1 lifts it.
  void FailReadsAfter(std::int32_t bytes) { readLimit_ = bytes; }
  // Counts of Read and Write calls that reached the bytes (for tests of the
  // number of transfers).
  int Reads() const { return reads_; }
  int Writes() const { return writes_; }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
  std::int32_t writeLimit_ = -1;
  std::int32_t readLimit_ = -1;
  int reads_ = 0;
  int writes_ = 0;
};

// Bytes from a list of byte values, and a "37 4E 02 ..." dump for messages.
std::string ByteString(std::initializer_list<int> values);
std::string HexDump(const std::string& bytes);

}  // namespace marvek::testing
