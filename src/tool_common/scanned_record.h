// SPDX-License-Identifier: MIT
// ScannedRecord: one object record of the file marvek-dump looks into,
// read into memory and checked by the reading library: an item by its
// loader (reader/item_loader.h), the record of a stream file by its scan
// (reader/record_scan.h), which knows the layout of every registered type.
// So a damaged record is reported at its offset instead of being shown
// from the zeros a failing read delivers, and records nested deeper than
// the loaders follow are refused before anything is built from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/byte_source.h"
#include "reader/reader_file.h"
#include "reader/record_scan.h"
#include "tool_common/text_writer.h"

namespace marvek {

struct ScannedRecord {
  ScannedRecord() = default;
  ScannedRecord(const ScannedRecord&) = delete;
  ScannedRecord& operator=(const ScannedRecord&) = delete;
  ~ScannedRecord();

  reader::RecordHead Head;  // the outermost record: Type is null for the null object
  long long Start = 0;      // offsets in the file
  long long End = 0;        // behind the record, once whole
  bool Whole = false;
  // Where the damage was met, what it was and the library's code for it.
  long long DamageOffset = 0;
  FixedText Damage;
  marvek_code DamageCode = MARVEK_OK;
  // The bytes read from Start on, which the record may not fill.
  const std::uint8_t* Bytes = nullptr;
  std::size_t Length = 0;
  std::uint8_t* Owned = nullptr;  // Bytes, when read here
  marvek_item* Loaded = nullptr;  // the item whose record Bytes is, when the loader read it
};

// Scans the record at start, somewhere in the most bytes there: read in
// windows that double from 64 KiB until the record fits, so that bytes
// behind it are not read. True when it can be read whole as written.
bool ScanRecordWithin(reader::ByteSource& source, long long start, std::size_t most, ScannedRecord& scan);
// Takes over the item the loader read, whole, or the error it gave.
bool TakeLoadedItem(marvek_code code, marvek_item* item, const marvek_error& error, ScannedRecord& scan);

// Walks a whole record once more, telling visitor what it holds.
void VisitRecord(const ScannedRecord& scan, reader::RecordVisitor& visitor);

}  // namespace marvek
