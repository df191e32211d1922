// SPDX-License-Identifier: MIT
// Whether a file that stands at the name of a stream output may be replaced
// by it: an empty file, or a stream file, which is what the output replaces.
// Any other file (the user's second text, another program's data) is
// someone's data that a mistyped command line would destroy. The judgement
// is made on the bytes of an open descriptor, never on the name, so it is
// about the very file that was looked at.
#pragma once

namespace marvek {

enum class ExistingStreamFile {
  Replaceable,  // empty, or its first two bytes are a registered TypeId
  Foreign,      // it holds bytes, and they do not begin a registered type's record
  Unreadable,   // its first bytes cannot be read (errno tells why)
};

// fd: open for reading on a regular file, at its start; it is read from.
ExistingStreamFile JudgeExistingStreamFile(int fd);

}  // namespace marvek
