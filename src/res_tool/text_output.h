// SPDX-License-Identifier: MIT
// A text file that marvek-res writes beside the resource file (a depfile, a
// source that embeds a file): replaced as every output is
// (files/file_replacement.h), by a new file beside it renamed over it once
// whole, so a failure or a kill leaves the old one and a reader never sees
// half of it. Where no new file can be made beside a regular file, it is
// not written: a write over it could leave it half written. A device or a
// FIFO is written as it is.
#pragma once

#include <string_view>

#include "tool_common/text_writer.h"

namespace marvek {

class TextContents {
 public:
  virtual ~TextContents() = default;
  // Puts the whole text; false when it cannot be made (after telling err).
  virtual bool WriteTo(TextWriter& out, TextWriter& err) = 0;
};

// Exit code: 0 written, 1 after telling err why not.
int WriteTextFile(std::string_view path, TextContents& contents, TextWriter& err);

}  // namespace marvek
