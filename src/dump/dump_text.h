// SPDX-License-Identifier: MIT
// The text command: the lines of a StringList, each followed by CR LF, so
// that compiling the output with marvek gives the same bytes again.
//
// Compiling reads a CR as the end of a line (with one LF behind it) and a
// Ctrl-Z as the end of the text, stores an empty line as one blank, and
// makes a list of growth step 10 whose capacity is the least multiple of 10
// that holds the lines, at least 10. An LF is an ordinary byte, also at the
// start of a line: the CR LF printed before it ends the line before, and a
// CR consumes only one LF. A list that compiling cannot give back (a line
// holding a CR or a Ctrl-Z, a null line, other counts, bytes behind the
// record of a stream file, another type) is refused, naming the line or the
// field, and nothing is printed.
#pragma once

#include "base/counted_string.h"
#include "tool_common/checked_file.h"
#include "tool_common/scanned_record.h"
#include "tool_common/text_writer.h"

namespace marvek {

// The capacity marvek gives a list of count lines.
std::int16_t CompiledCapacity(std::int16_t count);

// Tells on the source's error writer why the scanned record cannot be
// printed as text that compiles back, and returns false; true when it can.
// trailingBytes: bytes behind the record of a stream file.
bool CheckTextRoundTrip(const ScannedRecord& scan, long long trailingBytes, CheckedFile& source,
                        const LongString* key);

// Writes each line of the scanned StringList followed by CR LF, from the
// record's bytes.
void PrintLines(const ScannedRecord& scan, TextWriter& out);

// Writes each line of the scanned StringList for a reader: two blanks, the
// line with valid UTF-8 and TAB as they are and other control bytes and
// bytes that are no valid UTF-8 as \xHH, and LF.
void PrintReadableLines(const ScannedRecord& scan, TextWriter& out);

// Exit code: 0, or 1 after a message.
int PrintText(CheckedFile& source, const LongString* key, TextWriter& out);

}  // namespace marvek
