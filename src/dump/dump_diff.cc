// SPDX-License-Identifier: MIT
#include "dump/dump_diff.h"

#include <cstdint>
#include <cstring>

#include "dump/dump_list.h"
#include "tool_common/checked_file.h"
#include "tool_common/record_lines.h"
#include "tool_common/scanned_record.h"

namespace marvek {
namespace {

// Compares two files by stepping through their sorted indexes side by side, as in a merge.
// DiffFiles opens both and settles the case of different kinds; two stream files have one record
// each to compare, and two resource files go through DiffResources. Records are compared by length
// first and then by bytes, and only unequal ones reach TellChanged, which looks into their lines
// to explain the difference. An exit code of 2 from any step makes DiffFiles discard the lines
// held so far.
bool SameRecord(const ScannedRecord& a, const ScannedRecord& b) {
  return a.Length == b.Length && std::memcmp(a.Bytes, b.Bytes, a.Length) == 0;
}

void PutLineCount(TextWriter& out, std::size_t count) {
  out.PutDecimal(static_cast<long long>(count));
  out.Put(count == 1 ? " line" : " lines");
}

void PutTypeOf(TextWriter& out, const ScannedRecord& scan) {
  const reader::RecordType* type = scan.Head.Type;
  if (type == nullptr) {
    out.Put("the null object");
    return;
  }
  out.Put(type->Name);
  out.Put(" (TypeId ");
  out.PutDecimal(type->TypeId);
  out.Put(")");
}

// "changed KEY: ..." for two records that are not the same bytes.
void TellChanged(TextWriter& out, std::string_view shownKey, bool quoted, const ScannedRecord& a,
                 const ScannedRecord& b) {
  out.Put("changed ");
  // The label "stream record" is no key and is written bare, so it cannot be taken for an item of
  // that name.
  if (quoted) {
    out.PutShown(shownKey);
  } else {
    out.Put(shownKey);
  }
  out.Put(": ");
  RecordLines aLines(a);
  RecordLines bLines(b);
  // Lines can be set against each other only when both records are lists; one that is not is
  // enough to fall back to naming the types.
  if (!aLines.IsList() || !bLines.IsList()) {
    PutTypeOf(out, a);
    out.Put(" -> ");
    PutTypeOf(out, b);
    out.Put(", other bytes\n");
    return;
  }
  PutLineCount(out, aLines.Count());
  if (aLines.Count() != bLines.Count()) {
    out.Put(" -> ");
    PutLineCount(out, bLines.Count());
  }
  std::size_t line = FirstDifferentLine(aLines, bLines);
  // The callers pass only records whose bytes differ, so when no line differs the difference must
  // lie in the list's other fields.
  if (line == SIZE_MAX) {
    out.Put(", the same, in a list of other capacity or growth step\n");
    return;
  }
  out.Put("; line ");
  out.PutDecimal(static_cast<long long>(line) + 1);
  out.Put(": ");
  // The line may lie past the end of the shorter list: with 3 lines against 4 and the first three
  // equal, line is 3, shown as 4, and the side with 3 lines has "none".
  if (line < aLines.Count()) {
    out.PutShown(aLines.At(line));
  } else {
    out.Put("none");
  }
  out.Put(" -> ");
  if (line < bLines.Count()) {
    out.PutShown(bLines.At(line));
  } else {
    out.Put("none");
  }
  out.PutChar('\n');
}

// "removed KEY: ..." or "added KEY: ...".
void TellOneSide(TextWriter& out, const char* what, std::string_view key, const ScannedRecord& scan) {
  out.Put(what);
  out.PutShown(key);
  out.Put(": ");
  DescribeRecord(scan, out);
  out.PutChar('\n');
}

int CompareKeyOrder(std::string_view a, std::string_view b) {
  // Keys are ordered as the index orders them: bytes as unsigned, a
  // shorter key before a longer one it starts.
  std::size_t common = a.size() < b.size() ? a.size() : b.size();
  // An empty view may have a null data(), which memcmp must not be given even for length 0.
  int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (order != 0) return order;
  // Reached when the common bytes are equal: "Txt" against "Txt2" gives -1, as 3 is less than 4.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The key of item i, or nothing past the last.
std::string_view KeyAt(CheckedFile& file, std::size_t i) {
  return i < file.ItemCount() ? CheckedFile::KeyOf(file.Entry(i)) : std::string_view();
}

// Which comes first: a's item i (below 0), b's item k (above 0), or both.
int NextSide(CheckedFile& a, std::size_t i, CheckedFile& b, std::size_t k) {
  // The end of a side is tested by its count, because the empty view from KeyAt would sort before
  // every real key and a finished side would keep being chosen.
  if (i >= a.ItemCount()) return 1;
  if (k >= b.ItemCount()) return -1;
  return CompareKeyOrder(KeyAt(a, i), KeyAt(b, k));
}

// Each round uses up the smaller key, or both when equal. With keys A, C in a and B, C in b, it
// tells A as removed, then B as added, then compares the two records of C.
int DiffResources(CheckedFile& a, CheckedFile& b, TextWriter& out) {
  int exitCode = 0;
  std::size_t i = 0;
  std::size_t k = 0;
  while (i < a.ItemCount() || k < b.ItemCount()) {
    std::string_view aKey = KeyAt(a, i);
    std::string_view bKey = KeyAt(b, k);
    int order = NextSide(a, i, b, k);
    ScannedRecord aScan;
    ScannedRecord bScan;
    if (order < 0) {
      // Trouble outranks a difference already found: the 2 replaces an exitCode of 1.
      if (!a.ScanItem(i++, aScan)) return 2;
      TellOneSide(out, "removed ", aKey, aScan);
      exitCode = 1;
    } else if (order > 0) {
      if (!b.ScanItem(k++, bScan)) return 2;
      TellOneSide(out, "added ", bKey, bScan);
      exitCode = 1;
    } else {
      if (!a.ScanItem(i++, aScan) || !b.ScanItem(k++, bScan)) return 2;
      // Goes on without touching exitCode, so an equal pair does not undo an earlier difference.
      if (SameRecord(aScan, bScan)) continue;
      TellChanged(out, aKey, true, aScan, bScan);
      exitCode = 1;
    }
  }
  return exitCode;
}

}  // namespace

int DiffFiles(std::string_view a, std::string_view b, TextWriter& out, TextWriter& err) {
  CheckedFile first(a, err, "marvek-dump");
  // Here 1 would mean that the files differ, so a file that does not open gives 2, unlike in
  // RunDumpCommand.
  if (!first.Open()) return 2;
  CheckedFile second(b, err, "marvek-dump");
  if (!second.Open()) return 2;
  // What is told is held until both files are read: a pager left open
  // holds up no store.
  HeldText held;
  int exitCode = 0;
  if (first.Kind() != second.Kind()) {
    held.PutShown(a);
    held.Put(first.Kind() == FileKind::Stream ? " is a stream file, " : " is a resource file, ");
    held.PutShown(b);
    held.Put(second.Kind() == FileKind::Stream ? " a stream file\n" : " a resource file\n");
    exitCode = 1;
  } else if (first.Kind() == FileKind::Stream) {
    ScannedRecord aScan;
    ScannedRecord bScan;
    if (!first.ScanStreamRecord(aScan) || !second.ScanStreamRecord(bScan)) {
      exitCode = 2;
    } else if (!SameRecord(aScan, bScan)) {
      TellChanged(held, "stream record", false, aScan, bScan);
      exitCode = 1;
    }
  } else {
    exitCode = DiffResources(first, second, held);
  }
  first.EndReading();
  second.EndReading();
  // A run in trouble tells only its trouble.
  if (exitCode != 2) held.PassOn(out);
  return exitCode;
}

}  // namespace marvek
