// SPDX-License-Identifier: MIT
// ClassifyFile: what the bytes of an opened source hold. The header walk
// from offset 0 (reader/part_walk.h) leads to a resource part, whose header
// and index are read and checked (reader/part_index.h); with no part found,
// the first two bytes must be a registered TypeId, the object record of a
// stream file. Every fault is told as the walk and the index tell it; what
// is neither kind is MARVEK_E_NOT_MARVEK. A part that is found but does
// not open leaves Kind MARVEK_RESOURCE_FILE and its offset in Index.Base.
#pragma once

#include "reader/reader_file.h"

namespace marvek::reader {

marvek_code ClassifyFile(marvek_file& file, marvek_error* err);

}  // namespace marvek::reader
