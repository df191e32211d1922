/*
 * Loads the bytes of one record into memory and checks them there, so that they can be walked
 * again without the stream. ScanRecordAt fills and checks the buffer; VisitRecord then repeats the
 * scan over the same bytes for a visitor, and needs a scan that succeeded.
 */
#include "dump/scanned_record.h"

#include <cstring>

#include "base/heap.h"
#include "formats/byte_cursor.h"

namespace marvek {
namespace {

constexpr std::size_t kReadChunk = 0x8000;

// Into scan.Bytes, in the chunks a stream read takes.
bool ReadBytes(Stream& stream, long long start, ScannedRecord& scan) {
  stream.Seek(static_cast<std::int32_t>(start));
  for (std::size_t done = 0; done < scan.Length && stream.Status == Ok;) {
    std::size_t take = scan.Length - done < kReadChunk ? scan.Length - done : kReadChunk;
    stream.Read(scan.Bytes + done, static_cast<std::uint16_t>(take));
    done += take;
  }
  if (stream.Status == Ok) return true;
  scan.DamageOffset = start;
  scan.Damage.Put("reading it failed: ");
  scan.Damage.Put(std::strerror(stream.ErrorDetail));
  return false;
}

}  // namespace

ScannedRecord::~ScannedRecord() {
  // The size must match the Length + 1 allocated in ScanRecordAt, which sets Length before it
  // allocates.
  if (Bytes != nullptr) Release(Bytes, Length + 1);
}

bool ScanRecordAt(Stream& stream, long long start, std::size_t length, ScannedRecord& scan) {
  scan.Start = start;
  scan.End = start;
  scan.Length = length;
  scan.Bytes = static_cast<std::uint8_t*>(Allocate(length + 1));
  if (!ReadBytes(stream, start, scan)) return false;
  formats::ByteCursor cursor(scan.Bytes, scan.Length, start);
  marvek_error error{};
  if (reader::ScanRecord(cursor, scan.Head, &error) != MARVEK_OK) {
    scan.DamageOffset = error.offset;
    scan.Damage.Put(error.message);
    return false;
  }
  scan.Whole = true;
  scan.End = cursor.Offset();
  return true;
}

void VisitRecord(const ScannedRecord& scan, reader::RecordVisitor& visitor) {
  // Covers the record alone, without bytes left over behind it; after a failed scan End equals
  // Start and the cursor is empty.
  formats::ByteCursor cursor(scan.Bytes, static_cast<std::size_t>(scan.End - scan.Start), scan.Start);
  reader::RecordHead head;
  reader::ScanRecord(cursor, head, nullptr, &visitor);
}

}  // namespace marvek
