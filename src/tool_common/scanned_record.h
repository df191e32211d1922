// SPDX-License-Identifier: MIT
// ScannedRecord: one object record of the file marvek-dump looks into,
// read into memory and checked by the reading library's scan
// (reader/record_scan.h), which knows the layout of every registered type.
// So a damaged record is reported at its offset instead of being shown
// from the zeros a failing stream delivers, and records nested deeper than
// the loaders follow are refused before anything is built from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/record_scan.h"
#include "streams/stream.h"
#include "tool_common/dump_writer.h"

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
  // Where the damage was met, and what it was.
  long long DamageOffset = 0;
  FixedText Damage;
  // The bytes read from Start on, which the record may not fill.
  std::uint8_t* Bytes = nullptr;
  std::size_t Length = 0;
};

// Reads length bytes at start (an offset in the file) and scans the record
// that begins there. True when it can be read whole as written.
bool ScanRecordAt(Stream& stream, long long start, std::size_t length, ScannedRecord& scan);
// The same for a record somewhere in the most bytes at start: read in
// windows that double from 64 KiB until the record fits, so that bytes
// behind it are not read.
bool ScanRecordWithin(Stream& stream, long long start, std::size_t most, ScannedRecord& scan);

// Walks a whole record once more, telling visitor what it holds.
void VisitRecord(const ScannedRecord& scan, reader::RecordVisitor& visitor);

}  // namespace marvek
