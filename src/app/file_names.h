// SPDX-License-Identifier: MIT
// File-name rules of this host: a directory part, a name part and an
// extension, and the default and forced extensions.
//
// No byte of a name is cut. SplitPath gives, as views into the name:
//   directory part: up to and including the last '/', '\' or ':'
//   name part:      the rest, up to the last '.' of the rest
//   extension:      from that last '.' to the end, the dot included; empty
//                   when the rest has no dot or that dot is its first byte
//                   (".profile" is a name part without extension)
// So "help.de.txt" is "help.de" and ".txt", and "help." has the extension ".".
// Names are taken literally (no wildcards) and case-sensitively.
#pragma once

#include <string_view>

#include "base/counted_string.h"

namespace marvek {

struct PathParts {
  std::string_view Directory;
  std::string_view Name;
  std::string_view Extension;
};

enum class ExtensionMode { Default, Forced };

PathParts SplitPath(std::string_view name);
// Forced, or no extension part: directory + name part + extension (given
// with its dot). Otherwise the name unchanged. A result longer than
// kFileNameCapacity comes back TooLong().
FileName WithExtension(std::string_view name, std::string_view extension, ExtensionMode mode);
// The first three bytes of the extension behind its dot (fewer when it is
// shorter); what tells a resource file.
CountedString<3> ExtensionOf(std::string_view name);
// True when nothing follows the directory part ("outdir/", "C:", ""): such a
// name names a folder, never a file.
bool NamesAFolder(std::string_view name);
// True when an entry of that name exists and is not a directory; a symbolic
// link is taken as what it leads to, so a dangling one is not present. A
// name longer than kFileNameCapacity is never present.
bool FileIsPresent(std::string_view name);

}  // namespace marvek
