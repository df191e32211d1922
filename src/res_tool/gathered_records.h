// SPDX-License-Identifier: MIT
// GatheredRecords: the records of a resource part's items, read once into
// one block for a compaction, which copies them from it in index order
// without reading the file again. In file order, records that lie together
// (at most kJoinGap bytes apart) are read in one read of their stretch, in
// pieces of at most kPieceBytes; each is copied into the block (the bytes
// between records are not kept) and checked there by the reading library,
// as marvek-dump checks it.
//
// A turn takes the items in index order from a first one, as many as hold
// kGatherBytes of records (at least one), so the block stays bounded for a
// file of any size. The records are read through the source's stream, or,
// once ReadFrom names the source's descriptor, by reads at offsets of their
// own (pread, through the host seam) that leave the stream as it stands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "streams/stream.h"
#include "tool_common/checked_file.h"

namespace marvek {

class GatheredRecords {
 public:
  // Records of this many bytes together are read in one turn.
  static constexpr std::size_t kGatherBytes = std::size_t{64} << 20;
  // Records this close behind one another are read in one read, the bytes
  // between them too: reading 32 KiB from the page cache costs about what
  // one more call does.
  static constexpr std::int64_t kJoinGap = 32768;
  // The most bytes one read takes.
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

  // turnBytes: the records read in one turn (tests make it small).
  explicit GatheredRecords(std::size_t turnBytes = kGatherBytes) : turnBytes_(turnBytes) {}
  GatheredRecords(const GatheredRecords&) = delete;
  GatheredRecords& operator=(const GatheredRecords&) = delete;
  ~GatheredRecords();

  // Reads the records with reads of their own from descriptor (open for
  // reading on the source's file), not through the source's stream.
  void ReadFrom(int descriptor) { descriptor_ = descriptor; }

  // Reads and checks the records of the items from first on (index order);
  // false after telling the first damaged or unreadable one of them (index
  // order), as CheckedFile::ScanItem tells it.
  bool Gather(CheckedFile& source, std::size_t first);
  // The items gathered: from First() up to End().
  std::size_t First() const { return first_; }
  std::size_t End() const { return end_; }
  bool Holds(std::size_t item) const { return item >= first_ && item < end_; }
  // The block, as a stream to copy records from (read only), and where
  // item's record (one that Holds) lies in it.
  Stream& Bytes() { return bytes_; }
  std::int32_t At(std::size_t item) const { return at_[item - first_]; }

 private:
  // The block read as a stream of its bytes, from position 0.
  class BlockStream : public Stream {
   public:
    void Reset(const std::uint8_t* bytes, std::size_t count);
    std::int32_t Position() override;
    std::int32_t Size() override;
    void Read(void* buffer, std::uint16_t count) override;
    void Seek(std::int32_t position) override;
    void Truncate() override {}
    void Write(const void* buffer, std::uint16_t count) override;

   private:
    const std::uint8_t* bytes_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
  };

  void Clear();
  bool ReadStretches(CheckedFile& source);
  bool ReadPiece(CheckedFile& source, std::int64_t offset, std::uint8_t* to, std::size_t count);

  std::size_t turnBytes_;
  int descriptor_ = -1;
  // A read at an offset that failed: the first item of the turn is told so.
  std::int64_t failedAt_ = 0;
  std::size_t failedCount_ = 0;
  int failedError_ = 0;
  std::size_t first_ = 0;
  std::size_t end_ = 0;
  std::uint8_t* block_ = nullptr;
  std::size_t blockBytes_ = 0;
  std::int32_t* at_ = nullptr;  // per item gathered; -1 for an entry outside the records
  std::size_t atCount_ = 0;
  BlockStream bytes_;
};

}  // namespace marvek
