// SPDX-License-Identifier: MIT
// RecordCache: the records a handle has loaded, kept in blocks of
// kBlockBytes that begin at multiples of it in the file, so that loads of a
// hot file make no system call once each block was read. A handle's records
// never change while it is open (a store writes behind them, where the old
// index stood; a compaction or removal renames a new file over the name), so
// a block read once stays right; the caller fills each block only with bytes
// of the records its index names.
//
// At most kSlots blocks, kSlots * kBlockBytes bytes, per handle, each made
// when it is first filled: a handle that loads nothing makes none. Block n lives in slot n % kSlots: a record
// region of up to kSlots blocks is held whole, and in a larger one each slot keeps the block read last. A
// block's bytes are looked up by range, so a slot never answers for bytes it does not hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marvek::reader {

class RecordCache {
 public:
  static constexpr std::size_t kBlockBytes = 4096;
  static constexpr std::size_t kSlots = 256;

  RecordCache() = default;
  ~RecordCache();
  RecordCache(const RecordCache&) = delete;
  RecordCache& operator=(const RecordCache&) = delete;

  static std::int64_t BlockOf(std::int64_t offset) { return offset / static_cast<std::int64_t>(kBlockBytes); }
  static std::int64_t BlockStart(std::int64_t block) {
    return block * static_cast<std::int64_t>(kBlockBytes);
  }

  // The count bytes at offset, when one held block has them all; else null.
  const std::uint8_t* Find(std::int64_t offset, std::size_t count) const;
  // The room of block's slot, emptied for a fill of up to kBlockBytes; null
  // when there is no memory for it.
  std::uint8_t* Claim(std::int64_t block);
  // The slot of block holds length bytes from the file's offset start on.
  void Filled(std::int64_t block, std::int64_t start, std::size_t length);
  // Room of kBlockBytes where a record that spans two blocks is put
  // together, made at its first use; null when there is no memory for it.
  std::uint8_t* Scratch();

 private:
  struct Block {
    std::int64_t Start;
    std::size_t Length;  // 0: holds nothing
    std::uint8_t Bytes[kBlockBytes];
  };
  static std::size_t SlotOf(std::int64_t block) { return static_cast<std::size_t>(block) % kSlots; }

  Block* slots_[kSlots] = {};  // each malloc'd at its first fill
  std::uint8_t* scratch_ = nullptr;
};

}  // namespace marvek::reader
