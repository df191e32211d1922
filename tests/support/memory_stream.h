// SPDX-License-Identifier: MIT
// MemoryStream: a Stream over bytes held in memory, for tests, fuzz targets
// and benchmarks.
//
// It keeps the contract of every concrete stream: once Status is not Ok it
// transfers nothing (reads give zeros, Position and Size give -1); a read
// past the end reports ShortRead, leaves the whole buffer zero and puts the
// position at the end; every error goes through the virtual ReportError. A
// write limit stands in for a full disk: writing past it reports ShortWrite.
//
// It counts two things apart: the transfers that reached the bytes (Reads,
// Writes), and every call made, in error or not (ReadCalls, WriteCalls,
// Seeks, Reports), so that a test can show how many transfers an operation
// makes and that nothing is even attempted once the stream is in error.
#pragma once

#include <cstdint>
#include <string>

#include "streams/stream.h"

namespace marvek::testing {

class MemoryStream : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

  void ReportError(std::int16_t code, std::int16_t detail) override;
  std::int32_t Position() override;
  std::int32_t Size() override;
  void Read(void* buffer, std::uint16_t count) override;
  void Seek(std::int32_t position) override;
  void Truncate() override;
  void Write(const void* buffer, std::uint16_t count) override;

  // Every byte held, whatever the position.
  const std::string& Bytes() const { return bytes_; }
  // Where the next transfer would start, also once the stream is in error.
  std::int32_t Offset() const { return static_cast<std::int32_t>(position_); }
  // Writes that would end past this many bytes fail; -1 lifts the limit.
  void SetWriteLimit(std::int32_t limit) { writeLimit_ = limit; }
  // A read that would pass this many bytes from the start fails as a device
  // error: OsFailure with detail 5. -1 lifts it.
  void FailReadsAfter(std::int32_t bytes) { readLimit_ = bytes; }

  // Read and Write calls that reached the bytes.
  int Reads() const { return reads_; }
  int Writes() const { return writes_; }
  // Every call of Read, Write, Seek and ReportError.
  int ReadCalls() const { return readCalls_; }
  int WriteCalls() const { return writeCalls_; }
  int Seeks() const { return seeks_; }
  int Reports() const { return reports_; }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
  std::int32_t writeLimit_ = -1;
  std::int32_t readLimit_ = -1;
  int reads_ = 0;
  int writes_ = 0;
  int readCalls_ = 0;
  int writeCalls_ = 0;
  int seeks_ = 0;
  int reports_ = 0;
};

}  // namespace marvek::testing
