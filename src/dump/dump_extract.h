// SPDX-License-Identifier: MIT
// The extract command: every StringList item of a resource part, or the
// list of a stream file, written as a text file into a folder, each line
// followed by CR LF, so that compiling a file with marvek gives the item's
// record again byte for byte; beside a resource file's texts, "items.list"
// names each text and its key (tool_common/item_list_line.h), the list
// `marvek-res build FILE --items LIST` takes.
//
// A file's name is the key with ".txt", escaped so that different keys
// never share a name, by the rules of marvek-dump(1), command extract. Each
// file is written whole under a new name and renamed over an older one, so
// a failure never leaves one half written. The source file is only read; an
// item that cannot be written is told, naming its key, and skipped.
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
