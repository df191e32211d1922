// SPDX-License-Identifier: MIT
#include "dump/dump_list.h"

namespace marvek {
namespace {

// Turns scanned records into one-line descriptions and builds the listing of a whole file from
// them. ListFile branches on the file kind: a stream file yields its one record and a count of the
// bytes behind it, a resource part yields a heading and then a line per index entry. Each
// successful scan goes to DescribeRecord, which writes no line end, so the caller adds it.
void PutCount(TextWriter& out, long long n, const char* one, const char* many) {
  out.PutDecimal(n);
  out.PutChar(' ');
  out.Put(n == 1 ? one : many);
}

}  // namespace

void DescribeRecord(const ScannedRecord& scan, TextWriter& out) {
  const reader::RecordHead& head = scan.Head;
  if (head.Type == nullptr) {
    out.Put("null object (TypeId 0)");
    return;
  }
  out.Put(head.Type->Name);
  out.Put(" (TypeId ");
  out.PutDecimal(head.Type->TypeId);
  out.Put("): ");
  reader::BodyLayout layout = head.Type->Layout;
  // For a holder, Flag is the omit byte: HeldType is looked at only when it is 0, and a null
  // HeldType then means a stored null object.
  if (layout == reader::BodyLayout::Holder) {
    out.Put("omit object ");
    out.PutDecimal(head.Flag);
    if (head.Flag != 0) {
      out.Put(", no object stored");
    } else {
      out.Put(", holds ");
      out.Put(head.HeldType == nullptr ? "null" : head.HeldType->Name);
    }
    return;
  }
  bool sorted = layout == reader::BodyLayout::SortedCounted || layout == reader::BodyLayout::SortedZStrings;
  if (layout == reader::BodyLayout::CountedStrings) {
    PutCount(out, head.Count, "line", "lines");
  } else if (sorted) {
    PutCount(out, head.Count, "string", "strings");
  } else {
    PutCount(out, head.Count, "item", "items");
  }
  out.Put(", capacity ");
  out.PutDecimal(head.Capacity);
  out.Put(", growth step ");
  out.PutDecimal(head.GrowthStep);
  if (sorted) {
    out.Put(", allow duplicates ");
    out.PutDecimal(head.Flag);
  }
}

int ListFile(CheckedFile& source, TextWriter& out) {
  if (source.Kind() == FileKind::Stream) {
    ScannedRecord scan;
    if (!source.ScanStreamRecord(scan)) return 1;
    out.Put("stream file, ");
    out.PutDecimal(source.Size());
    out.Put(" bytes\n");
    out.Put("object record at offset 0, ");
    out.PutDecimal(scan.End);
    out.Put(" bytes: ");
    DescribeRecord(scan, out);
    out.PutChar('\n');
    if (source.Size() > scan.End) {
      PutCount(out, source.Size() - scan.End, "byte follows", "bytes follow");
      out.Put(" the record\n");
    }
    return 0;
  }

  std::size_t items = source.ItemCount();
  out.Put("resource part at offset ");
  out.PutDecimal(source.PartOffset());
  out.Put(": ");
  PutCount(out, static_cast<long long>(items), "item", "items");
  out.Put(", index at offset ");
  // The index position counts from the start of the part, so the part's offset is added; widening
  // it first does the sum in long long.
  out.PutDecimal(static_cast<long long>(source.PartOffset()) + source.IndexPosition());
  out.PutChar('\n');
  int exitCode = 0;
  for (std::size_t i = 0; i < items; ++i) {
    reader::IndexEntry entry = source.Entry(i);
    out.PutShown(CheckedFile::KeyOf(entry));
    out.Put("  position ");
    out.PutDecimal(entry.Position);
    out.Put("  size ");
    out.PutDecimal(entry.Size);
    out.Put("  ");
    ScannedRecord scan;
    if (source.ScanItem(i, scan)) {
      DescribeRecord(scan, out);
    } else {
      // The key, position and size are already written, so a damaged item still gets its line and
      // the loop goes on to the next.
      out.Put("damaged");
      exitCode = 1;
    }
    out.PutChar('\n');
  }
  return exitCode;
}

}  // namespace marvek
