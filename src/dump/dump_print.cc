// SPDX-License-Identifier: MIT
#include "dump/dump_print.h"

#include "dump/dump_list.h"
#include "dump/dump_text.h"
#include "formats/object_record.h"

namespace marvek {
namespace {

// Prints a record as its description line, followed by the readable lines. For a resource file the
// key is written before the scan, so a damaged item still shows up; for a stream file the scan
// comes first, and a failure prints nothing.
void PrintRecord(const ScannedRecord& scan, TextWriter& out) {
  DescribeRecord(scan, out);
  out.PutChar('\n');
  // The null object has a null Type, so that is tested before TypeId is read.
  if (scan.Head.Type != nullptr && scan.Head.Type->TypeId == formats::kStringListTypeId)
    PrintReadableLines(scan, out);
}

}  // namespace

int PrintWholeFile(CheckedFile& source, TextWriter& out) {
  if (source.Kind() == FileKind::Stream) {
    ScannedRecord scan;
    if (!source.ScanStreamRecord(scan)) return 1;
    out.Put("stream file: ");
    PrintRecord(scan, out);
    return 0;
  }
  int exitCode = 0;
  for (std::size_t i = 0; i < source.ItemCount(); ++i) {
    out.PutShown(CheckedFile::KeyOf(source.Entry(i)));
    out.Put(": ");
    ScannedRecord scan;
    if (source.ScanItem(i, scan)) {
      PrintRecord(scan, out);
    } else {
      out.Put("damaged\n");
      exitCode = 1;
    }
  }
  return exitCode;
}

}  // namespace marvek
