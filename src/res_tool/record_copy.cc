// SPDX-License-Identifier: MIT
#include "res_tool/record_copy.h"

#include <cerrno>
#include <cstring>

namespace marvek {
namespace {

// Compares and copies streams in steps of at most this many bytes, through static buffers that
// calls must not share at the same time. StoreRecordCopy uses CopyBytes to write a record where
// the target's index begins, then moves IndexPosition behind it.
constexpr std::uint16_t kCopyChunk = 32768;

// One buffer for every copy, two for a comparison: the tool does one thing
// at a time.
std::uint8_t chunk[kCopyChunk];
std::uint8_t otherChunk[kCopyChunk];

}  // namespace

bool SameBytes(Stream& a, Stream& b) {
  std::int32_t left = a.Size();
  if (a.Status != Ok || b.Size() != left || b.Status != Ok) return false;
  a.Seek(0);
  b.Seek(0);
  while (left > 0) {
    std::uint16_t step = left < kCopyChunk ? static_cast<std::uint16_t>(left) : kCopyChunk;
    a.Read(chunk, step);
    b.Read(otherChunk, step);
    if (a.Status != Ok || b.Status != Ok || std::memcmp(chunk, otherChunk, step) != 0) return false;
    left -= step;
  }
  return true;
}

void CopyBytes(Stream& from, std::int32_t at, std::int32_t count, Stream& to) {
  from.Seek(at);
  while (count > 0 && from.Status == Ok && to.Status == Ok) {
    // 70000 bytes go in steps of 32768, 32768 and 4464.
    std::uint16_t step = count < kCopyChunk ? static_cast<std::uint16_t>(count) : kCopyChunk;
    from.Read(chunk, step);
    // After a failed read the buffer may not hold the bytes asked for, so none of it is written.
    if (from.Status != Ok) break;
    to.Write(chunk, step);
    count -= step;
  }
}

void StoreRecordCopy(ResourceFile& target, const std::uint8_t* key, Stream& from, std::int32_t start,
                     std::int32_t size) {
  std::int16_t i = 0;
  ResourceIndexEntry* entry = nullptr;
  // When the key is missing, i is the place where the new entry goes in.
  if (target.Index.FindKey(key, i)) {
    entry = target.Index.EntryAt(i);
  } else {
    entry = MakeResourceIndexEntry(key);
    target.Index.InsertAt(i, entry);
  }
  Stream& to = *target.Stream;
  // Added in 64 bits, so the sum cannot overflow before it is compared with the limit.
  long long recordAt = static_cast<long long>(target.BasePosition) + target.IndexPosition;
  if (recordAt + size > INT32_MAX && to.Status == Ok) to.ReportError(OsFailure, EFBIG);
  SetEntryItemPosition(entry, target.IndexPosition);
  to.Seek(static_cast<std::int32_t>(recordAt));
  CopyBytes(from, start, size, to);
  // The size comes from where the writing ended: with base 200 and index at 1000, a record of 50
  // bytes ends at 1250, so the index moves to 1050 and the size is 50.
  target.IndexPosition = to.Position() - target.BasePosition;
  SetEntryItemSize(entry, target.IndexPosition - EntryItemPosition(entry));
  target.Modified = true;
}

}  // namespace marvek
