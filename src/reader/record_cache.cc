// SPDX-License-Identifier: MIT
#include "reader/record_cache.h"

#include <cstdlib>

namespace marvek::reader {

RecordCache::~RecordCache() {
  if (slots_ != nullptr)
    for (std::size_t i = 0; i < kSlots; ++i) std::free(slots_[i].Bytes);
  std::free(slots_);
  std::free(scratch_);
}

std::uint8_t* RecordCache::Scratch() {
  if (scratch_ == nullptr) scratch_ = static_cast<std::uint8_t*>(std::malloc(kBlockBytes));
  return scratch_;
}

const std::uint8_t* RecordCache::Find(std::int64_t offset, std::size_t count) const {
  if (offset < 0 || slots_ == nullptr) return nullptr;
  const Slot& slot = slots_[SlotOf(BlockOf(offset))];
  if (offset < slot.Start ||
      offset + static_cast<std::int64_t>(count) > slot.Start + static_cast<std::int64_t>(slot.Length))
    return nullptr;
  return slot.Bytes + (offset - slot.Start);
}

std::uint8_t* RecordCache::Claim(std::int64_t block) {
  if (slots_ == nullptr) slots_ = static_cast<Slot*>(std::calloc(kSlots, sizeof(Slot)));
  if (slots_ == nullptr) return nullptr;
  Slot& slot = slots_[SlotOf(block)];
  slot.Length = 0;
  // Not zeroed: only what a read put there is ever handed out.
  if (slot.Bytes == nullptr) slot.Bytes = static_cast<std::uint8_t*>(std::malloc(kBlockBytes));
  return slot.Bytes;
}

void RecordCache::Filled(std::int64_t block, std::int64_t start, std::size_t length) {
  Slot& slot = slots_[SlotOf(block)];
  slot.Start = start;
  slot.Length = length;
}

}  // namespace marvek::reader
