// SPDX-License-Identifier: MIT
// Stream: the abstract byte stream under all object streaming.
//
// A stream records its errors in Status and ErrorDetail, and every error goes
// through the virtual ReportError. Contract of every concrete stream: while
// Status is not Ok, Read fills its buffer with zeros, Write, Seek and
// Truncate do nothing, Position and Size give -1, and no operating-system
// call is made. Read either delivers exactly count bytes or reports an error
// and leaves all count bytes zero. No operation returns a stream to Ok.
//
// Encodings (little-endian):
//   counted string: length byte L, then L bytes; null and "" are one byte 0,
//                   and a length 0 reads back as null.
//   ZString:        16-bit length L, then the L bytes without the NUL; null
//                   and "" are 00 00, and a length 0 reads back as null.
// Each string operation makes at most two transfers. A ZString longer than
// the 16-bit length can say is written as its first 65535 bytes, so the
// record stays readable.
//
// The string and object operations make no status tests of their own: on a
// stream in error their reads give a length 0 (null, nothing allocated) and
// their writes do nothing. A string whose body is cut off is returned with
// its stated length and zero bytes, and Status tells. ReportError replaces
// both fields in every state and calls StreamErrorHook each time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/object_record.h"
#include "streams/streamable_object.h"

namespace marvek {

enum StreamStatus : std::int16_t {
  Ok = 0,
  OsFailure = -1,
  OpenFailure = -2,
  ShortRead = -3,
  ShortWrite = -4,
  UnknownTypeId = -5,
  UnregisteredClass = -6,
  // GetObject met records nested deeper than MaxObjectNesting, or PutObject
  // was given objects nested that deep; detail: the TypeId of the record
  // refused. Such data is hostile or damaged: no object of the system nests
  // that deep.
  NestingTooDeep = -7,
};

// How deep GetObject follows records inside records (holders in holders,
// collections in collections) before it refuses the rest, so that hostile
// data cannot run the stack out. PutObject refuses the same depth, so that
// everything it writes with Status Ok reads back.
constexpr int MaxObjectNesting = formats::kMaxObjectNesting;  // shared with the reading library

class Stream;
using StreamErrorHookProc = void (*)(Stream& stream);
// Called by every ReportError when set; nothing in the system sets it.
extern StreamErrorHookProc StreamErrorHook;

class Stream : public StreamableObject {
 public:
  Stream() = default;

  virtual void ReportError(std::int16_t code, std::int16_t detail);
  virtual void Flush() {}
  virtual std::int32_t Position() = 0;
  virtual std::int32_t Size() = 0;
  virtual void Read(void* buffer, std::uint16_t count) = 0;
  virtual void Seek(std::int32_t position) = 0;
  virtual void Truncate() = 0;
  virtual void Write(const void* buffer, std::uint16_t count) = 0;
  // Transfers of any size, with Read's and Write's contract: the whole
  // count or an error (and for a read, all count bytes zero). These go
  // through Read and Write in pieces; a file stream passes a large count
  // in one call.
  virtual void ReadBytes(void* buffer, std::size_t count);
  virtual void WriteBytes(const void* buffer, std::size_t count);

  // A new HeapString (length + 1 bytes), or null for length 0.
  std::uint8_t* ReadCountedString();
  // s points at a length byte (any capacity); null writes the byte 0.
  void WriteCountedString(const std::uint8_t* s);
  // A new NUL-terminated block of L + 1 bytes, or null for length 0.
  char* ReadZString();
  void WriteZString(const char* s);

  // One object record: TypeId (0 for null), then the class's body.
  StreamableObject* GetObject();
  void PutObject(StreamableObject* object);

  std::int16_t Status = Ok;
  std::int16_t ErrorDetail = 0;
};

}  // namespace marvek
