// SPDX-License-Identifier: MIT
// The globals of the run. All of them live for the whole run.
#pragma once

#include "base/counted_string.h"
#include "texts/text_lines.h"

namespace marvek {

class StringList;

extern FileName TextFileName;
extern FileName OutputFileName;
extern bool OutputIsResource;
extern LongString ItemName;
extern StringList* Lines;
// The options before the text file: the line ends the text is read with,
// and whether a warning about the text ends the run (--strict).
extern LineEnds TextLineEnds;
extern bool StrictRun;

}  // namespace marvek
