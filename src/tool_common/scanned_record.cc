// SPDX-License-Identifier: MIT
#include "tool_common/scanned_record.h"

#include "base/heap.h"
#include "formats/byte_cursor.h"
#include "reader/item_loader.h"

namespace marvek {
namespace {

constexpr std::size_t kFirstWindow = 0x10000;

// length bytes at start into scan's own block (replacing what it held).
bool ReadBytes(reader::ByteSource& source, long long start, std::size_t length, ScannedRecord& scan,
               marvek_error& error) {
  // Must run before Length changes, since the block is released by the size it was allocated with.
  // The extra byte means a length of 0 still asks for a block.
  if (scan.Owned != nullptr) Release(scan.Owned, scan.Length + 1);
  scan.Length = length;
  scan.Owned = static_cast<std::uint8_t*>(Allocate(length + 1));
  scan.Bytes = scan.Owned;
  return source.ReadAt(start, scan.Owned, length, &error) == MARVEK_OK;
}

bool ScanWindow(reader::ByteSource& source, long long start, std::size_t length, ScannedRecord& scan,
                marvek_error& error) {
  if (!ReadBytes(source, start, length, scan, error)) return false;
  // The cursor starts at the file offset, not 0, so End comes out as an offset in the file.
  formats::ByteCursor cursor(scan.Bytes, scan.Length, start);
  if (reader::ScanRecord(cursor, scan.Head, &error) != MARVEK_OK) return false;
  scan.End = cursor.Offset();
  return true;
}

bool Finish(bool whole, const marvek_error& error, ScannedRecord& scan) {
  scan.Whole = whole;
  if (!whole) {
    scan.DamageOffset = error.offset;
    scan.DamageCode = error.code;
    // Copied, because error is local to the caller; a message longer than the FixedText buffer is
    // cut.
    scan.Damage.Put(error.message);
  }
  return whole;
}

}  // namespace

ScannedRecord::~ScannedRecord() {
  if (Owned != nullptr) Release(Owned, Length + 1);
  reader::FreeItem(Loaded);
}

bool ScanRecordWithin(reader::ByteSource& source, long long start, std::size_t most, ScannedRecord& scan) {
  scan.Start = start;
  scan.End = start;
  marvek_error error{};
  // A scan that fails in a short window may only have run out of bytes, so it is repeated from
  // start with twice as many. With most at 200000 the lengths are 65536, 131072 and 200000, and
  // the last verdict is final.
  for (std::size_t window = kFirstWindow;; window *= 2) {
    std::size_t length = most < window ? most : window;
    if (ScanWindow(source, start, length, scan, error)) return Finish(true, error, scan);
    // A failing read or all the bytes there are: the damage stands.
    if (error.code == MARVEK_E_IO || length == most) return Finish(false, error, scan);
  }
}

// On success scan owns item and its destructor frees it; Bytes points into the item, so Owned
// stays null and the record is not released twice. On an error code item is not touched.
bool TakeLoadedItem(marvek_code code, marvek_item* item, const marvek_error& error, ScannedRecord& scan) {
  if (code != MARVEK_OK) return Finish(false, error, scan);
  scan.Loaded = item;
  scan.Head = item->Head;
  scan.Bytes = item->Record;
  scan.Length = item->Length;
  scan.Start = item->Offset;
  scan.End = item->Offset + static_cast<long long>(item->Length);
  return Finish(true, error, scan);
}

void VisitRecord(const ScannedRecord& scan, reader::RecordVisitor& visitor) {
  // Bounded by End, not Length, so bytes read behind the record stay out of the walk. The result
  // is dropped, so the record must have been found whole before.
  formats::ByteCursor cursor(scan.Bytes, static_cast<std::size_t>(scan.End - scan.Start), scan.Start);
  reader::RecordHead head;
  reader::ScanRecord(cursor, head, nullptr, &visitor);
}

}  // namespace marvek
