// SPDX-License-Identifier: MIT
// How marvek-res tells a problem with a file: one line on err,
// "marvek-res: FILE: what", with the system's text of the error behind
// ": " where there is one.
#pragma once

#include <string_view>

#include "streams/stream.h"
#include "tool_common/text_writer.h"

namespace marvek {

// Writes "marvek-res: FILE: ", the start of the line; the caller puts what
// was wrong.
TextWriter& StartProblem(TextWriter& err, std::string_view file);
// Ends the line, naming error when it is not 0.
void EndProblem(TextWriter& err, int error);

// "marvek-res: FILE: cannot be read: the symbolic link LINK lies ...: it is
// not followed", for a file that is only read, reached through a link that
// is not followed; the caller ends the line.
TextWriter& StartLinkNotFollowed(TextWriter& err, std::string_view file, std::string_view link);

// The whole line for what went wrong with file, and error.
void TellFileProblem(TextWriter& err, std::string_view file, std::string_view what, int error);
// The same for a stream that failed: why (a write or a read cut short, or
// the system's text of its error), and that the file is unchanged.
void TellStreamProblem(TextWriter& err, std::string_view file, std::string_view what, const Stream& stream);

}  // namespace marvek
