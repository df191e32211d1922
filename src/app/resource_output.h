// SPDX-License-Identifier: MIT
// The resource file output: Lines stored under a key in the resource file
// OutputFileName, created when missing, keeping every other item.
#pragma once

#include "base/counted_string.h"

namespace marvek {

void StoreInResourceFile(LongString key);

}  // namespace marvek
