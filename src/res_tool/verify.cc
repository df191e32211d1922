// SPDX-License-Identifier: MIT
#include "res_tool/verify.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "base/counted_string.h"
#include "res_tool/kept_image.h"
#include "res_tool/problem_lines.h"
#include "streams/memory_block_stream.h"
#include "tool_common/checked_file.h"
#include "tool_common/record_lines.h"
#include "tool_common/scanned_record.h"

namespace marvek {
namespace {

constexpr std::uint16_t kCompareChunk = 32768;
std::uint8_t fileChunk[kCompareChunk];

// The offset in the file of the first byte where the file's stream from
// front on and the built bytes differ (the shorter one's end when one is
// the start of the other), or -1 when they are the same; -2 when the file
// could not be read.
long long FirstDifference(Stream& file, std::int32_t front, const MemoryBlockStream& built) {
  std::int32_t size = file.Size();
  if (file.Status != Ok) return -2;
  size -= front;
  std::size_t length = built.Length();
  std::size_t common = static_cast<std::size_t>(size) < length ? static_cast<std::size_t>(size) : length;
  file.Seek(front);
  for (std::size_t at = 0; at < common;) {
    std::uint16_t step =
        common - at < kCompareChunk ? static_cast<std::uint16_t>(common - at) : kCompareChunk;
    file.Read(fileChunk, step);
    if (file.Status != Ok) return -2;
    const std::uint8_t* expected = built.Bytes() + at;
    if (std::memcmp(fileChunk, expected, step) != 0) {
      std::uint16_t i = 0;
      while (fileChunk[i] == expected[i]) ++i;
      return static_cast<long long>(at) + i + front;
    }
    at += step;
  }
  return static_cast<std::size_t>(size) == length ? -1 : static_cast<long long>(common) + front;
}

// Tells how the file's item differs from the built one, whose records are
// not the same bytes.
void TellOtherLines(CheckedFile& file, const LongString& key, const ScannedRecord& held,
                    const ScannedRecord& wanted) {
  TextWriter& err = file.Problem(&key);
  RecordLines heldLines(held);
  RecordLines wantedLines(wanted);
  if (!heldLines.IsList() || !wantedLines.IsList()) {
    err.Put("another record than the texts give (");
    err.PutDecimal(static_cast<long long>(held.Length));
    err.Put(" bytes where they give ");
    err.PutDecimal(static_cast<long long>(wanted.Length));
    err.Put(")");
    file.EndProblem();
    return;
  }
  std::size_t heldCount = heldLines.Count();
  std::size_t wantedCount = wantedLines.Count();
  std::size_t common = heldCount < wantedCount ? heldCount : wantedCount;
  std::size_t i = FirstDifferentLine(heldLines, wantedLines);
  err.Put("other lines: ");
  err.PutDecimal(static_cast<long long>(heldCount));
  err.Put(heldCount == 1 ? " line" : " lines");
  err.Put(" where the texts give ");
  err.PutDecimal(static_cast<long long>(wantedCount));
  if (i != SIZE_MAX && i < common) {
    err.Put("; line ");
    err.PutDecimal(static_cast<long long>(i) + 1);
    err.Put(" is ");
    err.PutShown(heldLines.At(i));
    err.Put(" where the texts give ");
    err.PutShown(wantedLines.At(i));
  } else if (i == SIZE_MAX) {
    // The same lines in another list: its capacity or growth step.
    err.Put("; the list's capacity or growth step differs");
  } else {
    err.Put("; line ");
    err.PutDecimal(static_cast<long long>(common) + 1);
    err.Put(heldCount > wantedCount ? " is one too many" : " is missing");
  }
  file.EndProblem();
}

// Walks both indexes in key order; true after telling the first item that
// differs, false when every item is the same (or after telling a damaged
// record, with told set).
bool TellItemDifference(CheckedFile& file, CheckedFile& built, bool& told) {
  told = false;
  for (std::size_t i = 0; i < built.ItemCount(); ++i) {
    LongString key(CheckedFile::KeyOf(built.Entry(i)));
    std::string_view wanted = key.View();
    std::size_t at = 0;
    if (!file.LookUp(wanted, at)) {
      file.Problem(&key).Put("missing; the texts give it");
      file.EndProblem();
      return told = true;
    }
    ScannedRecord heldRecord;
    ScannedRecord wantedRecord;
    if (!file.ScanItem(at, heldRecord)) return told = true;
    if (!built.ScanItem(i, wantedRecord)) return told = true;
    if (heldRecord.Length != wantedRecord.Length ||
        std::memcmp(heldRecord.Bytes, wantedRecord.Bytes, heldRecord.Length) != 0) {
      TellOtherLines(file, key, heldRecord, wantedRecord);
      return told = true;
    }
  }
  for (std::size_t i = 0; i < file.ItemCount(); ++i) {
    LongString key(CheckedFile::KeyOf(file.Entry(i)));
    std::string_view held = key.View();
    std::size_t at = 0;
    if (!built.LookUp(held, at)) {
      file.Problem(&key).Put("not given by the texts");
      file.EndProblem();
      return told = true;
    }
  }
  return false;
}

}  // namespace

int VerifyAgainstTexts(std::string_view file, const ItemList& items, const TextItemOptions& options,
                       TextWriter& err) {
  auto* built = new MemoryBlockStream;
  // The built bytes are a resource file; read as the file is read, they
  // give the items to compare. made owns them from here on.
  CheckedFile made(file, err, "marvek-res");
  if (!BuildIntoStream(file, items, options, *built, err)) {
    if (built->Status != Ok) TellStreamProblem(err, file, "cannot be built in memory", *built);
    delete built;
    return 1;
  }
  MemoryBlockStream& bytes = *built;
  if (!made.OpenStream(built)) return 1;
  CheckedFile held(file, err, "marvek-res");
  if (!held.Open()) return 1;
  if (held.Kind() != FileKind::Resource) {
    held.Problem().Put("a stream file, where the texts give a resource file");
    held.EndProblem();
    return 1;
  }
  // A build keeps a program's image in front of the part it makes; what it
  // would write is compared from there on.
  KeptImage kept = FindKeptImage(held.Data());
  long long differs = held.Data().Status != Ok ? -2 : FirstDifference(held.Data(), kept.Bytes, bytes);
  if (differs == -1) return 0;
  if (differs == -2) {
    TellStreamProblem(err, file, "cannot be read", held.Data());
    return 1;
  }
  bool told = false;
  if (TellItemDifference(held, made, told) || told) return 1;
  held.Problem().Put("the same items as the texts give, in another order or with other bytes around them: ");
  err.Put("the bytes first differ at offset ");
  err.PutDecimal(differs);
  held.EndProblem();
  return 1;
}

}  // namespace marvek
