// SPDX-License-Identifier: MIT
// ReadPartIndex: the header and the index of the resource part at base,
// checked as the system's opener checks them: an index position behind the
// header, counts that fit, every entry inside the index, keys in order.
// It reads the 12 header bytes, the 6 bytes of counts and then the index in
// one read of at most its longest form for those counts (bounded by the end
// of the data): for a part that ends its file, the index and the trailer.
#pragma once

#include "formats/part_refusal.h"
#include "reader/byte_source.h"
#include "reader/reader_file.h"

namespace marvek::reader {

marvek_code ReadPartIndex(ByteSource& source, std::int32_t base, PartIndex& index, marvek_error* err);

// Keys are quoted as every program quotes them.
using formats::QuoteKey;

}  // namespace marvek::reader
