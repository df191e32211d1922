// SPDX-License-Identifier: MIT
// The extract command: every StringList item of a resource part, or the
// list of a stream file, written as a text file into a folder, each line
// followed by CR LF, so that compiling a file with marvek gives the item's
// record again byte for byte.
//
// File names: the key followed by ".txt", valid UTF-8 as it is, and as '%'
// and two upper-case hex digits every byte a name cannot hold or a reader
// would not see: '/', NUL and the other control bytes (C1 controls too),
// a '.' that stands first (which would hide the file), bytes that are no
// valid UTF-8, and '%' itself; the empty key is written "%". Reading the
// escapes back gives the key, so different keys never share a name. A name
// longer than a file system takes (255 bytes with ".txt") keeps its first
// whole characters and ends in '~' and 16 hex digits of a hash of the key,
// the same in every run. Keys that differ only in case keep their case;
// where the folder does not tell such names apart (it ignores case), the
// later key is written under its name with the hash suffix instead of over
// the earlier one. A stream file's list is named after the file: its name
// without folder and last extension, made the same way.
//
// Beside the texts of a resource file, the list "items.list" names each
// text written and its key, one line each: the text's path (the folder as
// given, a '/', the name), a TAB, the key, and LF, with the escapes of
// tool_common/item_list_line.h. It is the form that `marvek-res build FILE
// --items LIST` takes, run from the same folder as the extract.
//
// Each file is written in full under a new name in the folder and then
// renamed over an older file of its name, so a failure never leaves one
// half written. An item that cannot be printed as text that
// compiles back (another type, a line with a CR or a Ctrl-Z, counts that
// compiling does not give), a damaged item, a file that cannot be written
// and a name that is the source file's own are told, naming the key, and
// skipped: the others are still written, and the exit code is 1. The
// source file is only read.
#pragma once

#include <cstddef>
#include <string_view>

#include "tool_common/checked_file.h"

namespace marvek {

// Plain: the name made from the key alone; WithHash: with the hash suffix
// also where the name is short enough, to tell it from an earlier name that
// the folder takes for the same.
enum class NameForm { Plain, WithHash };

// The name made from key followed by ".txt" in out, NUL-terminated; its
// length, or 0 when it needs more than capacity bytes with the NUL.
std::size_t ExtractedFileName(std::string_view key, char* out, std::size_t capacity,
                              NameForm form = NameForm::Plain);

// Exit code: 0 when every item was written, 1 otherwise (each problem told
// on the source's error writer).
int ExtractItems(CheckedFile& source, std::string_view folder);

}  // namespace marvek
