// SPDX-License-Identifier: MIT
// The diff command: what changed between two resource files (or two stream
// files), item by item, as cmp and diff tell it by their exit codes: 0 the
// same items, 1 not, 2 a file that cannot be opened or is damaged (told on
// standard error). On standard output, one line for each item that
// differs, in key order, the key shown as list shows it:
//
//   removed "Old": StringList (TypeId 20023): 2 lines, capacity 10, growth step 10
//   added "New": StringList (TypeId 20023): 1 line, capacity 10, growth step 10
//   changed "Help": 3 lines -> 4 lines; line 2: "b" -> "B"
//   changed "Help": 3 lines -> 4 lines; line 4: none -> "d"
//   changed "Help": 3 lines, the same, in a list of other capacity or growth step
//   changed "Blob": StackList (TypeId 20020) -> StackList (TypeId 20020), other bytes
//
// An item is the same when its record is the same bytes, wherever the
// record lies in the file: records left behind by stores, the layout and
// bytes in front of the part do not count. Two stream files are compared
// by their records, as the item "stream record"; a stream file and a
// resource file differ as such.
#pragma once

#include <string_view>

#include "tool_common/text_writer.h"

namespace marvek {

// Exit code: 0 the same, 1 different, 2 trouble.
int DiffFiles(std::string_view a, std::string_view b, TextWriter& out, TextWriter& err);

}  // namespace marvek
