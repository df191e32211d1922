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
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
  bool WholeFile = false;  // a stream file: the record is all the file holds
  const std::uint8_t* Key = nullptr;
  std::size_t KeyLength = 0;
  bool Unnamed = false;

  const char* Name() const {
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
  mutable char name_[112] = {};
};

// Prefixes the error's message with the record's name, unless the caller
// names the record itself.
marvek_code Named(marvek_code code, const RecordPlace& place, marvek_error* err) {
  if (err == nullptr || code == MARVEK_OK || place.Unnamed) return code;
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
  place.Offset = static_cast<std::int64_t>(part.Base) + entry.Position;
  place.Length = entry.Size;
  return MARVEK_OK;
}

marvek_code CheckWhole(marvek_item& item, const RecordPlace& place, marvek_error* err) {
  ByteCursor cursor(item.Record, item.Length, item.Offset);
  marvek_code code = Named(ScanRecord(cursor, item.Head, err), place, err);
  if (code != MARVEK_OK) return code;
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

marvek_code FindLines(marvek_item& item, const RecordPlace& place, marvek_error* err) {
  if (item.Head.Type == nullptr || item.Head.Type->TypeId != formats::kStringListTypeId) {
    const char* name = item.Head.Type == nullptr ? "the null object" : item.Head.Type->Name;
    return Fail(err, MARVEK_E_NOT_STRING_LIST, item.Offset, "%s is a %s (TypeId %u), not a StringList",
                place.Name(), name, item.Head.Type == nullptr ? 0u : item.Head.Type->TypeId);
  }
  auto count = static_cast<std::size_t>(item.Head.Count);
  item.Lines = static_cast<Line*>(std::malloc(sizeof(Line) * (count + 1)));
  if (item.Lines == nullptr)
    return Fail(err, MARVEK_E_NO_MEMORY, item.Offset, "no memory for %zu lines", count);
  ByteCursor cursor(item.Record, item.Length, item.Offset);
  cursor.Skip(formats::kEmptyStringListBytes);
  for (std::size_t i = 0; i < count; ++i) {  // the scan has checked every length
    std::uint8_t length = 0;
    cursor.U8(length);
    item.Lines[i].Length = length;
    cursor.Take(length, item.Lines[i].Bytes);
  }
  item.LineCount = count;
  return MARVEK_OK;
}

}  // namespace

void FreeItem(marvek_item* item) {
  if (item == nullptr) return;
  std::free(item->Owned);
  std::free(item->Lines);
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
  void* block = std::malloc(sizeof(marvek_item));
  if (block == nullptr) return Fail(err, MARVEK_E_NO_MEMORY, place.Offset, "no memory for an item");
  auto* loaded = new (block) marvek_item;
  loaded->Offset = place.Offset;
  loaded->Length = static_cast<std::size_t>(place.Length);
  // Opened in place, the record is read where it lies, never copied.
  if (read != nullptr) {
    loaded->Record = read;
  } else if (file.Source.RecordsInPlace()) {
    loaded->Record = file.Source.View(place.Offset, loaded->Length);
  }
  if (loaded->Record == nullptr) {
    loaded->Owned = static_cast<std::uint8_t*>(std::malloc(loaded->Length + 1));
    loaded->Record = loaded->Owned;
    if (loaded->Owned == nullptr) {
      code =
          Fail(err, MARVEK_E_NO_MEMORY, place.Offset, "no memory for a record of %zu bytes", loaded->Length);
    } else {
      code = Named(file.Source.ReadAt(place.Offset, loaded->Owned, loaded->Length, err), place, err);
    }
  }
  if (code == MARVEK_OK) code = CheckWhole(*loaded, place, err);
  if (code == MARVEK_OK && wantList) code = FindLines(*loaded, place, err);
  if (code != MARVEK_OK) {
    FreeItem(loaded);
    return code;
  }
  item = loaded;
  return Succeed(err);
}

}  // namespace marvek::reader
