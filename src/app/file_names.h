// File-name rules: 8.3 names with a directory part, and the default and
// forced extensions.
//
// Every operation first cuts its name to 79 bytes. SplitPath gives:
//   directory part (capacity 67): up to and including the last '\', ':' or
//                    '/'; on this host the slash separates directories too
//   name part (8):   behind the directory part, up to its first '.'
//   extension (4):   from that '.' to the end, the dot included
// Each part keeps its first bytes up to its capacity; the split positions are
// taken from the whole name, so cutting one part moves no bytes into the next.
// Names are taken literally (no wildcards) and case-sensitively.
#pragma once

#include <string_view>

#include "base/counted_string.h"

namespace marvek {

struct PathParts {
  CountedString<67> Directory;
  CountedString<8> Name;
  CountedString<4> Extension;
};

enum class ExtensionMode { Default, Forced };

PathParts SplitPath(std::string_view name);
// Forced, or no extension part: directory + name + extension (cut to 4 bytes,
// given with its dot). Otherwise the name unchanged.
FileName WithExtension(std::string_view name, std::string_view extension, ExtensionMode mode);
// The extension without its dot, at most 3 bytes.
CountedString<3> ExtensionOf(std::string_view name);
// True when an entry of that name exists and is not a directory; a symbolic
// link is taken as what it leads to, so a dangling one is not present.
bool FileIsPresent(std::string_view name);

}  // namespace marvek
