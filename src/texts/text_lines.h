// SPDX-License-Identifier: MIT
// The lines of a text: what the compiler and marvek-res both make of a text
// file, so that an item made by either holds the same lines.
//
// Line rules: CR ends a line, and one LF straight behind it is part of that
// end; an LF anywhere else is a byte of the line, unless the line ends are
// LineEnds::Any, where an LF alone ends a line too. Ctrl-Z ends the input
// (the line in progress ends before it); the end of the file ends the last
// line. A line keeps its first 255 bytes, the rest up to its end is
// skipped. An empty line is stored as the one blank " ".
//
// The warnings of line_warnings.h are told through the watcher as the lines
// are read; with LineEnds::Any no LF is left alone to be told of. A Ctrl-Z
// with bytes behind it is told once the lines are read, with the count of
// the bytes behind it, which are read only to be counted.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text_channel.h"
#include "lists/string_list.h"
#include "texts/line_warnings.h"

namespace marvek {

enum class LineEnds : std::uint8_t { CarriageReturn, Any };

// What the reading tells its caller as it goes.
class LineWatcher {
 public:
  virtual ~LineWatcher() = default;
  // A line was read and counted (number from 1); it is added to the list
  // right after, so a run that ends at the add has been told of the line.
  virtual void LineCounted(std::uint16_t number) = 0;
  // A warning about the line counted last (message ends in ". ").
  virtual void Warn(std::string_view message) = 0;
  // Asked once a text passes the most lines a list holds, after the
  // warning of it: true stops the reading there (ReadTextLines then gives
  // TextEnd::PastLineLimit), false goes on to add the line, which ends the
  // run with the list's run-time failure.
  virtual bool StopPastLineLimit() { return false; }
};

enum class TextEnd : std::uint8_t { Whole, PastLineLimit };

// Reads the lines of the opened input into lines, one HeapString a line
// added at the end, until the end of input: no byte left, Ctrl-Z, or a read
// failure (input.ReadFailed() then tells). A line that a failed read cut
// short is not counted: the lines before it stay. name is the text's, for
// the warning of a text longer than a list holds.
TextEnd ReadTextLines(TextInput& input, StringList& lines, LineEnds ends, LineWatcher& watcher,
                      std::string_view name);

}  // namespace marvek
