// SPDX-License-Identifier: MIT
#include "reader/item_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "formats/byte_cursor.h"
#include "formats/object_record.h"
#include "formats/resource_part.h"
#include "formats/stream_file.h"
#include "reader/fault.h"
#include "reader/part_index.h"

namespace marvek::reader {
namespace {

using formats::ByteCursor;

// Where the record lies: in the file, and how long it is; and its name,
// made only for a message, since a load that succeeds never shows it.
struct RecordPlace {
  // Turns an item number into a loaded and checked marvek_item. LoadItem has PlaceOf find where
  // the record lies, views or copies its bytes, lets CheckWhole scan them and, for a list, lets
  // FindLines build the line table, which relies on that scan. The RecordPlace goes along through
  // these steps so that Named can put the record's name before an error message. The caller
  // receives the item after the last step; an earlier failure frees it.
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
  bool WholeFile = false;  // a stream file: the record is all the file holds
  const std::uint8_t* Key = nullptr;
  std::size_t KeyLength = 0;
  bool Unnamed = false;

  const char* Name() const {
    // The text is made on the first call and kept, which is why the two members behind it are
    // mutable. The pointer leads into this struct and must not outlive it.
    if (named_) return name_;
    named_ = true;
    if (WholeFile) {
      std::snprintf(name_, sizeof name_, "the stream file's object");
    } else {
      char key[96];
      QuoteKey(Key, KeyLength, key, sizeof key);
      std::snprintf(name_, sizeof name_, "item %s", key);
    }
    return name_;
  }

 private:
  mutable bool named_ = false;
  // Holds "item " (5 characters) and the quoted key, which is cut to fit 96 bytes with its
  // terminator.
  mutable char name_[112] = {};
};

// Prefixes the error's message with the record's name, unless the caller
// names the record itself.
marvek_code Named(marvek_code code, const RecordPlace& place, marvek_error* err) {
  if (err == nullptr || code == MARVEK_OK || place.Unnamed) return code;
  // Built in a second buffer, because the old text is itself one of the parts and would be
  // overwritten while being read. What does not fit is cut from the end, and no more than the text
  // and its terminator is copied back, so the errno bytes behind it survive.
  char message[kMessageCapacity];
  std::size_t at = 0;
  for (const char* part : {place.Name(), ": ", static_cast<const char*>(err->message)}) {
    for (; *part != '\0' && at + 1 < sizeof message; ++part) message[at++] = *part;
  }
  message[at] = '\0';
  for (std::size_t i = 0; i <= at; ++i) err->message[i] = message[i];
  return code;
}

marvek_code PlaceOf(marvek_file& file, std::size_t index, RecordPlace& place, marvek_error* err) {
  if (file.Kind == MARVEK_STREAM_FILE) {
    if (index != MARVEK_STREAM_OBJECT) {
      return Fail(err, MARVEK_E_ARGUMENT, -1,
                  "a stream file holds one object, asked for with MARVEK_STREAM_OBJECT");
    }
    place.Offset = formats::kStreamRecordOffset;
    place.Length = file.Source.Size();
    place.WholeFile = true;
    // Tested before anything is allocated: 2147483647 bytes still pass, one more is refused.
    if (place.Length > INT32_MAX) {
      return Fail(err, MARVEK_E_RECORD_SIZE, 0, "the stream file is larger than 32-bit positions reach");
    }
    return MARVEK_OK;
  }
  const PartIndex& part = file.Index;
  if (index >= part.Count) {
    return Fail(err, MARVEK_E_ARGUMENT, -1, "item %zu asked for, the resource file holds %zu", index,
                part.Count);
  }
  IndexEntry entry = EntryAt(part, index);
  // Noted before the range check, because the message of a failed check already names the item
  // through place.
  place.Key = entry.Key;
  place.KeyLength = entry.KeyLength;
  if (!formats::EntryInRecords(part.Base, entry.Position, entry.Size, part.IndexPosition,
                               file.Source.Size())) {
    return Named(Fail(err, MARVEK_E_ENTRY, entry.Offset,
                      "its index entry (position %d, size %d) points outside the records (from 12 up to the "
                      "index at %d)",
                      entry.Position, entry.Size, part.IndexPosition),
                 place, err);
  }
  // Positions count from the start of the part: with Base 1000, position 12 lies at offset 1012.
  // Widening before the addition keeps the sum from overflowing 32 bits.
  place.Offset = static_cast<std::int64_t>(part.Base) + entry.Position;
  place.Length = entry.Size;
  return MARVEK_OK;
}

marvek_code CheckWhole(marvek_item& item, const RecordPlace& place, marvek_error* err) {
  ByteCursor cursor(item.Record, item.Length, item.Offset);
  marvek_code code = Named(ScanRecord(cursor, item.Head, err), place, err);
  if (code != MARVEK_OK) return code;
  // The scan has to use up exactly the bytes given. If an entry says 20 and the record ends after
  // 17, 3 remain and the record is refused. For a stream file the error's offset is the first byte
  // left over, for an item the start of the record.
  if (cursor.Remaining() == 0) return MARVEK_OK;
  if (place.WholeFile) {
    bool one = cursor.Remaining() == 1;
    code = Fail(err, MARVEK_E_RECORD_SIZE, cursor.Offset(), "%zu %s its record, at offset %lld",
                cursor.Remaining(), one ? "byte follows" : "bytes follow",
                static_cast<long long>(cursor.Offset()));
    return Named(code, place, err);
  }
  code = Fail(err, MARVEK_E_RECORD_SIZE, item.Offset,
              "the record at offset %lld is %zu bytes long, its index entry says %zu",
              static_cast<long long>(item.Offset), cursor.Consumed(), item.Length);
  return Named(code, place, err);
}

// The lines a list wants room for, once its record is checked whole: its
// count and one more (a list of no lines has a table all the same); 0 for
// a record that is to be no list.
marvek_code LinesWanted(const marvek_item& item, bool wantList, const RecordPlace& place, std::size_t& lines,
                        marvek_error* err) {
  lines = 0;
  if (!wantList) return MARVEK_OK;
  if (item.Head.Type == nullptr || item.Head.Type->TypeId != formats::kStringListTypeId) {
    const char* name = item.Head.Type == nullptr ? "the null object" : item.Head.Type->Name;
    return Fail(err, MARVEK_E_NOT_STRING_LIST, item.Offset, "%s is a %s (TypeId %u), not a StringList",
                place.Name(), name, item.Head.Type == nullptr ? 0u : item.Head.Type->TypeId);
  }
  lines = static_cast<std::size_t>(item.Head.Count) + 1;
  return MARVEK_OK;
}

void FindLines(marvek_item& item, Line* lines) {
  auto count = static_cast<std::size_t>(item.Head.Count);
  item.Lines = lines;
  ByteCursor cursor(item.Record, item.Length, item.Offset);
  cursor.Skip(formats::kEmptyStringListBytes);
  for (std::size_t i = 0; i < count; ++i) {  // the scan has checked every length
    std::uint8_t length = 0;
    cursor.U8(length);
    item.Lines[i].Length = length;
    cursor.Take(length, item.Lines[i].Bytes);
  }
  item.LineCount = count;
}

// An item is one block: the item, then its line table, then the copy of its
// record where it keeps one; or, for a record the cache does not hand out, the
// item, its record and behind it the line table.
constexpr std::size_t kItemBytes = (sizeof(marvek_item) + alignof(Line) - 1) / alignof(Line) * alignof(Line);

std::size_t AlignedToLines(std::size_t bytes) {
  return (bytes + alignof(Line) - 1) / alignof(Line) * alignof(Line);
}

// The item of a record checked where it lies (probe), made in one block;
// it points into bytes when keep is set, and holds a copy of them otherwise.
marvek_code MakeItem(const marvek_item& probe, bool keep, std::size_t lines, marvek_item*& item,
                     marvek_error* err) {
  std::size_t size = kItemBytes + lines * sizeof(Line) + (keep ? 0 : probe.Length + 1);
  void* block = std::malloc(size);
  if (block == nullptr) {
    return Fail(err, MARVEK_E_NO_MEMORY, probe.Offset, "no memory for an item of %zu bytes", probe.Length);
  }
  auto* made = new (block) marvek_item(probe);
  auto* table = reinterpret_cast<Line*>(static_cast<std::uint8_t*>(block) + kItemBytes);
  if (!keep) {
    auto* copy = reinterpret_cast<std::uint8_t*>(table + lines);
    if (probe.Length > 0) std::memcpy(copy, probe.Record, probe.Length);
    made->Record = copy;
  }
  if (lines > 0) FindLines(*made, table);
  item = made;
  return MARVEK_OK;
}

// A record the cache does not hand out, read into the item's block; the line
// table is added behind it once the check has counted the lines.
marvek_code LoadLarge(marvek_file& file, const RecordPlace& place, bool wantList, marvek_item*& item,
                      marvek_error* err) {
  auto length = static_cast<std::size_t>(place.Length);
  std::size_t recordEnd = kItemBytes + AlignedToLines(length + 1);
  void* block = std::malloc(recordEnd);
  if (block == nullptr) {
    return Fail(err, MARVEK_E_NO_MEMORY, place.Offset, "no memory for a record of %zu bytes", length);
  }
  auto* loaded = new (block) marvek_item;
  loaded->Offset = place.Offset;
  loaded->Length = length;
  loaded->Record = static_cast<std::uint8_t*>(block) + kItemBytes;
  std::size_t lines = 0;
  marvek_code code =
      Named(file.Source.ReadAt(place.Offset, static_cast<std::uint8_t*>(block) + kItemBytes, length, err),
            place, err);
  if (code == MARVEK_OK) code = CheckWhole(*loaded, place, err);
  if (code == MARVEK_OK) code = LinesWanted(*loaded, wantList, place, lines, err);
  if (code == MARVEK_OK && lines > 0) {
    void* grown = std::realloc(block, recordEnd + lines * sizeof(Line));
    if (grown == nullptr) {
      code = Fail(err, MARVEK_E_NO_MEMORY, place.Offset, "no memory for %zu lines", lines - 1);
    } else {
      block = grown;
      loaded = static_cast<marvek_item*>(block);
      loaded->Record = static_cast<std::uint8_t*>(block) + kItemBytes;
      FindLines(*loaded, reinterpret_cast<Line*>(static_cast<std::uint8_t*>(block) + recordEnd));
    }
  }
  if (code != MARVEK_OK) {
    FreeItem(loaded);
    return code;
  }
  item = loaded;
  return MARVEK_OK;
}

}  // namespace

void FreeItem(marvek_item* item) {
  if (item == nullptr) return;
  item->~marvek_item();
  std::free(item);
}

marvek_code LoadItem(marvek_file& file, std::size_t index, bool wantList, marvek_item*& item,
                     marvek_error* err, RecordNaming naming, const std::uint8_t* read) {
  item = nullptr;
  RecordPlace place;
  place.Unnamed = naming == RecordNaming::Unnamed;
  marvek_code code = PlaceOf(file, index, place, err);
  if (code != MARVEK_OK) return code;
  marvek_item probe;
  probe.Offset = place.Offset;
  probe.Length = static_cast<std::size_t>(place.Length);
  // The record is checked where it lies before the item is made, so the
  // item takes one block: the caller's bytes or the buffer's, which an item
  // opened in place points into and any other copies, or the handle's
  // cache of record blocks, from which it copies.
  bool keep = read != nullptr || file.Source.RecordsInPlace();
  probe.Record = read;
  if (probe.Record == nullptr && file.Source.InMemory())
    probe.Record = file.Source.View(place.Offset, probe.Length);
  if (probe.Record == nullptr) {
    bool resource = file.Kind == MARVEK_RESOURCE_FILE;
    std::int64_t recordsStart = resource
                                    ? static_cast<std::int64_t>(file.Index.Base) + formats::kPartHeaderBytes
                                    : formats::kStreamRecordOffset;
    std::int64_t recordsEnd =
        resource ? static_cast<std::int64_t>(file.Index.Base) + file.Index.IndexPosition : file.Source.Size();
    code =
        Named(file.Source.ReadCached(place.Offset, probe.Length, recordsStart, recordsEnd, probe.Record, err),
              place, err);
    if (code != MARVEK_OK) return code;
  }
  if (probe.Record == nullptr) code = LoadLarge(file, place, wantList, item, err);
  std::size_t lines = 0;
  if (probe.Record != nullptr) {
    code = CheckWhole(probe, place, err);
    if (code == MARVEK_OK) code = LinesWanted(probe, wantList, place, lines, err);
    if (code == MARVEK_OK) code = MakeItem(probe, keep, lines, item, err);
  }
  return code != MARVEK_OK ? code : Succeed(err);
}

}  // namespace marvek::reader
