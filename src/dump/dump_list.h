// SPDX-License-Identifier: MIT
// The list command: what a file holds, one line per item of a resource part
// in index order (key, position, size, type and header), or the one object
// record a stream file begins with.
#pragma once

#include "tool_common/checked_file.h"
#include "tool_common/scanned_record.h"
#include "tool_common/text_writer.h"

namespace marvek {

// Type name and header fields of a scanned record, e.g.
// "StringList (TypeId 20023): 2 lines, capacity 10, growth step 10".
void DescribeRecord(const ScannedRecord& scan, TextWriter& out);

// Exit code: 0, or 1 when an item is damaged (told on the error writer,
// and marked in its line).
int ListFile(CheckedFile& source, TextWriter& out);

}  // namespace marvek
