// SPDX-License-Identifier: MIT
// The globals of the run. All of them live for the whole run.
#pragma once

#include "base/counted_string.h"

namespace marvek {

class StringList;

extern FileName TextFileName;
extern FileName OutputFileName;
extern bool OutputIsResource;
extern LongString ItemName;
extern StringList* Lines;

}  // namespace marvek
