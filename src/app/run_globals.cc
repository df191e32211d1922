// SPDX-License-Identifier: MIT
#include "app/run_globals.h"

namespace marvek {

// Defines the state that argument handling fills in and the later output steps read.
FileName TextFileName;
FileName OutputFileName;
bool OutputIsResource = false;
LongString ItemName;
StringList* Lines = nullptr;
LineEnds TextLineEnds = LineEnds::CarriageReturn;
bool StrictRun = false;

}  // namespace marvek
