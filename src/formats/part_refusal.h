// SPDX-License-Identifier: MIT
// Why a resource file is refused when it is opened, and the words that tell
// it: one list and one set of words for the writer's opener (marvek,
// marvek-res), the reading library (marvek_error.message) and marvek-dump,
// so that the same damage reads the same from each of them.
//
// The facts are what the opener met: the offset of the block, header field,
// index or entry concerned, and what the words name there. DescribeRefusal
// writes the reason alone ("index entry 2 (key \"Txt\") sorts before the key
// before it"); each program puts its own frame around it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marvek::formats {

enum class PartRefusal : std::uint8_t {
  None,
  // Met on the walk, before any part is found.
  WalkInCircle,              // At: the block; LeadsTo
  WalkBeforeStart,           // At: the block; LeadsTo
  WalkPastEnd,               // At: the block; LeadsTo, DataSize
  WalkInsideExecutable,      // At: where the walk stops
  ExecutableHeaderCutShort,  // At: the header; DataSize
  // Met in a part that was found (at Base).
  HeaderCutShort,     // At: Base
  IndexInsideHeader,  // IndexPosition
  IndexBeyondEnd,     // At: the index; DataSize
  IndexCutShort,      // its counts: At: the index; DataSize
  EntriesCutShort,    // Entry of Count
  NoDuplicatesByte,
  CountsDoNotFit,       // At: the index; Count, Capacity (also for counts the data cannot hold)
  KeysOutOfOrder,       // Entry, Key
  KeyRepeated,          // Entry, Key
  EntryOutsideRecords,  // Key, EntryPosition, EntrySize, IndexPosition
};

// True for the refusals of the walk: the file is no resource file at all.
constexpr bool IsWalkRefusal(PartRefusal reason) {
  return reason >= PartRefusal::WalkInCircle && reason <= PartRefusal::ExecutableHeaderCutShort;
}

struct RefusalFacts {
  PartRefusal Reason = PartRefusal::None;
  std::int64_t At = 0;
  std::int64_t LeadsTo = 0;
  std::int64_t DataSize = 0;
  std::int32_t Base = 0;
  std::int32_t IndexPosition = 0;
  std::int32_t Count = 0;
  std::int32_t Capacity = 0;
  std::int32_t Entry = 0;  // from 1
  std::int32_t EntryPosition = 0;
  std::int32_t EntrySize = 0;
  const std::uint8_t* Key = nullptr;
  std::size_t KeyLength = 0;
};

// The reason in words, into out (cap bytes, NUL-terminated, cut to fit).
void DescribeRefusal(const RefusalFacts& facts, char* out, std::size_t cap);

// Writes key as a quoted text into out (cap bytes, NUL-terminated): bytes
// outside printable ASCII, the quote and the backslash as \xNN.
void QuoteKey(const std::uint8_t* key, std::size_t length, char* out, std::size_t cap);

}  // namespace marvek::formats
