// SPDX-License-Identifier: MIT
#include "reader/record_cache.h"

#include <cstdlib>

namespace marvek::reader {

RecordCache::~RecordCache() {
  for (Block* block : slots_) std::free(block);
  std::free(scratch_);
}

std::uint8_t* RecordCache::Scratch() {
  if (scratch_ == nullptr) scratch_ = static_cast<std::uint8_t*>(std::malloc(kBlockBytes));
  return scratch_;
}

const std::uint8_t* RecordCache::Find(std::int64_t offset, std::size_t count) const {
  if (offset < 0) return nullptr;
  // Only the slot of the first byte is looked at: with bytes 0 to 4095 held, 10 bytes at 4090 end
  // at 4100 and give null.
  const Block* held = slots_[SlotOf(BlockOf(offset))];
  if (held == nullptr || offset < held->Start ||
      offset + static_cast<std::int64_t>(count) > held->Start + static_cast<std::int64_t>(held->Length))
    return nullptr;
  return held->Bytes + (offset - held->Start);
}

std::uint8_t* RecordCache::Claim(std::int64_t block) {
  Block*& held = slots_[SlotOf(block)];
  // Not zeroed: only what a read put there is ever handed out.
  if (held == nullptr) held = static_cast<Block*>(std::malloc(sizeof(Block)));
  if (held == nullptr) return nullptr;
  // Emptied before the caller reads, so a failed fill leaves no stale bytes to find. Blocks 0 and
  // 256 share slot 0, so claiming one ends the use of pointers into the other.
  held->Length = 0;
  return held->Bytes;
}

// Needs a Claim of the same block that gave room: the slot is not checked for null.
void RecordCache::Filled(std::int64_t block, std::int64_t start, std::size_t length) {
  Block* held = slots_[SlotOf(block)];
  held->Start = start;
  held->Length = length;
}

}  // namespace marvek::reader
