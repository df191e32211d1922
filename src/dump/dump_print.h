// SPDX-License-Identifier: MIT
// The print command: a whole file as text for a reader, and for `git diff`
// through a textconv filter. For each item of a resource file, in index
// order, a line with its key (shown as `list` shows it) and what it holds,
// then each of a StringList's lines, indented by two blanks; for a stream
// file the same for its one record:
//
//   "Topic": StringList (TypeId 20023): 2 lines, capacity 10, growth step 10
//     first line
//     second line
//
// A damaged item is marked so and told on standard error, and the others
// are still printed; the exit code is then 1. What text prints is for
// reading: the lines are not meant to compile back (`text` is for that).
#pragma once

#include "tool_common/checked_file.h"
#include "tool_common/text_writer.h"

namespace marvek {

// Exit code: 0, or 1 when an item or the record is damaged.
int PrintWholeFile(CheckedFile& source, TextWriter& out);

}  // namespace marvek
