// SPDX-License-Identifier: MIT
#include "tool_common/scanned_record.h"

#include <cstdio>
#include <cstring>

#include "base/heap.h"
#include "formats/byte_cursor.h"

namespace marvek {
namespace {

constexpr std::size_t kReadChunk = 0x8000;
constexpr std::size_t kFirstWindow = 0x10000;

// length bytes at start into scan.Bytes (replacing what it held), in the
// chunks a stream read takes.
bool ReadBytes(Stream& stream, long long start, std::size_t length, ScannedRecord& scan,
               marvek_error& error) {
  if (scan.Bytes != nullptr) Release(scan.Bytes, scan.Length + 1);
  scan.Length = length;
  scan.Bytes = static_cast<std::uint8_t*>(Allocate(length + 1));
  stream.Seek(static_cast<std::int32_t>(start));
  for (std::size_t done = 0; done < length && stream.Status == Ok;) {
    std::size_t take = length - done < kReadChunk ? length - done : kReadChunk;
    stream.Read(scan.Bytes + done, static_cast<std::uint16_t>(take));
    done += take;
  }
  if (stream.Status == Ok) return true;
  error.offset = start;
  std::snprintf(error.message, sizeof error.message, "reading it failed: %s",
                std::strerror(stream.ErrorDetail));
  return false;
}

bool ScanWindow(Stream& stream, long long start, std::size_t length, ScannedRecord& scan,
                marvek_error& error) {
  if (!ReadBytes(stream, start, length, scan, error)) return false;
  formats::ByteCursor cursor(scan.Bytes, scan.Length, start);
  if (reader::ScanRecord(cursor, scan.Head, &error) != MARVEK_OK) return false;
  scan.End = cursor.Offset();
  return true;
}

bool Finish(bool whole, const marvek_error& error, ScannedRecord& scan) {
  scan.Whole = whole;
  if (!whole) {
    scan.DamageOffset = error.offset;
    scan.Damage.Put(error.message);
  }
  return whole;
}

}  // namespace

ScannedRecord::~ScannedRecord() {
  if (Bytes != nullptr) Release(Bytes, Length + 1);
}

bool ScanRecordAt(Stream& stream, long long start, std::size_t length, ScannedRecord& scan) {
  scan.Start = start;
  scan.End = start;
  marvek_error error{};
  return Finish(ScanWindow(stream, start, length, scan, error), error, scan);
}

bool ScanRecordWithin(Stream& stream, long long start, std::size_t most, ScannedRecord& scan) {
  scan.Start = start;
  scan.End = start;
  marvek_error error{};
  for (std::size_t window = kFirstWindow;; window *= 2) {
    std::size_t length = most < window ? most : window;
    if (ScanWindow(stream, start, length, scan, error)) return Finish(true, error, scan);
    // A failing stream or all the bytes there are: the damage stands.
    if (stream.Status != Ok || length == most) return Finish(false, error, scan);
  }
}

void VisitRecord(const ScannedRecord& scan, reader::RecordVisitor& visitor) {
  formats::ByteCursor cursor(scan.Bytes, static_cast<std::size_t>(scan.End - scan.Start), scan.Start);
  reader::RecordHead head;
  reader::ScanRecord(cursor, head, nullptr, &visitor);
}

}  // namespace marvek
