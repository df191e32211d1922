// The extract command: every StringList item of a resource part, or the
// list of a stream file, written as a text file into a folder, each line
// followed by CR LF, so that compiling a file with marvek gives the item's
// record again byte for byte.
//
// File names: the key, with every byte other than an ASCII letter, a digit,
// '-', '_' and a '.' that does not stand first written as '%' and two
// upper-case hex digits, followed by ".txt"; the empty key is written "%".
// Reading the escapes back gives the key, so different keys never share a
// name; keys that differ only in case keep their case, and where the folder
// does not tell such names apart the second one is refused rather than
// written over the first. A stream file's list is named after the file:
// its name without folder and last extension, escaped the same way.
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

#include "dump/dump_source.h"

namespace marvek {

// The escaped name of key followed by ".txt" in out, NUL-terminated; its
// length, or 0 when it needs more than capacity bytes with the NUL.
std::size_t ExtractedFileName(std::string_view key, char* out, std::size_t capacity);

// Exit code: 0 when every item was written, 1 otherwise (each problem told
// on the source's error writer).
int ExtractItems(DumpSource& source, std::string_view folder);

}  // namespace marvek
