// SPDX-License-Identifier: MIT
// What the reader tells about the lines of a text as it reads them: bytes a
// line loses, and line ends this host's editors write that are no line
// ends here. Each is a warning about the line read last, told through the
// reading's LineWatcher, so every program that reads texts this way tells
// the same words.
//
//   a line of more than 255 bytes   cut to 255, told with the bytes it lost
//                                   and whether the cut splits a UTF-8
//                                   character
//   an LF with no CR before it      told once per text: the line goes on
//                                   over it; the conversion and the option
//                                   that reads such a text are named
//   a Ctrl-Z with bytes behind it   the text ends there: told once the lines
//                                   are read, with the bytes left out
//   the line after the 16380th      the limit of a list, told before the run
//                                   ends on it
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/counted_string.h"

namespace marvek {

class LineWatcher;

// What reading one line found, besides its kept bytes.
struct LineFacts {
  std::size_t Length = 0;     // all its bytes before its end, the cut ones included
  std::uint8_t FirstCut = 0;  // the first byte past the kept ones, when Length > 255
  bool LoneLineFeed = false;  // it holds an LF (only looked for until one is told)
};

class LineWarnings {
 public:
  // Whether the next lines are still to be searched for an LF.
  bool LookForLineFeed() const { return !toldLineFeed_; }
  // line: the kept bytes, length byte first.
  void Tell(const std::uint8_t* line, const LineFacts& facts, LineWatcher& watcher);
  // Before the line that passes the limit fails the run.
  static void TellTooManyLines(std::string_view name, LineWatcher& watcher);
  // A Ctrl-Z ended the text with bytes (behind of them) still behind it.
  static void TellEndOfTextBefore(std::uint64_t behind, LineWatcher& watcher);

 private:
  bool toldLineFeed_ = false;
};

}  // namespace marvek
