// SPDX-License-Identifier: MIT
#include "res_tool/gathered_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/heap.h"
#include "base/os_calls.h"
#include "formats/resource_part.h"

namespace marvek {
namespace {

// A record of the turn, by where it lies in the file.
struct Placed {
  std::int64_t Offset;
  std::int32_t Size;
  std::size_t Item;  // from the turn's first
};

template <typename T>
T* AllocateArray(std::size_t count) {
  return static_cast<T*>(Allocate(count * sizeof(T)));
}

}  // namespace

void GatheredRecords::BlockStream::Reset(const std::uint8_t* bytes, std::size_t count) {
  bytes_ = bytes;
  count_ = count;
  next_ = 0;
}

std::int32_t GatheredRecords::BlockStream::Position() {
  return Status == Ok ? static_cast<std::int32_t>(next_) : -1;
}

std::int32_t GatheredRecords::BlockStream::Size() {
  return Status == Ok ? static_cast<std::int32_t>(count_) : -1;
}

void GatheredRecords::BlockStream::Read(void* buffer, std::uint16_t count) {
  if (Status == Ok && next_ + count > count_) ReportError(ShortRead, 0);
  if (Status != Ok) {
    std::memset(buffer, 0, count);
    return;
  }
  std::memcpy(buffer, bytes_ + next_, count);
  next_ += count;
}

void GatheredRecords::BlockStream::Seek(std::int32_t position) {
  if (Status == Ok) next_ = position < 0 ? count_ + 1 : static_cast<std::size_t>(position);
}

void GatheredRecords::BlockStream::Write(const void*, std::uint16_t) {
  if (Status == Ok) ReportError(OsFailure, EBADF);
}

GatheredRecords::~GatheredRecords() { Clear(); }

void GatheredRecords::Clear() {
  if (block_ != nullptr) Release(block_, blockBytes_);
  if (at_ != nullptr) Release(at_, atCount_ * sizeof(std::int32_t));
  block_ = nullptr;
  at_ = nullptr;
  blockBytes_ = atCount_ = 0;
  first_ = end_ = 0;
  bytes_.Reset(nullptr, 0);
}

bool GatheredRecords::Gather(CheckedFile& source, std::size_t first) {
  Clear();
  first_ = end_ = first;
  std::size_t count = source.ItemCount();
  if (first >= count) return true;
  std::int64_t base = source.PartOffset();
  std::int64_t size = source.Size();
  std::size_t total = 0;
  // As many items as hold a turn's bytes of records, at least one.
  while (end_ < count) {
    reader::IndexEntry entry = source.Entry(end_);
    bool inside = formats::EntryInRecords(base, entry.Position, entry.Size, source.IndexPosition(), size);
    std::size_t bytes = inside ? static_cast<std::size_t>(entry.Size) : 0;
    if (end_ > first_ && total + bytes > turnBytes_) break;
    total += bytes;
    ++end_;
  }
  if (!ReadStretches(source)) {
    // The first item of the turn is told as one that cannot be read: by a
    // read of its own, in the system's words; through the stream, which
    // stays failed, in the stream's.
    ScannedRecord scan;
    if (descriptor_ < 0) {
      source.ScanItem(first_, scan);
    } else {
      source.TellReadFailure(first_, failedAt_, failedCount_, failedError_);
    }
    return false;
  }
  for (std::size_t i = first_; i < end_; ++i) {
    ScannedRecord scan;
    std::int32_t at = At(i);
    // An entry outside the records is told by the check, which reads nothing.
    if (!source.ScanReadItem(i, at < 0 ? nullptr : block_ + at, scan)) return false;
  }
  return true;
}

bool GatheredRecords::ReadPiece(CheckedFile& source, std::int64_t offset, std::uint8_t* to,
                                std::size_t count) {
  if (descriptor_ < 0) return source.ReadBytes(offset, to, count);
  for (std::size_t got = 0; got < count;) {
    ssize_t part =
        OsReadAt(descriptor_, to + got, count - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (part <= 0) {
      failedAt_ = offset;
      failedCount_ = count;
      failedError_ = part < 0 ? errno : 0;
      return false;
    }
    got += static_cast<std::size_t>(part);
  }
  return true;
}

// Reads the turn's records in file order into one block, each where the
// records before it (in file order) end, and notes where each one lies.
bool GatheredRecords::ReadStretches(CheckedFile& source) {
  std::size_t items = end_ - first_;
  atCount_ = items;
  at_ = AllocateArray<std::int32_t>(items);
  Placed* placed = AllocateArray<Placed>(items);
  std::size_t records = 0;
  std::size_t blockBytes = 0;
  std::int64_t base = source.PartOffset();
  for (std::size_t i = 0; i < items; ++i) {
    reader::IndexEntry entry = source.Entry(first_ + i);
    at_[i] = -1;
    if (formats::EntryInRecords(base, entry.Position, entry.Size, source.IndexPosition(), source.Size())) {
      placed[records++] = Placed{base + entry.Position, entry.Size, i};
      blockBytes += static_cast<std::size_t>(entry.Size);
    }
  }
  std::sort(placed, placed + records, [](const Placed& a, const Placed& b) { return a.Offset < b.Offset; });
  blockBytes_ = blockBytes > 0 ? blockBytes : 1;
  block_ = static_cast<std::uint8_t*>(Allocate(blockBytes_));
  std::uint8_t* piece = nullptr;
  std::size_t pieceBytes = 0;

  bool read = true;
  std::size_t filled = 0;  // of the block
  std::size_t r = 0;
  while (r < records && read) {
    // A piece: the records from r on that lie close behind one another
    // and fit in one read together; a record larger than a piece alone.
    std::size_t begin = r;
    std::int64_t start = placed[r].Offset;
    std::int64_t end = start + placed[r].Size;
    for (++r; r < records && placed[r].Offset <= end + kJoinGap; ++r) {
      std::int64_t next = std::max(end, placed[r].Offset + placed[r].Size);
      if (next - start > static_cast<std::int64_t>(kPieceBytes)) break;
      end = next;
    }
    auto length = static_cast<std::size_t>(end - start);
    if (r == begin + 1) {
      // One record: read where it goes.
      read = length == 0 || ReadPiece(source, start, block_ + filled, length);
      at_[placed[begin].Item] = static_cast<std::int32_t>(filled);
      filled += length;
      continue;
    }
    if (piece == nullptr) {
      pieceBytes = kPieceBytes;
      piece = static_cast<std::uint8_t*>(Allocate(pieceBytes));
    }
    read = ReadPiece(source, start, piece, length);
    for (std::size_t k = begin; k < r && read; ++k) {
      auto size = static_cast<std::size_t>(placed[k].Size);
      if (size > 0) std::memcpy(block_ + filled, piece + (placed[k].Offset - start), size);
      at_[placed[k].Item] = static_cast<std::int32_t>(filled);
      filled += size;
    }
  }
  if (piece != nullptr) Release(piece, pieceBytes);
  Release(placed, items * sizeof(Placed));
  bytes_.Reset(block_, blockBytes);
  return read;
}

}  // namespace marvek
