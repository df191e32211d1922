// SPDX-License-Identifier: MIT
// The tree command: a whole object record as an indented tree, two blanks
// per level. Each record shows its type name and TypeId, then its fields
// (counts, capacity, growth step; the duplicates byte of a sorted set; the
// omit byte of a holder) and its items in order, numbered from 1: strings
// quoted with every byte that is not printable ASCII escaped, nested
// records as subtrees, a null item as "null" (an empty string loads as
// one). It is printed from the record's bytes, as the reading library's
// scan meets them.
#pragma once

#include "base/counted_string.h"
#include "tool_common/checked_file.h"
#include "tool_common/text_writer.h"

namespace marvek {

// Exit code: 0, or 1 after a message. key: the item of a resource part;
// null for the record of a stream file.
int PrintTree(CheckedFile& source, const LongString* key, TextWriter& out);

}  // namespace marvek
