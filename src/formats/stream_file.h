// SPDX-License-Identifier: MIT
// The stream file (.STR): one object record at offset 0 and nothing else.
// marvek writes a StringList there (TypeId 20023); a file whose first two
// bytes are a registered TypeId other than 0, and that holds no resource
// part, is read as a stream file.
#pragma once

#include <cstdint>

#include "formats/object_record.h"

namespace marvek::formats {

constexpr std::int64_t kStreamRecordOffset = 0;

}  // namespace marvek::formats
