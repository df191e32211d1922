// SPDX-License-Identifier: MIT
// Copying stored bytes from one stream into another without looking at
// them: the bytes in front of a resource part, and item records, which a
// compaction moves unchanged; and comparing two streams byte for byte.
//
// CopyBytes goes through one fixed buffer, so a record of any size is
// copied without an allocation. StoreRecordCopy enters the copy in the
// target's index the way ResourceFile::StoreItem enters a record it wrote:
// the record goes where the index of the target begins, and Flush then lays
// out index, trailer and header as after any store.
#pragma once

#include <cstdint>

#include "resources/resource_file.h"
#include "streams/stream.h"

namespace marvek {

// Copies count bytes from position at of from to the current position of
// to. Either stream's Status tells whether it worked.
void CopyBytes(Stream& from, std::int32_t at, std::int32_t count, Stream& to);

// True when both streams hold the same bytes, and both stayed Ok.
bool SameBytes(Stream& a, Stream& b);

// Writes the size bytes at position start of from as the record of the item
// key (a counted string, length byte first) of target, replacing an item of
// the same key.
void StoreRecordCopy(ResourceFile& target, const std::uint8_t* key, Stream& from, std::int32_t start,
                     std::int32_t size);

}  // namespace marvek
